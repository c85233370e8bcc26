# GoogleTest from Debian's source package, built with the same toolchain as the code under test,
# so that the Windows suite is a real Windows program run under Wine.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

tolvarine_sources(support_sources tests/support)
tolvarine_sources(support_system_sources tests/support/${TOLVARINE_OS})
list(APPEND support_sources ${support_system_sources})
add_library(tolvarine_test_support STATIC ${support_sources})
target_link_libraries(tolvarine_test_support PUBLIC tolvarine_cli GTest::gtest GTest::gmock)
target_include_directories(tolvarine_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)

# A second process that holds a file open for a moment, as a virus scanner or sync client does.
if(WIN32)
  add_executable(tolvarine-file-holder ${CMAKE_SOURCE_DIR}/tests/file_holder/windows_main.cpp)
  target_link_options(tolvarine-file-holder PRIVATE -municode)
else()
  add_executable(tolvarine-file-holder ${CMAKE_SOURCE_DIR}/tests/file_holder/posix_main.cpp)
endif()
target_link_libraries(tolvarine-file-holder PRIVATE tolvarine_test_support)

# The suites that tolvarine_split registers as several entries instead of one.
set(tolvarine_split_suites e2e reliability)

# One test program per layer; CTest runs each whole (under Wine for the Windows build), or as the
# entries that tolvarine_split makes.
function(tolvarine_test_suite name)
  file(GLOB tests CONFIGURE_DEPENDS ${ARGN})
  if(NOT tests)
    return()
  endif()
  add_executable(tests_${name} ${tests})
  target_link_libraries(tests_${name} PRIVATE tolvarine_test_support GTest::gtest_main)
  add_dependencies(tests_${name} tolvarine-helper)
  add_dependencies(tests_${name} tolvarine-example-app tolvarine-example-c tolvarine-example-cpp
                   tolvarine-example-manifest tolvarine-status tolvarine-file-holder)
  if(NOT name IN_LIST tolvarine_split_suites)
    add_test(NAME ${name} COMMAND tests_${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
  endif()
endfunction()

# Registers `count` entries <entry>_<k> of `program`, each running the k-th share of the tests that
# `filter` selects: with SHARDS, GoogleTest's shard k (whole tests); with POINTS, every test whole
# but each fault loop on part k of its points (TOLVARINE_FAULT_POINTS=k/count). The longest entry
# sets the floor of a parallel run; the entries are long, so CTest starts them first even before it
# has timed them (COST).
function(tolvarine_split entry program how count filter)
  math(EXPR last "${count} - 1")
  foreach(k RANGE ${last})
    if(how STREQUAL "SHARDS")
      set(share "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${k}")
    else()
      set(share "TOLVARINE_FAULT_POINTS=${k}/${count}")
    endif()
    add_test(NAME ${entry}_${k} COMMAND ${program} --gtest_brief=1)
    set_tests_properties(${entry}_${k} PROPERTIES TIMEOUT 1800 COST 100
                         ENVIRONMENT "GTEST_FILTER=${filter};${share}")
  endforeach()
endfunction()

# A layer's suite takes its folder's tests and those of its room for this system.
tolvarine_test_suite(base ${CMAKE_SOURCE_DIR}/src/base/*_test.cpp)
tolvarine_test_suite(platform ${CMAKE_SOURCE_DIR}/src/platform/*_test.cpp
                     ${CMAKE_SOURCE_DIR}/src/platform/${TOLVARINE_OS}/*_test.cpp)
tolvarine_test_suite(signing ${CMAKE_SOURCE_DIR}/src/signing/*_test.cpp
                     ${CMAKE_SOURCE_DIR}/src/signing/${TOLVARINE_OS}/*_test.cpp)
tolvarine_test_suite(cli ${CMAKE_SOURCE_DIR}/src/cli/*_test.cpp)
tolvarine_test_suite(core ${CMAKE_SOURCE_DIR}/src/core/*_test.cpp)
# The guide whose list of trace lines the table must match, as the test program's system names it.
set(guide ${CMAKE_SOURCE_DIR}/docs/integration.md)
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(guide Z:${guide})
endif()
target_compile_definitions(tests_core PRIVATE TOLVARINE_GUIDE="${guide}")
tolvarine_test_suite(record ${CMAKE_SOURCE_DIR}/src/record/*_test.cpp)
tolvarine_test_suite(safety ${CMAKE_SOURCE_DIR}/src/safety/*_test.cpp)
tolvarine_test_suite(release ${CMAKE_SOURCE_DIR}/src/release/*_test.cpp)
tolvarine_test_suite(transaction ${CMAKE_SOURCE_DIR}/src/transaction/*_test.cpp)
tolvarine_test_suite(boot ${CMAKE_SOURCE_DIR}/src/boot/*_test.cpp)
tolvarine_test_suite(client ${CMAKE_SOURCE_DIR}/src/client/*_test.cpp)
target_link_libraries(tests_client PRIVATE tolvarine_client)
tolvarine_test_suite(e2e ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.cpp
                     ${CMAKE_SOURCE_DIR}/tests/e2e/${TOLVARINE_OS}/*_test.cpp)
target_link_libraries(tests_e2e PRIVATE tolvarine_client)
tolvarine_split(e2e tests_e2e SHARDS 3 "*")
tolvarine_test_suite(reliability ${CMAKE_SOURCE_DIR}/tests/reliability/*_test.cpp)
target_link_libraries(tests_reliability PRIVATE tolvarine_client)
# The suite as shards of whole tests, but the confirmation of a key rotation, the one loop longer
# than the soak, as parts of its points (a part repeats no more than one run past the end; each
# part of a checkFaultLoop loop repeats its preparation). The soak runs for a bounded time
# (TOLVARINE_SOAK_SECONDS, 60 by default): its own entry, so that CTest runs it beside the rest of
# the suite instead of after it.
set(longest_loop "EveryCall/TrustConfirmFaults.*")
tolvarine_split(reliability_points tests_reliability POINTS 4 "${longest_loop}")
tolvarine_split(reliability tests_reliability SHARDS 12 "-Soak.*:${longest_loop}")
add_test(NAME soak COMMAND tests_reliability --gtest_brief=1 --gtest_filter=Soak.*)
set_tests_properties(soak PROPERTIES TIMEOUT 900 COST 100)

tolvarine_test_suite(app ${CMAKE_SOURCE_DIR}/src/app/*_test.cpp)
target_link_libraries(tests_app PRIVATE tolvarine_app)
tolvarine_test_suite(publish ${CMAKE_SOURCE_DIR}/src/publish/*_test.cpp)
target_link_libraries(tests_publish PRIVATE tolvarine_publish)

# Includes point down the layers of src/layers.txt; the check itself refuses a planted upward one.
add_test(NAME includes_point_down
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}
                 -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake)
add_test(NAME layer_check_refuses_an_upward_include
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/tests/layers/upward
                 -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake)
# Each planted include refused, by its own message.
string(JOIN ".*" refusals
       "high/c.h: includes low/posix/d.h, a room of the posix system, outside its rooms and app/"
       "high/e.h: includes signing/f.h, which only signing/ and publish/ may use"
       "low/a.h: includes high/b.h, not below low/")
set_tests_properties(layer_check_refuses_an_upward_include PROPERTIES
                     PASS_REGULAR_EXPRESSION "${refusals}")

if(WIN32)
  find_program(TOLVARINE_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
  add_test(NAME helper_imports_system_dlls_only
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TOLVARINE_OBJDUMP} -DEXE=$<TARGET_FILE:tolvarine-helper>
                   -DSUBSYSTEM=2 -P ${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake)
  # The status tool is a console program, copied about like the helper.
  add_test(NAME status_imports_system_dlls_only
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TOLVARINE_OBJDUMP} -DEXE=$<TARGET_FILE:tolvarine-status>
                   -DSUBSYSTEM=3 -P ${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake)
  add_test(NAME publish_imports_system_dlls_only
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TOLVARINE_OBJDUMP} -DEXE=$<TARGET_FILE:tolvarine-publish>
                   -DSUBSYSTEM=3 -P ${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake)
  include(${CMAKE_SOURCE_DIR}/tests/client/client_dll.cmake)
endif()
include(${CMAKE_SOURCE_DIR}/tests/client/client_shared.cmake)

# The public header compiles as C99 and as C++ on its own, warnings as errors.
add_library(tolvarine_header_check OBJECT ${CMAKE_SOURCE_DIR}/tests/client/header_check.c
            ${CMAKE_SOURCE_DIR}/tests/client/header_check.cpp)
set_target_properties(tolvarine_header_check PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
                      C_EXTENSIONS OFF)
target_compile_options(tolvarine_header_check PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_include_directories(tolvarine_header_check PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_dependencies(tests_client tolvarine_header_check)

# The integration guide's first example is the C example's file, word for word.
add_test(NAME guide_example_is_built
         COMMAND ${CMAKE_COMMAND} -DGUIDE=${CMAKE_SOURCE_DIR}/docs/integration.md
                 -DEXAMPLE_C=${CMAKE_SOURCE_DIR}/examples/c/update_and_start.c
                 -DEXAMPLE_CPP=${CMAKE_SOURCE_DIR}/examples/cpp/update_and_start.cpp
                 -P ${CMAKE_SOURCE_DIR}/tests/client/guide_example.cmake)

# An application's own CMake project, C and C++, built against the installed package of a fresh
# release build of this tree (the sanitizer flags of this build must not reach it).
if(WIN32)
  set(consumer_toolchain ${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake)
  set(consumer_objdump ${TOLVARINE_OBJDUMP})
else()
  set(consumer_toolchain "")
  set(consumer_objdump "")
endif()
add_test(NAME installed_package_links_c_and_cxx
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}
                 -DWORK=${CMAKE_BINARY_DIR}/consumer -DTOOLCHAIN=${consumer_toolchain}
                 -DOBJDUMP=${consumer_objdump}
                 -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
                 -P ${CMAKE_SOURCE_DIR}/tests/client/consumer.cmake)
set_tests_properties(installed_package_links_c_and_cxx PROPERTIES TIMEOUT 900)

# Crash states on real file systems: the block recorder (a FUSE file system of its own) and the
# suite that records ext4, XFS and btrfs under the helper and checks every crash state. Linux only;
# the suite skips itself where it cannot run (not root, no /dev/fuse or loop devices).
if(NOT WIN32)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
  endif()
  if(FUSE3_FOUND)
    add_executable(tolvarine-block-recorder tests/crash_fs/block_recorder_main.cpp
                   tests/crash_fs/block_log.cpp)
    target_link_libraries(tolvarine-block-recorder PRIVATE tolvarine_options PkgConfig::FUSE3)
    target_include_directories(tolvarine-block-recorder PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    file(GLOB crash_fs_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/crash_fs/*.cpp)
    list(FILTER crash_fs_sources EXCLUDE REGEX "_main\\.cpp$")
    add_executable(tests_crash_fs ${crash_fs_sources})
    target_link_libraries(tests_crash_fs PRIVATE tolvarine_test_support GTest::gtest_main)
    add_dependencies(tests_crash_fs tolvarine-helper tolvarine-example-app tolvarine-block-recorder)
    # CI runs a bounded sample; scripts/crash-fs runs every state (TOLVARINE_CRASH_FS_FULL=1).
    foreach(fs ext4 xfs btrfs)
      add_test(NAME crash_fs_${fs} COMMAND tests_crash_fs --gtest_brief=1 --gtest_filter=*${fs}*)
      set_tests_properties(crash_fs_${fs} PROPERTIES TIMEOUT 600 COST 100
                           SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endforeach()
    add_test(NAME crash_fs_recorder COMMAND tests_crash_fs --gtest_brief=1
             --gtest_filter=-*ext4*:*xfs*:*btrfs*)
    set_tests_properties(crash_fs_recorder PROPERTIES TIMEOUT 600
                         SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  else()
    message(STATUS "fuse3 not found: the crash-state suite is not built")
  endif()
endif()

# Under Wine every entry takes one of TOLVARINE_WINE_PREFIXES slots, and scripts/wine-run gives each
# slot a copy of the first-started prefix: entries side by side would otherwise queue at the one
# wineserver. The test preset hands CTest the slots (wine-prefixes.json); without it, every entry
# runs in the one prefix.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  set(TOLVARINE_WINE_PREFIXES ${cores} CACHE STRING "Wine prefixes that Windows entries run in")
  set(slots "")
  math(EXPR last "${TOLVARINE_WINE_PREFIXES} - 1")
  foreach(k RANGE ${last})
    list(APPEND slots "{ \"id\": \"${k}\", \"slots\": 1 }")
  endforeach()
  list(JOIN slots ", " slots)
  file(WRITE ${CMAKE_BINARY_DIR}/wine-prefixes.json
       "{ \"version\": { \"major\": 1, \"minor\": 0 }, \"local\": [ { \"wine\": [ ${slots} ] } ] }\n")
  get_property(entries DIRECTORY PROPERTY TESTS)
  set_tests_properties(${entries} PROPERTIES RESOURCE_GROUPS "wine:1")
endif()
