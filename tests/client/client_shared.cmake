# The shared client library's tests, on both systems: it exports the header's functions and
# nothing else, and the C interface's tests pass through it as through the static library.
if(WIN32)
  set(export_tool ${TOLVARINE_OBJDUMP})
else()
  find_program(TOLVARINE_NM NAMES nm REQUIRED)
  set(export_tool ${TOLVARINE_NM})
endif()
add_test(NAME client_shared_exports_the_header
         COMMAND ${CMAKE_COMMAND} -DTOOL=${export_tool} -DCC=${CMAKE_C_COMPILER}
                 -DHEADER=${CMAKE_SOURCE_DIR}/include/tolvarine/client.h
                 -DLIBRARY=$<TARGET_FILE:tolvarine_client_shared>
                 -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake)

# The same refusals and answers as through the static library (tests_client), through the shared
# library; nothing of the client layer is linked into this program itself.
add_executable(tests_client_shared ${CMAKE_SOURCE_DIR}/src/client/c_interface_test.cpp)
target_link_libraries(tests_client_shared PRIVATE tolvarine_test_support GTest::gtest_main
                      Tolvarine::client_shared)
target_compile_definitions(tests_client_shared PRIVATE TOLVARINE_CLIENT_THROUGH_DLL)
add_dependencies(tests_client_shared tolvarine-helper)
add_test(NAME client_shared COMMAND tests_client_shared --gtest_brief=1)
set_tests_properties(client_shared PROPERTIES TIMEOUT 600)
