# tst_winapi_wim: wimlib as the Windows build links it, on install images that wimtools makes on the build
# machine just before the test runs (ctest's windows.wim_fixtures, wimfixtures.py; python3 and wimtools).
# Included by tests/CMakeLists.txt after the test targets are made.
if(TARGET tst_winapi_wim)
    find_program(FW_PYTHON3 NAMES python3 REQUIRED)
    set(FW_WIM_FIXTURE_DIR "${CMAKE_CURRENT_BINARY_DIR}/windows/wim-fixtures")
    target_link_libraries(tst_winapi_wim PRIVATE PkgConfig::WIMLIB)
    target_compile_definitions(tst_winapi_wim PRIVATE FIXWARDEN_WIM_FIXTURES="${FW_HOST_ROOT}${FW_WIM_FIXTURE_DIR}")
    add_test(NAME windows.wim_fixtures
             COMMAND "${FW_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/windows/wimfixtures.py" "${FW_WIM_FIXTURE_DIR}")
    set_tests_properties(windows.wim_fixtures PROPERTIES FIXTURES_SETUP wim_images)
    set_tests_properties(windows.tst_winapi_wim PROPERTIES FIXTURES_REQUIRED wim_images)
endif()
