# Each library is one shared library whose sources are the .cpp files under its
# folders. Shared, so that a process holds one copy of each library's globals
# however many of the plug-in, the application and a test reach them.
# kov_library(<name> FOLDERS <dir>... [LINKS <target>...])
function(kov_library name)
    cmake_parse_arguments(ARG "" "" "FOLDERS;LINKS" ${ARGN})
    set(sources "")
    foreach(folder ${ARG_FOLDERS})
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        return()  # the library has no code yet
    endif()
    add_library(${name} SHARED ${sources})
    # Includes name the file's path from the repository root; the layering is
    # kept by the links: a target links only the layers below it, so reaching
    # into a layer above fails at link time.
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
    kov_unity_by_folder(${name} ${CMAKE_CURRENT_SOURCE_DIR} ${sources})
endfunction()

# One test executable per library: every .cpp under tests/<folder>.
# kov_test(<name> FOLDER <dir> LINKS <target>... [ENVIRONMENT NAME=value...] [LAUNCHER <command>...])
# The environment defaults to Qt's offscreen platform; a launcher runs before the executable.
function(kov_test name)
    cmake_parse_arguments(ARG "" "FOLDER" "LINKS;ENVIRONMENT;LAUNCHER" ${ARGN})
    if(NOT ARG_ENVIRONMENT)
        set(ARG_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER}/*.cpp)
    if(KOV_SUITES_FROM)
        kov_keep_chosen_suites(${name} sources)
    endif()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    kov_unity_by_folder(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER} ${sources})
    # In an optimised build the tests' own code is optimised only as far as a quick
    # build allows (-Og): what they test keeps its library's optimisation.
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
    # The undefined-behaviour sanitizer checks the code the tests run, in its
    # libraries; the tests' own code, mostly Google Test's expanded assertions, would
    # cost a seventh of the address sanitizer's build for it.
    if(KOV_SANITIZE MATCHES "undefined")
        target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_dependencies(kov_tests ${name})
    kov_test_suites(${name} ENVIRONMENT ${ARG_ENVIRONMENT} LAUNCHER ${ARG_LAUNCHER})
endfunction()

# A build for chosen suites (KOV_SUITES_FROM names a file of `<executable>:<suite>`
# or `<executable>:<suite>.<test>` lines) compiles, of an executable's test files,
# those that define a chosen suite, beside every file that defines none (fixtures, helpers); an executable with no
# chosen suite is left out. A parameterised suite is named with its instantiation's
# prefix or its type's number (`EachLoop/Suite`, `Suite/0`): either part chooses.
# kov_keep_chosen_suites(<executable> <sources variable>)
function(kov_keep_chosen_suites executable sources_var)
    file(STRINGS "${KOV_SUITES_FROM}" chosen REGEX "^${executable}:")
    list(TRANSFORM chosen REPLACE "^[^:]*:" "")
    # A line may name one test of a suite (`<suite>.<test>`): its file is the suite's.
    list(TRANSFORM chosen REPLACE "\\..*$" "")
    list(TRANSFORM chosen REPLACE "/" ";")
    set(kept "")
    set(defining "")
    foreach(source ${${sources_var}})
        file(STRINGS ${source} definitions REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
        if(NOT definitions)
            list(APPEND kept ${source})
            continue()
        endif()
        foreach(definition ${definitions})
            string(REGEX REPLACE "^[A-Z_]+\\( *([A-Za-z0-9_]+).*$" "\\1" suite "${definition}")
            if(suite IN_LIST chosen)
                list(APPEND kept ${source})
                list(APPEND defining ${source})
                break()
            endif()
        endforeach()
    endforeach()
    if(NOT defining)
        set(kept "")
    endif()
    set(${sources_var} ${kept} PARENT_SCOPE)
endfunction()

# Compiles the sources under each folder just below `base` as one unit, those of
# its sub-folders included, and the sources directly in `base` as another (CMake's
# unity build): the headers, Google Test's and the standard library's templates
# are then compiled once per unit instead of once per file, which more than halves
# the build. Names at file scope must therefore differ between the files of a unit.
# kov_unity_by_folder(<target> <base> <source>...)
function(kov_unity_by_folder target base)
    foreach(source ${ARGN})
        file(RELATIVE_PATH relative ${base} ${source})
        if(relative MATCHES "^([^/]+)/")
            set(group ${CMAKE_MATCH_1})
        else()
            set(group ${target})
        endif()
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A class with a member or base from an anonymous namespace (a test fixture
    # is a base of Google Test's classes); GCC warns about that only when the
    # type comes from an included file, as every file of a unit does.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Registers ctest tests for the Google Test suites of an executable, found when
# ctest runs (cmake/KovTestSuites.cmake): a process per group of suites.
# kov_test_suites(<target> [ENVIRONMENT NAME=value...] [LAUNCHER <command>...])
function(kov_test_suites target)
    cmake_parse_arguments(ARG "" "" "ENVIRONMENT;LAUNCHER" ${ARGN})
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(KOV_TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(KOV_TEST_PREFIX [==[${target}]==])
set(KOV_TEST_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
set(KOV_TEST_LAUNCHER [==[${ARG_LAUNCHER}]==])
set(KOV_TEST_RUNNER [==[${PROJECT_SOURCE_DIR}/cmake/KovRunTest.sh]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/KovTestSuites.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Programs the build runs to make resources are never instrumented: a sanitizer
# build then makes the same files, and the sanitizers judge only our own code.
function(kov_build_tool name)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
    target_link_options(${name} PRIVATE -fno-sanitize=all)
endfunction()
