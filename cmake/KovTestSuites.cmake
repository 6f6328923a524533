# Run by ctest, not by CMake's configure: adds one test per group of up to
# eight Google Test suites of an executable, in the order it lists them, which
# runs those suites' tests in one process. Starting an executable (loading its
# libraries, a sanitizer's runtime, its leak check at exit) costs a quarter to
# half a second of processor time under the sanitizers; a process for each
# suite spent more of CI's time on that than on many of the suites it ran.
# Shuffled (GTEST_SHUFFLE=1), a group runs its suites, and each suite's tests,
# in a new order, so a test that depends on a neighbour's state still fails.
#
# Expects KOV_TEST_EXECUTABLE (the executable), KOV_TEST_PREFIX (the test-name
# prefix, the executable's name), KOV_TEST_ENVIRONMENT (a list of NAME=value) and
# KOV_TEST_RUNNER (cmake/KovRunTest.sh, which ends what a test leaves running)
# and KOV_TEST_LAUNCHER (a command list that runs the executable, or empty).
# Each test is named <prefix>:<suite>+<suite>... (so `ctest -R <suite>` finds a
# suite's group) and runs <executable> --gtest_filter=<suite>.*:<suite>.*...;
# on failure ctest shows its output, in which Google Test names every failed test.

# KOV_SUITES_PER_PROCESS=1 in ctest's environment gives each suite a process of
# its own, to find which neighbour a test depends on.
set(KOV_SUITES_PER_PROCESS 8)
if(DEFINED ENV{KOV_SUITES_PER_PROCESS})
    set(KOV_SUITES_PER_PROCESS "$ENV{KOV_SUITES_PER_PROCESS}")
endif()

# KOV_SUITES_FROM=<file> in ctest's environment runs only what the file names, one
# `<executable>:<suite>` (the whole suite) or `<executable>:<suite>.<test>` a line
# (CI's thread-sanitizer stage: the tests that ran beside another thread, one they
# started or woke, in the dev build, tests/support/census).
set(KOV_SUITES_CHOSEN OFF)
if(DEFINED ENV{KOV_SUITES_FROM} AND NOT "$ENV{KOV_SUITES_FROM}" STREQUAL "")
    set(KOV_SUITES_CHOSEN ON)
    file(STRINGS "$ENV{KOV_SUITES_FROM}" KOV_SUITES_ONLY)
endif()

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
# What of a suite runs: `<suite>.*` unless a choice names only some of its tests, and
# nothing where it names none of them.
macro(kov_add_suite suite)
    set(chosen_tests "${suite}.*")
    if(KOV_SUITES_CHOSEN)
        list(FIND KOV_SUITES_ONLY "${KOV_TEST_PREFIX}:${suite}" whole_suite)
        if(whole_suite EQUAL -1)
            set(chosen_tests "")
            string(LENGTH "${KOV_TEST_PREFIX}:" prefix_length)
            foreach(chosen_line IN LISTS KOV_SUITES_ONLY)
                string(FIND "${chosen_line}" "${KOV_TEST_PREFIX}:${suite}." at)
                if(at EQUAL 0)
                    string(SUBSTRING "${chosen_line}" ${prefix_length} -1 chosen_test)
                    list(APPEND chosen_tests "${chosen_test}")
                endif()
            endforeach()
        endif()
    endif()
    if(chosen_tests)
        list(APPEND suites "${suite}")
        list(APPEND patterns ${chosen_tests})
    endif()
endmacro()
set(suites "")
set(patterns "")
macro(kov_add_group)
    if(suites)
        list(JOIN suites "+" test_name)
        set(test_name "${KOV_TEST_PREFIX}:${test_name}")
        list(JOIN patterns ":" filter)
        add_test("${test_name}" sh "${KOV_TEST_RUNNER}" ${KOV_TEST_LAUNCHER} "${KOV_TEST_EXECUTABLE}" "--gtest_filter=${filter}")
        # The exit status decides, as for a single test; a filter that matched
        # nothing fails rather than passing empty.
        set_tests_properties("${test_name}" PROPERTIES
            ENVIRONMENT "${KOV_TEST_ENVIRONMENT}"
            LABELS "${KOV_TEST_PREFIX}"
            FAIL_REGULAR_EXPRESSION "Running 0 tests from")
        set(suites "")
        set(patterns "")
    endif()
    set(listed 0)
endmacro()
# With chosen suites, each group holds the chosen ones of the group it would hold
# without a choice: no two suites share a process that would not share it otherwise.
# A build of the chosen suites' files only lists fewer suites than its sources hold,
# so KOV_SUITE_GROUPS_FROM=<file> in ctest's environment gives the groups of a build
# of them all (a `<executable>:<suite>+<suite>...` line each, as ctest names them).
if(KOV_SUITES_CHOSEN AND DEFINED ENV{KOV_SUITE_GROUPS_FROM} AND NOT "$ENV{KOV_SUITE_GROUPS_FROM}" STREQUAL "")
    set(listed_suites "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE " *#.*$" "" line "${line}")
        if(line MATCHES "^([^ ]+)\\.$")
            list(APPEND listed_suites "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    file(STRINGS "$ENV{KOV_SUITE_GROUPS_FROM}" groups)
    foreach(group IN LISTS groups)
        string(FIND "${group}" "${KOV_TEST_PREFIX}:" at)
        if(at EQUAL 0)
            string(LENGTH "${KOV_TEST_PREFIX}:" prefix_length)
            string(SUBSTRING "${group}" ${prefix_length} -1 group)
            string(REPLACE "+" ";" group "${group}")
            foreach(suite IN LISTS group)
                list(FIND listed_suites "${suite}" is_listed)
                if(NOT is_listed EQUAL -1)
                    kov_add_suite("${suite}")
                endif()
            endforeach()
            kov_add_group()
        endif()
    endforeach()
    return()
endif()
set(listed 0)
foreach(line IN LISTS lines)
    # Drop the comment a typed or value-parameterised test carries.
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
        # (ctest reads this file without CMake's policies: no IN_LIST.)
        kov_add_suite("${CMAKE_MATCH_1}")
        math(EXPR listed "${listed} + 1")
        if(listed EQUAL KOV_SUITES_PER_PROCESS)
            kov_add_group()
        endif()
    endif()
endforeach()
kov_add_group()
