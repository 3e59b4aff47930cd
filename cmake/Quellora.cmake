# Shared helpers for targets, tests and benchmarks.
include(GoogleTest)

# The application bundle in the build tree.
set(QUELLORA_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Quellora.app)
set(QUELLORA_CONTENTS_DIR ${QUELLORA_BUNDLE_DIR}/Contents)
set(QUELLORA_RESOURCES_DIR ${QUELLORA_CONTENTS_DIR}/Resources)

# quellora_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|integration] [SERIAL <gtest pattern>...])
# Test programs start from tests/TestMain.cpp, which points home and the XDG folders into the build tree.
# One GoogleTest executable; every test case becomes a CTest test carrying the labels.
# Unit tests run in the sanitizer build as well; integration tests (real peers) only in the normal one.
# Test cases matching a SERIAL pattern (e.g. "Suite.*") measure real time: CTest runs them alone.
function(quellora_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;SERIAL" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quellora_test_main GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QUELLORA_TEST_BUNDLE="${QUELLORA_BUNDLE_DIR}"
    QUELLORA_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    QUELLORA_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_SERIAL)
    list(JOIN ARG_SERIAL ":" serial)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${serial}"
                         PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${serial}"
                         PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120 RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120)
  endif()
endfunction()

# quellora_add_benchmark(<name> SOURCES ... [LIBS ...]); `make bench` runs every one of them.
function(quellora_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
