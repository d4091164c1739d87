#pragma once
// Drive letters for the Windows tests; test code only. scripts/check-windows maps a network drive, a
// removable drive with present.txt on it and an optical drive with nothing behind it, and the program
// folder as a drive of its own.

#include <windows.h>

#include <string>

// A drive of the given type, its medium there or not, "X:\\"; empty when Windows shows none.
inline std::wstring driveOfType(UINT type, bool ready)
{
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i)))
            continue;
        const std::wstring root = std::wstring(1, wchar_t(L'A' + i)) + L":\\";
        if (GetDriveTypeW(root.c_str()) == type
            && (GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) == ready)
            return root;
    }
    return std::wstring();
}

// A letter with nothing behind it, "X:\\", from Z: down; empty when every letter names something. Not
// being in GetLogicalDrives is not enough: Wine resolves a letter mapped after its device manager started
// although the list leaves it out, so the letter must also have no root a path could reach.
inline std::wstring unusedDrive()
{
    const DWORD drives = GetLogicalDrives();
    for (int i = 25; i >= 3; --i) {
        const std::wstring root = std::wstring(1, wchar_t(L'A' + i)) + L":\\";
        if (!(drives & (1u << i)) && GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR
            && GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES)
            return root;
    }
    return std::wstring();
}
