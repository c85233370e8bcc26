# The client library: one archive holding the client code and every layer under it, so that an
# application links one library; the status tool; and the CMake package that installs them.
# The client's layer and every layer under it, in the order of src/layers.txt: this system's
# rooms, and no private layer (signing).
tolvarine_layers_below(tolvarine_client_layers client)
set(tolvarine_client_objects)
foreach(layer client ${tolvarine_client_layers})
  tolvarine_layer_target(target ${layer})
  tolvarine_layer_private(owner ${layer})
  if(TARGET ${target}_objects AND NOT owner)
    list(APPEND tolvarine_client_objects $<TARGET_OBJECTS:${target}_objects>)
  endif()
endforeach()
add_library(tolvarine_client_archive STATIC ${tolvarine_client_objects})
set_target_properties(tolvarine_client_archive PROPERTIES OUTPUT_NAME tolvarine-client-objects
                      LINKER_LANGUAGE CXX)
target_include_directories(tolvarine_client_archive INTERFACE ${CMAKE_SOURCE_DIR}/include)
# What the C++ insides need, named so that a C program links too.
set(tolvarine_client_link_options)
if(WIN32)
  set(tolvarine_client_system_libs bcrypt rstrtmgr shell32)
  if(NOT MSVC)
    list(APPEND tolvarine_client_system_libs stdc++ pthread)
    # The C and C++ runtimes go into the application, so that it imports system DLLs only.
    set(tolvarine_client_link_options -static)
  endif()
  target_link_libraries(tolvarine_client_archive INTERFACE ${tolvarine_client_system_libs})
  target_link_options(tolvarine_client_archive INTERFACE ${tolvarine_client_link_options})
else()
  find_package(Threads REQUIRED)
  set(tolvarine_client_system_libs stdc++ m pthread ${CMAKE_DL_LIBS})
  target_link_libraries(tolvarine_client_archive INTERFACE ${tolvarine_platform_system_deps}
                        ${tolvarine_client_system_libs})
endif()
# The build tree's stand-in for the installed package's target, so that the examples are built
# exactly as an application builds them.
add_library(Tolvarine::client ALIAS tolvarine_client_archive)

# The installed archive: our objects, and on Linux libcrypto's, merged with an ar script.
set(tolvarine_archive ${CMAKE_STATIC_LIBRARY_PREFIX}tolvarine${CMAKE_STATIC_LIBRARY_SUFFIX})
set(tolvarine_bundle ${CMAKE_BINARY_DIR}/package/${tolvarine_archive})
set(tolvarine_bundle_parts $<TARGET_FILE:tolvarine_client_archive>)
if(NOT WIN32)
  list(APPEND tolvarine_bundle_parts ${TOLVARINE_LIBCRYPTO_ARCHIVE})
endif()
add_custom_command(OUTPUT ${tolvarine_bundle}
                   COMMAND ${CMAKE_COMMAND} -DAR=${CMAKE_AR} -DOUT=${tolvarine_bundle}
                           "-DPARTS=${tolvarine_bundle_parts}" -P ${CMAKE_SOURCE_DIR}/cmake/bundle.cmake
                   DEPENDS tolvarine_client_archive ${CMAKE_SOURCE_DIR}/cmake/bundle.cmake VERBATIM)
add_custom_target(tolvarine_client_bundle ALL DEPENDS ${tolvarine_bundle})

add_executable(tolvarine-status src/app/status_main.cpp)
if(WIN32)
  target_link_options(tolvarine-status PRIVATE -municode)
endif()
target_link_libraries(tolvarine-status PRIVATE tolvarine_app)

include(cmake/client_shared.cmake)

include(CMakePackageConfigHelpers)
set(TOLVARINE_PACKAGE_ARCHIVE ${tolvarine_archive})
set(TOLVARINE_PACKAGE_HELPER tolvarine-helper${CMAKE_EXECUTABLE_SUFFIX})
set(TOLVARINE_PACKAGE_LINK_LIBRARIES "${tolvarine_client_system_libs}")
set(TOLVARINE_PACKAGE_LINK_OPTIONS "${tolvarine_client_link_options}")
configure_file(cmake/TolvarineConfig.cmake.in ${CMAKE_BINARY_DIR}/package/TolvarineConfig.cmake @ONLY)
# For projects without CMake: the same archive and libraries through pkg-config.
list(TRANSFORM tolvarine_client_system_libs PREPEND -l OUTPUT_VARIABLE tolvarine_pc_libs)
list(JOIN tolvarine_pc_libs " " TOLVARINE_PC_LIBS)
list(JOIN tolvarine_client_link_options " " TOLVARINE_PC_LINK_OPTIONS)
configure_file(cmake/tolvarine.pc.in ${CMAKE_BINARY_DIR}/package/tolvarine.pc @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/TolvarineConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(TARGETS tolvarine-status RUNTIME DESTINATION bin)
install(FILES include/tolvarine/client.h include/tolvarine/client.hpp DESTINATION include/tolvarine)
install(FILES ${tolvarine_bundle} DESTINATION lib)
install(FILES ${CMAKE_BINARY_DIR}/package/tolvarine.pc DESTINATION lib/pkgconfig)
install(FILES ${CMAKE_BINARY_DIR}/package/TolvarineConfig.cmake
              ${CMAKE_BINARY_DIR}/package/TolvarineConfigVersion.cmake
        DESTINATION lib/cmake/Tolvarine)
