# libFuzzer targets for the record reader, the result record, the command-line reader, the release
# manifest, PEM public keys, the trust store and the DER decoders of keys and signatures. Clang
# only: the code under test is instrumented for coverage and built with AddressSanitizer and
# UndefinedBehaviorSanitizer, so that any undefined behaviour is a finding, not a silent pass.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TOLVARINE_FUZZ needs clang (configure with CC=clang CXX=clang++)")
endif()

set(tolvarine_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# Every library of ours links tolvarine_options, so this instruments all of them.
target_compile_options(tolvarine_options INTERFACE -fsanitize=fuzzer-no-link ${tolvarine_fuzz_flags})
target_link_options(tolvarine_options INTERFACE ${tolvarine_fuzz_flags})

function(tolvarine_fuzz_target name)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

tolvarine_fuzz_target(record_fuzz tolvarine_record)
tolvarine_fuzz_target(result_record_fuzz tolvarine_record)
tolvarine_fuzz_target(command_line_fuzz tolvarine_cli)
tolvarine_fuzz_target(release_manifest_fuzz tolvarine_release)
tolvarine_fuzz_target(pem_fuzz tolvarine_release)
tolvarine_fuzz_target(trust_store_fuzz tolvarine_release)
tolvarine_fuzz_target(der_fuzz tolvarine_platform)
# Its fixed key and message are the tests' signature vectors.
target_include_directories(der_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
