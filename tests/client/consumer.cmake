# Builds this tree in release form without tests, installs it, then configures, builds and runs a
# C and a C++ application project against the installed package (under Wine for Windows): with
# CMake, through the static library and in C through the shared one; on Linux also an application
# with OpenSSL of its own through the shared library, and a plain Makefile through pkg-config. The
# installed status tool reports its version and that of the helper beside it.
# cmake -DSOURCE=<tree> -DWORK=<dir> [-DTOOLCHAIN=<file> -DOBJDUMP=<objdump>]
#       [-DEMULATOR=<runner>] -P consumer.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# Nothing but the system's own libraries (and on demand the shared client library) may reach the
# program; OpenSSL only the program that links it itself.
function(check_imports app what)
  if(OBJDUMP)
    run(${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DEXE=${app} -P ${SOURCE}/cmake/check_imports.cmake)
    message(STATUS "${what}: ${last_output}")
  else()
    run(readelf -d ${app})
    if(NOT what MATCHES "openssl" AND last_output MATCHES "libcrypto|libssl")
      message(FATAL_ERROR "the ${what} application needs OpenSSL:\n${last_output}")
    endif()
  endif()
  set(last_output "${last_output}" PARENT_SCOPE)
endfunction()

set(toolchain_args)
if(TOOLCHAIN)
  set(toolchain_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DTOLVARINE_TESTS=OFF ${toolchain_args})
run(${CMAKE_COMMAND} --build ${WORK}/build -j 4)
run(${CMAKE_COMMAND} --install ${WORK}/build --prefix ${WORK}/prefix)
set(installed bin/tolvarine-helper bin/tolvarine-status include/tolvarine/client.h
    include/tolvarine/client.hpp lib/libtolvarine lib/cmake/Tolvarine/TolvarineConfig.cmake
    lib/pkgconfig/tolvarine.pc)
set(builds C CXX C-shared)
if(OBJDUMP)
  list(APPEND installed bin/tolvarine_client.dll lib/tolvarine_client.lib
       lib/tolvarine_client.def)
  set(shared_library tolvarine_client.dll)
else()
  list(APPEND installed lib/libtolvarine_client.so)
  list(APPEND builds C-openssl-shared)
  set(shared_library libtolvarine_client.so)
endif()
foreach(file IN LISTS installed)
  file(GLOB found ${WORK}/prefix/${file}*)
  if(NOT found)
    message(FATAL_ERROR "the installation lacks ${file}")
  endif()
endforeach()

# The shipped shared library exports the header's functions alone; its size and exports printed.
if(OBJDUMP)
  set(export_tool ${OBJDUMP})
  set(shipped ${WORK}/prefix/bin/tolvarine_client.dll)
else()
  set(export_tool nm)
  file(REAL_PATH ${WORK}/prefix/lib/libtolvarine_client.so shipped)
endif()
run(${CMAKE_COMMAND} -DTOOL=${export_tool} -DCC=cc -DHEADER=${SOURCE}/include/tolvarine/client.h
    -DLIBRARY=${shipped} -P ${SOURCE}/cmake/check_exports.cmake)
message(STATUS "${shipped}: ${last_output}")

foreach(build IN LISTS builds)
  string(REGEX REPLACE "-.*$" "" language ${build})
  set(shared OFF)
  set(openssl OFF)
  if(build MATCHES "-shared$")
    set(shared ON)
  endif()
  if(build MATCHES "-openssl-")
    set(openssl ON)
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE}/tests/client/consumer -B ${WORK}/app-${build} -G Ninja
      -DLANGUAGE=${language} -DSHARED=${shared} -DOPENSSL=${openssl}
      -DCMAKE_PREFIX_PATH=${WORK}/prefix ${toolchain_args})
  run(${CMAKE_COMMAND} --build ${WORK}/app-${build})
  file(GLOB app ${WORK}/app-${build}/app ${WORK}/app-${build}/app.exe)
  check_imports(${app} ${build})
  if(shared AND NOT last_output MATCHES "${shared_library}")
    message(FATAL_ERROR "the ${build} application does not use ${shared_library}: ${last_output}")
  endif()
  run(${EMULATOR} ${app})
  message(STATUS "${build} application ran: ${last_output}")
endforeach()

if(NOT OBJDUMP)
  file(MAKE_DIRECTORY ${WORK}/app-make)
  set(ENV{PKG_CONFIG_PATH} ${WORK}/prefix/lib/pkgconfig)
  run(make -C ${WORK}/app-make -f ${SOURCE}/tests/client/consumer/Makefile
      SRC=${SOURCE}/tests/client/consumer)
  check_imports(${WORK}/app-make/app Makefile)
  run(${WORK}/app-make/app)
  message(STATUS "Makefile application ran: ${last_output}")
endif()

# The status tool reads the helper's version from the helper's file; both are the package's.
file(GLOB status ${WORK}/prefix/bin/tolvarine-status ${WORK}/prefix/bin/tolvarine-status.exe)
run(${EMULATOR} ${status} --version)
file(READ ${WORK}/build/generated/core/version.h version_header)
string(REGEX MATCH "TOLVARINE_VERSION_TEXT \"([^\"]+)\"" _ "${version_header}")
set(version ${CMAKE_MATCH_1})
if(NOT last_output STREQUAL "tolvarine-status ${version}\ntolvarine-helper ${version}\n")
  message(FATAL_ERROR "tolvarine-status --version printed:\n${last_output}")
endif()
message(STATUS "${last_output}")
