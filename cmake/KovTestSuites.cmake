# Run by ctest, not by CMake's configure: adds one test per Google Test suite of
# an executable, which runs that suite's tests in one process. A process per
# suite, rather than per test, saves starting the executable (and loading its
# libraries) once for each test, while every suite keeps its own process.
#
# Expects KOV_TEST_EXECUTABLE (the executable), KOV_TEST_PREFIX (the test-name
# prefix, the executable's name), KOV_TEST_ENVIRONMENT (a list of NAME=value) and
# KOV_TEST_RUNNER (cmake/KovRunTest.sh, which ends what a test leaves running)
# and KOV_TEST_LAUNCHER (a command list that runs the executable, or empty).
# Each test is named <prefix>:<suite> and runs <executable> --gtest_filter=<suite>.*;
# on failure ctest shows its output, in which Google Test names every failed test.

if(NOT EXISTS "${KOV_TEST_EXECUTABLE}")
    # Not built: a test that fails and says so, rather than no tests at all.
    add_test("${KOV_TEST_PREFIX}:NOT_BUILT" "${KOV_TEST_EXECUTABLE}")
    return()
endif()

execute_process(
    COMMAND env ${KOV_TEST_ENVIRONMENT} "${KOV_TEST_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE listing_result)
if(NOT listing_result EQUAL 0)
    # A listing that fails becomes a failing test that shows why.
    add_test("${KOV_TEST_PREFIX}:LISTING" "${KOV_TEST_EXECUTABLE}" --gtest_list_tests)
    set_tests_properties("${KOV_TEST_PREFIX}:LISTING" PROPERTIES ENVIRONMENT "${KOV_TEST_ENVIRONMENT}")
    return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
macro(kov_add_suite)
    if(NOT suite STREQUAL "")
        set(test_name "${KOV_TEST_PREFIX}:${suite}")
        add_test("${test_name}" sh "${KOV_TEST_RUNNER}" ${KOV_TEST_LAUNCHER} "${KOV_TEST_EXECUTABLE}" "--gtest_filter=${suite}.*")
        # The exit status decides, as for a single test; a filter that matched
        # nothing fails rather than passing empty.
        set_tests_properties("${test_name}" PROPERTIES
            ENVIRONMENT "${KOV_TEST_ENVIRONMENT}"
            LABELS "${KOV_TEST_PREFIX}"
            FAIL_REGULAR_EXPRESSION "Running 0 tests from")
    endif()
endmacro()
foreach(line IN LISTS lines)
    # Drop the comment a typed or value-parameterised test carries.
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
        kov_add_suite()
        set(suite "${CMAKE_MATCH_1}")
    endif()
endforeach()
kov_add_suite()
