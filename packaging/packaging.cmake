# Packages through CPack, the version always project()'s:
#   Linux    a Debian package: fixwarden and fixwarden-cli in /usr/bin, the rule database and check lists in
#            /usr/share/fixwarden, a desktop entry, the icon, man pages; dependencies from dpkg-shlibdeps.
#   Windows  an NSIS installer into Program Files (Start-menu entry, uninstaller, /S for silent deployment)
#            and a portable zip of the same folder.
# scripts/package builds both and collects them; `cpack` in a build folder makes that platform's alone.

set(CPACK_PACKAGE_NAME "fixwarden")
set(CPACK_PACKAGE_VENDOR "FixWarden")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Windows repair utility for mounted or running installations")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "FixWarden scans a Windows installation for missing or damaged system files,\n"
    "stale registry entries and junk files, and repairs them. On Linux it works on\n"
    "a mounted Windows installation (a rescue system, a disk image); fixwarden-cli\n"
    "does the same from a terminal or a script.")
set(FIXWARDEN_PACKAGE_MAINTAINER "FixWarden maintainers <maintainers@fixwarden.org>" CACHE STRING
    "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${FIXWARDEN_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/packaging/COPYING")
set(CPACK_STRIP_FILES ON)
# Values reach CPack as they are written here: the NSIS texts keep their backslashes and quotes.
set(CPACK_VERBATIM_VARIABLES ON)

if(NOT WIN32)
    set(fw_pkg "${PROJECT_SOURCE_DIR}/packaging/linux")
    set(fw_gen "${PROJECT_BINARY_DIR}/packaging")
    # Man pages and the changelog compressed as Debian wants them: gzip -9 without a name or time stamp, so
    # the same sources give the same package.
    find_program(FIXWARDEN_GZIP gzip REQUIRED)
    configure_file("${fw_pkg}/changelog.in" "${fw_gen}/changelog" @ONLY)
    set(fw_gz_outputs)
    foreach(fw_doc "${fw_pkg}/fixwarden.1" "${fw_pkg}/fixwarden-cli.1" "${fw_gen}/changelog")
        get_filename_component(fw_name "${fw_doc}" NAME)
        add_custom_command(OUTPUT "${fw_gen}/${fw_name}.gz"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${fw_gen}"
            COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" "${FIXWARDEN_GZIP}" "${fw_doc}" "${fw_gen}/${fw_name}.gz"
            DEPENDS "${fw_doc}"
            VERBATIM)
        list(APPEND fw_gz_outputs "${fw_gen}/${fw_name}.gz")
    endforeach()
    add_custom_target(fixwarden_package_docs ALL DEPENDS ${fw_gz_outputs})

    install(FILES "${fw_pkg}/fixwarden.desktop" DESTINATION share/applications)
    # The icon in the theme's sizes, each drawn from the artwork's SVG (tools/artwork/render.sh), and the SVG
    # itself for any other size.
    foreach(fw_side 16 24 32 48 64 128 256)
        install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/${fw_side}x${fw_side}/fixwarden.png"
                DESTINATION share/icons/hicolor/${fw_side}x${fw_side}/apps)
    endforeach()
    install(FILES "${PROJECT_SOURCE_DIR}/resources/src/main/inno.svg"
            DESTINATION share/icons/hicolor/scalable/apps RENAME fixwarden.svg)
    install(FILES "${fw_gen}/fixwarden.1.gz" "${fw_gen}/fixwarden-cli.1.gz" DESTINATION share/man/man1)
    install(FILES "${fw_gen}/changelog.gz" "${PROJECT_SOURCE_DIR}/packaging/COPYING"
            DESTINATION share/doc/fixwarden)
    install(FILES "${fw_pkg}/copyright" DESTINATION share/doc/fixwarden)

    set(CPACK_GENERATOR "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")   # fixwarden_<version>_<architecture>.deb
    set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Loaded at run time, so dpkg-shlibdeps cannot see it: the rule database's SQLite driver.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite")
    # Purging removes what the program wrote as root (backups, settings); removing alone keeps it.
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${fw_pkg}/postrm")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
else()
    set(CPACK_GENERATOR "NSIS64;ZIP")
    set(CPACK_PACKAGE_FILE_NAME "FixWarden-${PROJECT_VERSION}-win64")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "FixWarden")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "FixWarden")
    # A 64-bit installer for a 64-bit program: it sees the 64-bit Program Files and registry without
    # redirection, and runs where only 64-bit programs run (a Wine without 32-bit support).
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_PACKAGE_NAME "FixWarden ${PROJECT_VERSION}")
    set(CPACK_NSIS_DISPLAY_NAME "FixWarden")
    set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/resources/fixwarden.ico")
    set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/resources/fixwarden.ico")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "fixwarden.exe")
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
    set(CPACK_NSIS_MUI_FINISHPAGE_RUN "fixwarden.exe")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_MODIFY_PATH OFF)
    # The Start-menu entry: fixwarden.exe as "FixWarden".
    set(CPACK_PACKAGE_EXECUTABLES "fixwarden" "FixWarden")
    # The uninstaller removes what it installed; the backups and reports in the data folder only when the
    # user says so (never in silent mode, where nobody is asked).
    file(READ "${PROJECT_SOURCE_DIR}/packaging/windows/uninstall-data.nsh" CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS)
    file(READ "${PROJECT_SOURCE_DIR}/packaging/windows/install-data.nsh" CPACK_NSIS_EXTRA_INSTALL_COMMANDS)

    set(CPACK_ZIP_COMPONENT_INSTALL OFF)
endif()

include(CPack)
