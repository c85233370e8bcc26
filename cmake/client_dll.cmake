# tolvarine_client.dll: the archive's objects with the C and C++ runtimes linked in, for
# applications that cannot link a MinGW archive (MSVC). It exports exactly what client.h declares,
# through a module-definition file made from the header, and comes with an import library in the
# format of Microsoft's librarian, which MSVC's linker, lld-link and GNU ld all read.
set(tolvarine_def ${tolvarine_exports})
set(tolvarine_implib ${CMAKE_BINARY_DIR}/package/tolvarine_client.lib)
target_sources(tolvarine_client_shared PRIVATE
               ${CMAKE_SOURCE_DIR}/src/platform/windows/client_resources.rc)
# The whole build links -static: the DLL imports system DLLs only.
set_target_properties(tolvarine_client_shared PROPERTIES PREFIX "")
target_link_libraries(tolvarine_client_shared PRIVATE ${tolvarine_client_system_libs})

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
set(TOLVARINE_PACKAGE_SHARED_LOCATION bin/tolvarine_client.dll)
set(TOLVARINE_PACKAGE_SHARED_IMPLIB lib/tolvarine_client.lib)
