#pragma once
// Facts about the running Windows, in plain C++ over the Win32 API (no Qt). They are the raw answers a
// program without a compatibility manifest gets (Windows 8.1 and 10 report 6.2); the edition detection
// above this layer turns them into names.

#include <cstdint>
#include <string>

namespace winapi {

struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t platformId = 0;
    uint16_t servicePackMajor = 0;
    uint16_t servicePackMinor = 0;
    uint16_t suiteMask = 0;
    uint8_t productType = 0;         // VER_NT_WORKSTATION 1, VER_NT_DOMAIN_CONTROLLER 2, VER_NT_SERVER 3
    std::wstring csdVersion;
};

bool osVersion(OsVersion *out);
// GetProductInfo, looked up by name in kernel32 because Windows XP has no such call; 0 when absent or
// when it fails.
uint32_t productInfo(uint32_t major, uint32_t minor, uint32_t spMajor, uint32_t spMinor);
// VerifyVersionInfoW with "equal" on the major and the minor version only.
bool isExactVersion(uint32_t major, uint32_t minor);
// The processor architecture of the machine, not of this process (GetNativeSystemInfo).
bool isNative64();
bool isServerR2();
// As Windows spells it, "C:\\windows\\system32"; empty on failure.
std::wstring systemDirectory();

struct Memory {
    bool known = false;
    uint64_t totalPhysical = 0;
    uint64_t availablePhysical = 0;
};
Memory memory();

// Free bytes available to the calling user and total bytes of the volume holding root ("C:" or "C:\\").
bool diskSpace(const std::wstring &root, uint64_t *freeBytes, uint64_t *totalBytes);
std::wstring computerName();
std::wstring userName();
// The full path of the running executable, however long.
std::wstring moduleFileName();

// Where a service of the running Windows stands, as far as this program may ask the service manager.
// Active is anything but stopped (starting, running, pausing, paused, stopping); Unknown is a service
// manager or service that would not answer (no rights, a damaged service database).
enum class ServiceState { Absent, Stopped, Active, Unknown };
ServiceState serviceState(const std::wstring &name);

} // namespace winapi
