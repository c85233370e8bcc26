# tolvarine_client.dll: the archive's objects with the C and C++ runtimes linked in, for
# applications that cannot link a MinGW archive (MSVC). It exports exactly what client.h declares,
# through a module-definition file made from the header, and comes with an import library in the
# format of Microsoft's librarian, which MSVC's linker, lld-link and GNU ld all read.
set(tolvarine_def ${CMAKE_BINARY_DIR}/package/tolvarine_client.def)
set(tolvarine_implib ${CMAKE_BINARY_DIR}/package/tolvarine_client.lib)
add_custom_command(OUTPUT ${tolvarine_def}
                   COMMAND ${CMAKE_COMMAND} -DCC=${CMAKE_C_COMPILER}
                           -DHEADER=${CMAKE_SOURCE_DIR}/include/tolvarine/client.h
                           -DOUT=${tolvarine_def} -P ${CMAKE_SOURCE_DIR}/cmake/client_def.cmake
                   DEPENDS ${CMAKE_SOURCE_DIR}/include/tolvarine/client.h
                           ${CMAKE_SOURCE_DIR}/cmake/client_def.cmake
                           ${CMAKE_SOURCE_DIR}/cmake/header_functions.cmake
                   VERBATIM)
add_library(tolvarine_client_shared SHARED ${tolvarine_client_objects} ${tolvarine_def}
            src/platform/windows_client_resources.rc)
# The whole build links -static: the DLL imports system DLLs only.
set_target_properties(tolvarine_client_shared PROPERTIES OUTPUT_NAME tolvarine_client PREFIX ""
                      LINKER_LANGUAGE CXX)
target_link_libraries(tolvarine_client_shared PRIVATE tolvarine_options
                      ${tolvarine_client_system_libs})
# Shipped without symbols: half its size is the static runtimes' debugging sections.
target_link_options(tolvarine_client_shared PRIVATE $<$<CONFIG:Release>:-s>)

find_program(TOLVARINE_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
add_custom_command(OUTPUT ${tolvarine_implib}
                   COMMAND ${TOLVARINE_DLLTOOL} -m i386:x86-64 -d ${tolvarine_def}
                           -l ${tolvarine_implib}
                   DEPENDS ${tolvarine_def} VERBATIM)
add_custom_target(tolvarine_client_implib ALL DEPENDS ${tolvarine_implib} tolvarine_client_shared)

# The build tree's stand-in for the package's Tolvarine::client_shared: the DLL through its
# import library, as an application links it.
add_library(tolvarine_client_shared_import INTERFACE)
target_include_directories(tolvarine_client_shared_import INTERFACE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(tolvarine_client_shared_import INTERFACE ${tolvarine_implib})
add_dependencies(tolvarine_client_shared_import tolvarine_client_implib)
add_library(Tolvarine::client_shared ALIAS tolvarine_client_shared_import)

install(FILES $<TARGET_FILE:tolvarine_client_shared> DESTINATION bin)
install(FILES ${tolvarine_implib} ${tolvarine_def} DESTINATION lib)
