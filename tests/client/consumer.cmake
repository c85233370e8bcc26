# Builds this tree in release form without tests, installs it, then configures, builds and runs a
# C and a C++ application project against the installed package (under Wine for Windows).
# cmake -DSOURCE=<tree> -DWORK=<dir> [-DTOOLCHAIN=<file> -DOBJDUMP=<objdump>]
#       [-DEMULATOR=<runner>] -P consumer.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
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
foreach(file bin/tolvarine-helper bin/tolvarine-status include/tolvarine/client.h
             include/tolvarine/client.hpp lib/libtolvarine lib/cmake/Tolvarine/TolvarineConfig.cmake)
  file(GLOB found ${WORK}/prefix/${file}*)
  if(NOT found)
    message(FATAL_ERROR "the installation lacks ${file}")
  endif()
endforeach()
foreach(language C CXX)
  run(${CMAKE_COMMAND} -S ${SOURCE}/tests/client/consumer -B ${WORK}/app-${language} -G Ninja
      -DLANGUAGE=${language} -DCMAKE_PREFIX_PATH=${WORK}/prefix ${toolchain_args})
  run(${CMAKE_COMMAND} --build ${WORK}/app-${language})
  file(GLOB app ${WORK}/app-${language}/app ${WORK}/app-${language}/app.exe)
  # Nothing but the system's own libraries may reach the application.
  if(OBJDUMP)
    run(${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DEXE=${app} -P ${SOURCE}/cmake/check_imports.cmake)
  else()
    run(readelf -d ${app})
    if(last_output MATCHES "libcrypto|libssl")
      message(FATAL_ERROR "the ${language} application needs OpenSSL:\n${last_output}")
    endif()
  endif()
  run(${EMULATOR} ${app})
  message(STATUS "${language} application ran: ${last_output}")
endforeach()
