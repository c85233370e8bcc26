# The client DLL's own tests (Windows build): what it imports, and an application built for the
# MSVC target that takes an update cycle through it.
add_test(NAME client_dll_imports_system_dlls_only
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TOLVARINE_OBJDUMP}
                 -DEXE=$<TARGET_FILE:tolvarine_client_shared>
                 -P ${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake)
# The application for the MSVC target: no MinGW header or runtime reaches it. Only kernel32's
# import library is MinGW's, as no other is at hand; lld-link reads it.
find_program(TOLVARINE_CLANG NAMES clang clang-14 REQUIRED)
find_program(TOLVARINE_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_library(TOLVARINE_KERNEL32 NAMES kernel32 REQUIRED)
set(msvc_dir ${CMAKE_BINARY_DIR}/msvc-consumer)
set(msvc_source ${CMAKE_SOURCE_DIR}/tests/client/msvc_consumer/app.c)
add_custom_command(OUTPUT ${msvc_dir}/app.exe
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${msvc_dir}
                   COMMAND ${TOLVARINE_CLANG} --target=x86_64-pc-windows-msvc -std=c99
                           -ffreestanding -O2 -Wall -Wextra -Wpedantic -Werror
                           -I${CMAKE_SOURCE_DIR}/include
                           -c ${msvc_source} -o ${msvc_dir}/app.obj
                   COMMAND ${TOLVARINE_LLD_LINK} /nologo /nodefaultlib /entry:start
                           /subsystem:console /out:${msvc_dir}/app.exe ${msvc_dir}/app.obj
                           ${tolvarine_implib} ${TOLVARINE_KERNEL32}
                   DEPENDS ${msvc_source} ${CMAKE_SOURCE_DIR}/include/tolvarine/client.h
                           ${tolvarine_implib}
                   VERBATIM)
add_custom_target(tolvarine_msvc_consumer ALL DEPENDS ${msvc_dir}/app.exe)
add_test(NAME client_dll_update_cycle_msvc_target
         COMMAND ${CMAKE_COMMAND} -DAPP=${msvc_dir}/app.exe
                 -DDLL=$<TARGET_FILE:tolvarine_client_shared>
                 -DHELPER=$<TARGET_FILE:tolvarine-helper> -DOBJDUMP=${TOLVARINE_OBJDUMP}
                 -DWORK=${CMAKE_BINARY_DIR}/msvc-cycle -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
                 -P ${CMAKE_SOURCE_DIR}/tests/client/msvc_cycle.cmake)
set_tests_properties(client_dll_update_cycle_msvc_target PROPERTIES TIMEOUT 300)
