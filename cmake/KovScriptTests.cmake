# Run by ctest, not by CMake's configure: adds CI's own script tests, each a shell
# script of KOV_SCRIPT_TESTS_DIR (expected) named scripts:<name>, which exits 77
# where it cannot run. Where KOV_SUITES_FROM in ctest's environment names a file of
# chosen tests (cmake/KovTestSuites.cmake), only those it names as scripts:<name>.
set(chosen "")
if(DEFINED ENV{KOV_SUITES_FROM} AND NOT "$ENV{KOV_SUITES_FROM}" STREQUAL "")
    file(STRINGS "$ENV{KOV_SUITES_FROM}" chosen)
endif()
foreach(script BesideBuild SetupOnce)
    list(FIND chosen "scripts:${script}" named)
    if("$ENV{KOV_SUITES_FROM}" STREQUAL "" OR NOT named EQUAL -1)
        add_test(scripts:${script} sh "${KOV_SCRIPT_TESTS_DIR}/${script}.sh")
        set_tests_properties(scripts:${script} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
endforeach()
