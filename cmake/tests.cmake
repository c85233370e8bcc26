# GoogleTest from Debian's source package, built with the same toolchain as the code under test,
# so that the Windows suite is a real Windows program run under Wine.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

tolvarine_sources(support_sources tests/support)
add_library(tolvarine_test_support STATIC ${support_sources})
target_link_libraries(tolvarine_test_support PUBLIC tolvarine_cli GTest::gtest GTest::gmock)
target_include_directories(tolvarine_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)

# The sample application plays the application in end-to-end tests.
file(GLOB sample_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sample_app/*.cpp)
if(sample_sources)
  add_executable(tolvarine-sample-app ${sample_sources})
  target_link_libraries(tolvarine-sample-app PRIVATE tolvarine_test_support)
  if(WIN32)
    target_link_options(tolvarine-sample-app PRIVATE -municode)
  endif()
endif()

# One test program per layer; CTest runs each whole (under Wine for the Windows build).
function(tolvarine_test_suite name)
  file(GLOB tests CONFIGURE_DEPENDS ${ARGN})
  if(NOT WIN32)
    list(FILTER tests EXCLUDE REGEX "/windows_[^/]*_test\\.cpp$")
  else()
    list(FILTER tests EXCLUDE REGEX "/posix_[^/]*_test\\.cpp$")
  endif()
  if(NOT tests)
    return()
  endif()
  add_executable(tests_${name} ${tests})
  target_link_libraries(tests_${name} PRIVATE tolvarine_test_support GTest::gtest_main)
  add_dependencies(tests_${name} tolvarine-helper)
  if(TARGET tolvarine-sample-app)
    add_dependencies(tests_${name} tolvarine-sample-app)
  endif()
  add_test(NAME ${name} COMMAND tests_${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
endfunction()

tolvarine_test_suite(platform ${CMAKE_SOURCE_DIR}/src/platform/*_test.cpp)
tolvarine_test_suite(cli ${CMAKE_SOURCE_DIR}/src/cli/*_test.cpp)
tolvarine_test_suite(record ${CMAKE_SOURCE_DIR}/src/record/*_test.cpp)
tolvarine_test_suite(safety ${CMAKE_SOURCE_DIR}/src/safety/*_test.cpp)
tolvarine_test_suite(transaction ${CMAKE_SOURCE_DIR}/src/transaction/*_test.cpp)
tolvarine_test_suite(boot ${CMAKE_SOURCE_DIR}/src/boot/*_test.cpp)
tolvarine_test_suite(e2e ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.cpp)
tolvarine_test_suite(reliability ${CMAKE_SOURCE_DIR}/tests/reliability/*_test.cpp)

if(WIN32)
  find_program(TOLVARINE_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
  add_test(NAME helper_imports_system_dlls_only
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TOLVARINE_OBJDUMP} -DEXE=$<TARGET_FILE:tolvarine-helper>
                   -DSUBSYSTEM=2 -P ${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake)
endif()
