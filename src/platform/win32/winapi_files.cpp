#include "platform/win32/winapi_files.h"

#include "platform/win32/winapi_lookup.h"

#include <windows.h>

#include <vector>

namespace winapi {
namespace {

using DisableFn = BOOL(WINAPI *)(PVOID *);
using RevertFn = BOOL(WINAPI *)(PVOID);

} // namespace

bool redirectionAvailable()
{
    return loadedFunction<DisableFn>(L"kernel32.dll", "Wow64DisableWow64FsRedirection") != nullptr
        && loadedFunction<RevertFn>(L"kernel32.dll", "Wow64RevertWow64FsRedirection") != nullptr;
}

bool disableRedirection(void **previous)
{
    *previous = nullptr;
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
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::Missing : FileKind::Other;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool diskFile = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    CloseHandle(h);
    return diskFile ? FileKind::DiskFile : FileKind::Other;
}

} // namespace winapi
