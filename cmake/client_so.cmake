# libtolvarine_client.so: the archive's objects and the static libcrypto, for applications that
# link the client as a shared library. Only the header's functions are exported; libcrypto's
# symbols stay local to the library (the version script, and --exclude-libs for whatever an
# archive brings), so that an application's own OpenSSL, of any version, never binds to ours nor
# ours to it. The C++ runtime is the system's shared one, as for any Linux library.
set_target_properties(tolvarine_client_shared PROPERTIES VERSION ${PROJECT_VERSION}
                      SOVERSION ${PROJECT_VERSION_MAJOR})
find_package(Threads REQUIRED)
target_link_libraries(tolvarine_client_shared PRIVATE ${TOLVARINE_LIBCRYPTO_ARCHIVE}
                      Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(tolvarine_client_shared PRIVATE -Wl,--version-script=${tolvarine_exports}
                    -Wl,--exclude-libs,ALL)
# Every symbol resolved at link time; a sanitized build leaves the sanitizers' to the program.
if(NOT TOLVARINE_SANITIZE AND NOT TOLVARINE_FUZZ)
  target_link_options(tolvarine_client_shared PRIVATE -Wl,--no-undefined)
endif()
target_include_directories(tolvarine_client_shared INTERFACE ${CMAKE_SOURCE_DIR}/include)
# The build tree's stand-in for the package's Tolvarine::client_shared.
add_library(Tolvarine::client_shared ALIAS tolvarine_client_shared)

install(TARGETS tolvarine_client_shared LIBRARY DESTINATION lib)
set(TOLVARINE_PACKAGE_SHARED_LOCATION lib/libtolvarine_client.so.${PROJECT_VERSION_MAJOR})
set(TOLVARINE_PACKAGE_SHARED_IMPLIB "")
