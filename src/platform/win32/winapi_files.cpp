/*
 * Wraps kernel32 calls that need a Qt-free form: the WOW64 file-system redirection switch, the
 * fixed file version of a version resource, what kind of object a path opens, what a path's drive
 * is, and a scoped switch that stops Windows' "insert a disk" boxes. Functions missing from older
 * Windows are looked up by name through loadedFunction, and a missing one makes its caller report
 * failure or fall back. driveState holds a QuietDriveErrors itself, so probing a drive without a
 * medium fails at once.
 */
#include "platform/win32/winapi_files.h"

#include "platform/win32/winapi_lookup.h"

#include <windows.h>

#include <vector>

namespace winapi {
namespace {

using DisableFn = BOOL(WINAPI *)(PVOID *);
using RevertFn = BOOL(WINAPI *)(PVOID);
using SetThreadErrorModeFn = BOOL(WINAPI *)(DWORD, LPDWORD);

// Both separators are accepted, as Windows takes either in a path.
bool separator(wchar_t ch)
{
    return ch == L'\\' || ch == L'/';
}

} // namespace

bool redirectionAvailable()
{
    // Both functions are required; revert is useless without disable and the other way round.
    return loadedFunction<DisableFn>(L"kernel32.dll", "Wow64DisableWow64FsRedirection") != nullptr
        && loadedFunction<RevertFn>(L"kernel32.dll", "Wow64RevertWow64FsRedirection") != nullptr;
}

bool disableRedirection(void **previous)
{
    *previous = nullptr;
    // *previous was set to null first, so a failed or missing call still leaves a value
    // revertRedirection can be given.
    const auto disable = loadedFunction<DisableFn>(L"kernel32.dll", "Wow64DisableWow64FsRedirection");
    return disable && disable(previous) != FALSE;
}

bool revertRedirection(void *previous)
{
    const auto revert = loadedFunction<RevertFn>(L"kernel32.dll", "Wow64RevertWow64FsRedirection");
    return revert && revert(previous) != FALSE;
}

bool fileVersion(const std::wstring &path, uint16_t out[4])
{
    DWORD handle = 0;
    // A size of 0 means the file has no version resource or cannot be read.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return false;
    // A resource without a translation table is treated as having no version, as the program always has.
    void *translation = nullptr;
    UINT translationLength = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &translationLength))
        return false;
    void *fixed = nullptr;
    UINT fixedLength = 0;
    if (!VerQueryValueW(block.data(), L"\\", &fixed, &fixedLength) || !fixed
        || fixedLength < sizeof(VS_FIXEDFILEINFO))
        return false;
    const auto *info = static_cast<const VS_FIXEDFILEINFO *>(fixed);
    // For example, dwFileVersionMS 0x00050001 and dwFileVersionLS 0x00020003 give 5, 1, 2, 3.
    out[0] = HIWORD(info->dwFileVersionMS);
    out[1] = LOWORD(info->dwFileVersionMS);
    out[2] = HIWORD(info->dwFileVersionLS);
    out[3] = LOWORD(info->dwFileVersionLS);
    return true;
}

FileKind fileKind(const std::wstring &path)
{
    // Attributes only: opening it this way reads nothing and waits for nobody, also for a pipe.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only "not found" counts as Missing; any other failure, such as a denied access or a
        // sharing conflict, is Other, which callers refuse to read.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::Missing : FileKind::Other;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // FILE_TYPE_DISK rules out pipes and consoles; the attribute test rules out folders, which
    // FILE_FLAG_BACKUP_SEMANTICS lets this open.
    const bool diskFile = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    CloseHandle(h);
    return diskFile ? FileKind::DiskFile : FileKind::Other;
}

DriveState driveState(const std::wstring &path)
{
    QuietDriveErrors quiet;
    std::wstring rest = path;
    // "\\?\C:\..." and "\\?\UNC\server\share" name the same places as "C:\..." and "\\server\share".
    if (rest.size() >= 4 && separator(rest[0]) && separator(rest[1]) && (rest[2] == L'?' || rest[2] == L'.')
        && separator(rest[3])) {
        // For example "\\?\C:\data" goes on as "C:\data".
        rest = rest.substr(4);
        if (rest.size() >= 4 && _wcsnicmp(rest.c_str(), L"UNC", 3) == 0 && separator(rest[3]))
            return DriveState::Network;
        if (rest.size() < 2 || rest[1] != L':')
            return DriveState::Local; // a device ("\\.\NUL", "\\.\PhysicalDrive0"): judged as it is
    } else if (rest.size() >= 2 && separator(rest[0]) && separator(rest[1])) {
        return DriveState::Network;
    }
    // A relative path or a name without a drive letter gets no drive probe.
    if (rest.size() < 2 || rest[1] != L':' || !iswalpha(rest[0]))
        return DriveState::Local;
    // The root in the form GetDriveTypeW wants, e.g. "D:\" for "D:\games\x.exe".
    const std::wstring root = rest.substr(0, 2) + L"\\";
    switch (GetDriveTypeW(root.c_str())) {
    case DRIVE_NO_ROOT_DIR:
        return DriveState::Absent;
    case DRIVE_REMOTE:
        return DriveState::Network;
    case DRIVE_FIXED:
    case DRIVE_RAMDISK:
        break;
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM: {
        // Without a medium Windows cannot read the volume or its root folder.
        const bool ready = GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)
                           && GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES;
        return ready ? DriveState::Removable : DriveState::NotReady;
    }
    // DRIVE_UNKNOWN and any other type cannot be judged, so it proves nothing.
    default:
        return DriveState::NotReady;
    }
    // A fixed drive whose root cannot be read is treated like one without a medium.
    return GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES ? DriveState::Local : DriveState::NotReady;
}

QuietDriveErrors::QuietDriveErrors()
{
    const auto setThreadErrorMode = loadedFunction<SetThreadErrorModeFn>(L"kernel32.dll", "SetThreadErrorMode");
    if (setThreadErrorMode) {
        DWORD previous = 0;
        if (setThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous)) {
            // Only a successful switch is undone later; m_restore stays false otherwise.
            m_previous = previous;
            m_restore = true;
        }
        return;
    }
    // Process-wide: restoring it here could switch the boxes on again under another thread's check.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

QuietDriveErrors::~QuietDriveErrors()
{
    const auto setThreadErrorMode = loadedFunction<SetThreadErrorModeFn>(L"kernel32.dll", "SetThreadErrorMode");
    // Looked up again, as the object does not keep the pointer.
    if (m_restore && setThreadErrorMode)
        setThreadErrorMode(static_cast<DWORD>(m_previous), nullptr);
}

} // namespace winapi
