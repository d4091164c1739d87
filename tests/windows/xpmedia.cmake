# tst_winrestore: XP media read through libarchive as the Windows build links it, on cabinets and ISO files
# that gcab and genisoimage make on the build machine just before the test runs (ctest's
# windows.xpmedia_fixtures, xpmediafixtures.py; python3, gcab and genisoimage).
# Included by tests/CMakeLists.txt after the test targets are made.
if(TARGET tst_winrestore)
    find_program(FW_PYTHON3 NAMES python3 REQUIRED)
    set(FW_XP_FIXTURE_DIR "${CMAKE_CURRENT_BINARY_DIR}/windows/xp-fixtures")
    target_compile_definitions(tst_winrestore PRIVATE FIXWARDEN_XP_FIXTURES="${FW_HOST_ROOT}${FW_XP_FIXTURE_DIR}")
    if(TARGET PkgConfig::LIBARCHIVE)
        target_compile_definitions(tst_winrestore PRIVATE FIXWARDEN_TEST_LIBARCHIVE)
    endif()
    add_test(NAME windows.xpmedia_fixtures
             COMMAND "${FW_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/windows/xpmediafixtures.py" "${FW_XP_FIXTURE_DIR}")
    set_tests_properties(windows.xpmedia_fixtures PROPERTIES FIXTURES_SETUP xp_media)
    set_tests_properties(windows.tst_winrestore PROPERTIES FIXTURES_REQUIRED xp_media)
endif()
