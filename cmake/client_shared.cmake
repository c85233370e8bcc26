# The shared client library, Tolvarine::client_shared: tolvarine_client.dll on Windows,
# libtolvarine_client.so on Linux. Both hold the archive's objects with what they need linked in,
# and export exactly the functions client.h declares, from an export list made from the header.
if(WIN32)
  set(tolvarine_exports_format def)
  set(tolvarine_exports ${CMAKE_BINARY_DIR}/package/tolvarine_client.def)
else()
  set(tolvarine_exports_format version-script)
  set(tolvarine_exports ${CMAKE_BINARY_DIR}/package/tolvarine_client.map)
endif()
add_custom_command(OUTPUT ${tolvarine_exports}
                   COMMAND ${CMAKE_COMMAND} -DFORMAT=${tolvarine_exports_format}
                           -DCC=${CMAKE_C_COMPILER}
                           -DHEADER=${CMAKE_SOURCE_DIR}/include/tolvarine/client.h
                           -DOUT=${tolvarine_exports}
                           -P ${CMAKE_SOURCE_DIR}/cmake/client_exports.cmake
                   DEPENDS ${CMAKE_SOURCE_DIR}/include/tolvarine/client.h
                           ${CMAKE_SOURCE_DIR}/cmake/client_exports.cmake
                           ${CMAKE_SOURCE_DIR}/cmake/header_functions.cmake
                   VERBATIM)
add_library(tolvarine_client_shared SHARED ${tolvarine_client_objects} ${tolvarine_exports})
set_target_properties(tolvarine_client_shared PROPERTIES OUTPUT_NAME tolvarine_client
                      LINKER_LANGUAGE CXX LINK_DEPENDS ${tolvarine_exports})
target_link_libraries(tolvarine_client_shared PRIVATE tolvarine_options)
# Shipped without symbols: on Windows half the DLL's size is the static runtimes' debugging
# sections.
target_link_options(tolvarine_client_shared PRIVATE $<$<CONFIG:Release>:-s>)
if(WIN32)
  include(cmake/client_dll.cmake)
else()
  include(cmake/client_so.cmake)
endif()
