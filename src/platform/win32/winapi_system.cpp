/*
 * Reads facts about the running Windows through Win32: version and edition, processor
 * architecture, system folder, memory, disk space, a service's state, computer and user name, and
 * the program's own path. GetVersionExW and GetProductInfo are looked up by name through
 * loadedFunction, so an absent export yields false or 0 instead of stopping the program from
 * loading. The functions that return text retry with a larger buffer when Windows reports one is
 * needed, and return an empty string on failure. No function keeps state, so they can be called in
 * any order.
 */
#include "platform/win32/winapi_system.h"

#include "platform/win32/winapi_lookup.h"

#include <windows.h>
#include <winsvc.h>

#include <vector>

namespace winapi {
namespace {

using GetProductInfoFn = BOOL(WINAPI *)(DWORD, DWORD, DWORD, DWORD, PDWORD);
using GetVersionExWFn = BOOL(WINAPI *)(LPOSVERSIONINFOW);

// Calls a name function of the GetComputerNameW shape once with capacity characters, and once more
// with the size it reports when that was too small; a reported size that does not grow, or exceeds
// 65536, gives an empty string.
std::wstring nameFrom(BOOL (WINAPI *call)(LPWSTR, LPDWORD), DWORD capacity)
{
    std::vector<wchar_t> buffer(capacity);
    DWORD size = capacity;
    if (!call(buffer.data(), &size)) {
        // Only a buffer that was too small is retried; both codes are accepted because the two
        // calls passed in do not set the same one.
        if (GetLastError() != ERROR_BUFFER_OVERFLOW && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return {};
        // The call wrote the size it needs into size.
        if (size <= capacity || size > 65536)
            return {};
        buffer.assign(size, L'\0');
        if (!call(buffer.data(), &size))
            return {};
    }
    // Built up to the first NUL, so the terminator the call writes ends the text.
    std::wstring text(buffer.data());
    return text;
}

} // namespace

// out is reset first, so on false every field is zero or empty.
bool osVersion(OsVersion *out)
{
    *out = OsVersion();
    // GetVersionExW is declared deprecated by newer SDKs; calling it through its address keeps the raw,
    // manifest-dependent answer that the detection above relies on without a deprecation warning.
    const auto getVersionEx = loadedFunction<GetVersionExWFn>(L"kernel32.dll", "GetVersionExW");
    if (!getVersionEx)
        return false;
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // Passing the larger EX structure with its own size makes Windows also fill the service pack,
    // suite mask and product type.
    if (!getVersionEx(reinterpret_cast<LPOSVERSIONINFOW>(&info)))
        return false;
    out->major = info.dwMajorVersion;
    out->minor = info.dwMinorVersion;
    out->build = info.dwBuildNumber;
    out->platformId = info.dwPlatformId;
    out->servicePackMajor = info.wServicePackMajor;
    out->servicePackMinor = info.wServicePackMinor;
    out->suiteMask = info.wSuiteMask;
    out->productType = info.wProductType;
    out->csdVersion = info.szCSDVersion;
    return true;
}

// 0 on Windows without GetProductInfo (before Vista) or when the call fails; otherwise the edition
// code for the version passed in.
uint32_t productInfo(uint32_t major, uint32_t minor, uint32_t spMajor, uint32_t spMinor)
{
    const auto getProductInfo = loadedFunction<GetProductInfoFn>(L"kernel32.dll", "GetProductInfo");
    if (!getProductInfo)
        return 0;
    DWORD edition = 0;
    if (!getProductInfo(major, minor, spMajor, spMinor, &edition))
        return 0;
    return edition;
}

bool isExactVersion(uint32_t major, uint32_t minor)
{
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

bool isNative64()
{
    SYSTEM_INFO info = {};
    // Unlike GetSystemInfo, this reports the machine's own architecture even to a 32-bit process
    // under WOW64.
    GetNativeSystemInfo(&info);
    // x64 alone: the edition tables and check lists have no rows for Itanium or ARM64.
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

bool isServerR2()
{
    return GetSystemMetrics(SM_SERVERR2) != 0;
}

std::wstring systemDirectory()
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    // For a 300-character path the first call answers 301; the buffer becomes 302 and the second
    // call answers 300.
    if (length >= buffer.size()) {
        // The answer was the size needed, terminator included.
        buffer.assign(length + 1, L'\0');
        length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    }
    // A second answer that is still too large, or 0 for failure, gives an empty string.
    if (length == 0 || length >= buffer.size())
        return {};
    return std::wstring(buffer.data(), length);
}

Memory memory()
{
    Memory result;
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return result;
    result.known = true;
    result.totalPhysical = status.ullTotalPhys;
    result.availablePhysical = status.ullAvailPhys;
    return result;
}

bool diskSpace(const std::wstring &root, uint64_t *freeBytes, uint64_t *totalBytes)
{
    std::wstring folder = root;
    // "C:" alone would mean the current folder of drive C; the space asked for is the drive's.
    if (folder.size() == 2 && folder[1] == L':')
        folder += L'\\';
    ULARGE_INTEGER available = {};
    ULARGE_INTEGER total = {};
    // available is what this caller may use, which disk quotas can make smaller than the volume's
    // free space. Both outputs stay untouched on false.
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr))
        return false;
    *freeBytes = available.QuadPart;
    *totalBytes = total.QuadPart;
    return true;
}

ServiceState serviceState(const std::wstring &name)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return ServiceState::Unknown;
    ServiceState state = ServiceState::Unknown;
    // Unknown when the manager or the query fails, Absent only for a service that does not exist;
    // any state but stopped, pending and paused included, counts as Active.
    if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status = {};
        if (QueryServiceStatus(service, &status))
            state = status.dwCurrentState == SERVICE_STOPPED ? ServiceState::Stopped : ServiceState::Active;
        CloseServiceHandle(service);
    } else if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
        state = ServiceState::Absent;
    }
    CloseServiceHandle(manager);
    return state;
}

std::wstring computerName()
{
    return nameFrom(GetComputerNameW, MAX_COMPUTERNAME_LENGTH + 1);
}

std::wstring userName()
{
    // UNLEN (256) + 1; the call reports the size it needs when a name is longer.
    return nameFrom(GetUserNameW, 257);
}

std::wstring moduleFileName()
{
    std::vector<wchar_t> buffer(1024);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer size means the path was cut off; the buffer doubles from
        // 1024 up to 32768, after which an empty string is returned.
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        // Truncated: the path is longer than the buffer.
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace winapi
