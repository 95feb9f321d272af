# orv_add_tests(LIBS lib... [DEFINITIONS def...]): the tests of a folder, every
# tests/<folder>/test_*.cpp, built into one GoogleTest executable <folder>_tests (tests/orv/fits
# gives orv_fits_tests) linked with the given libraries and compiled with the given preprocessor
# definitions; a new test_*.cpp joins it at the next build. Each test is registered with ctest by
# its own name and runs alone in its own process, in the build tree's tests/<folder> directory.
# GoogleTest and the array library are compiled once, as a precompiled header that every test
# executable without definitions of its own shares (one with them has its own, as the header must
# be compiled with the same definitions), and the sources in batches (see below). Sets
# ORV_TEST_TARGET in the caller to the executable's name.
function(orv_add_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;DEFINITIONS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${folder}")
  set(target ${prefix}_tests)
  add_executable(${target} ${test_sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main rapidcheck_gtest rapidcheck)
  target_compile_definitions(${target} PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ${ARG_DEFINITIONS})
  get_property(shared GLOBAL PROPERTY ORV_TEST_PCH_TARGET)
  if(shared AND NOT ARG_DEFINITIONS)
    target_precompile_headers(${target} REUSE_FROM ${shared})
  else()
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> ${PROJECT_SOURCE_DIR}/orv/marray.h
      <algorithm> <cmath> <cstdint> <cstdio> <fstream> <sstream> <string> <vector>)
    if(NOT shared AND NOT ARG_DEFINITIONS)
      set_property(GLOBAL PROPERTY ORV_TEST_PCH_TARGET ${target})
    endif()
  endif()
  # A Release build compiles the tests without optimisation: it halves a test's compile time and
  # takes nothing from what a test checks, the libraries, programs and their hot loops being
  # built as configured.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O0>)
  # The sources are compiled eight at a time, each batch as one file (a unity build): a test file
  # compiles in about half the time, most of it spent per file rather than on its tests. So the
  # names a test file keeps to itself (its anonymous namespace) must differ from those of the
  # other files of its folder.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Every test gets 300 s by default: over 20 times what any but the long ones (orv_long_tests)
  # take on a busy two-core machine. The property tests (RapidCheck) draw their cases from a fixed
  # seed under ctest, so that a run repeats; a failure prints the seed and the shrunk case, and
  # RC_PARAMS set by hand (seed=N, max_success=N) draws others.
  gtest_discover_tests(${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 ENVIRONMENT "RC_PARAMS=seed=20261213")
  # The resources of each test, once the folder has named its idle tests (orv_long_tests IDLE).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL orv_test_resources__ ${target})")
  set(ORV_TEST_TARGET ${target} PARENT_SCOPE)
endfunction()

# What each test of the executable holds of ctest's resource spec (scripts/test): one processor,
# or, for the tests that mostly wait, a slot of waits instead, so that others run beside them.
# Written once per test: ctest adds up every RESOURCE_GROUPS given to a test.
function(orv_test_resources__ target)
  get_property(idle DIRECTORY PROPERTY ORV_IDLE_TESTS_${target})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cmake)
  file(WRITE ${file} "foreach(test IN LISTS ${target}_TESTS)\n  set(group cpus:1)\n")
  foreach(pattern IN LISTS idle)
    file(APPEND ${file} "  if(test MATCHES [==[${pattern}]==])\n    set(group waits:1)\n  endif()\n")
  endforeach()
  file(APPEND ${file} "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_GROUPS \${group})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# orv_long_tests(TARGET target PATTERN regex SECONDS s [IDLE]): the tests of the folder's
# executable whose names match the pattern take about s seconds each on an idle machine. ctest
# starts them first (COST s), so that they do not end a parallel run alone, and gives each 20
# times as long before it times out, and at least 300 s: room for a busy two-core machine. IDLE
# tests spend their time waiting (a program's pauses, a clock): they take a slot of the resource
# spec's waits instead of a processor, and others run beside them.
function(orv_long_tests)
  cmake_parse_arguments(ARG "IDLE" "TARGET;PATTERN;SECONDS" "" ${ARGN})
  math(EXPR timeout "${ARG_SECONDS} * 20")
  if(timeout LESS 300)
    set(timeout 300)
  endif()
  # The names are known only once the executable has listed them, in the file that
  # gtest_discover_tests includes into ctest's test file; this one is included after it.
  string(MAKE_C_IDENTIFIER "${ARG_PATTERN}" tag)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_long_${tag}.cmake)
  if(ARG_IDLE)
    set_property(DIRECTORY APPEND PROPERTY ORV_IDLE_TESTS_${ARG_TARGET} "${ARG_PATTERN}")
  endif()
  file(WRITE ${file}
    "foreach(test IN LISTS ${ARG_TARGET}_TESTS)\n"
    "  if(test MATCHES [==[${ARG_PATTERN}]==])\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES COST ${ARG_SECONDS} TIMEOUT ${timeout})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
