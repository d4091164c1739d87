// The raw version facts under each Windows version Wine reports, and the resources of the program
// itself. Each runs in a process of its own (see win32_tests.cpp).

#include "util/pereader.h"
#include "platform/win32/winapi_files.h"
#include "platform/win32/winapi_shell.h"
#include "platform/win32/winapi_system.h"
#include "win32test.h"

#include <windows.h>

namespace win32test {
namespace {

struct Facts {
    const char *setting;
    uint32_t major, minor, build;
    uint16_t spMajor;
    const wchar_t *csd;
    uint8_t productType;
    uint32_t edition;          // GetProductInfo with the reported numbers
    uint32_t exactMajor, exactMinor;
};

// What a program without a compatibility manifest sees. 8.1 and 10 report 6.2 and pass the exact test for
// 6.2 only, as on Windows. Wine 8.0's "win7" setting reports the server product type (and with it the
// standard server edition); its workstation settings report edition 0x1C. Before 6.0 there is no edition.
const Facts kFacts[] = {
    {"winxp", 5, 1, 2600, 3, L"Service Pack 3", 1, 0, 5, 1},
    {"win7", 6, 1, 7601, 1, L"Service Pack 1", 3, 7, 6, 1},
    {"win8", 6, 2, 9200, 0, L"", 1, 0x1C, 6, 2},
    {"win81", 6, 2, 9200, 0, L"", 1, 0x1C, 6, 2},
    {"win10", 6, 2, 9200, 0, L"", 1, 0x1C, 6, 2},
};

} // namespace

void testVersionFacts(const std::string &setting)
{
    const Facts *expected = nullptr;
    for (const Facts &facts : kFacts) {
        if (setting == facts.setting)
            expected = &facts;
    }
    Case c("version facts under Wine's " + setting + " setting");
    if (!CHECK(c, expected != nullptr))
        return;
    winapi::OsVersion version;
    if (!CHECK(c, winapi::osVersion(&version)))
        return;
    std::printf("  reported %u.%u.%u sp %u.%u suite 0x%x type %u csd \"%s\" edition 0x%x\n", version.major,
                version.minor, version.build, version.servicePackMajor, version.servicePackMinor,
                version.suiteMask, version.productType, narrow(version.csdVersion).c_str(),
                winapi::productInfo(version.major, version.minor, version.servicePackMajor,
                                    version.servicePackMinor));
    CHECK(c, version.major == expected->major);
    CHECK(c, version.minor == expected->minor);
    CHECK(c, version.build == expected->build);
    CHECK(c, version.platformId == VER_PLATFORM_WIN32_NT);
    CHECK(c, version.servicePackMajor == expected->spMajor);
    CHECK(c, version.servicePackMinor == 0);
    CHECK(c, version.csdVersion == expected->csd);
    CHECK(c, version.productType == expected->productType);
    // Terminal services in single-user mode, as every desktop Windows reports it.
    CHECK(c, version.suiteMask == VER_SUITE_SINGLEUSERTS);
    CHECK(c, winapi::productInfo(version.major, version.minor, version.servicePackMajor,
                                 version.servicePackMinor) == expected->edition);

    // The exact test answers for the reported major.minor and for nothing around it.
    const uint32_t probes[][2] = {{5, 1}, {5, 2}, {6, 0}, {6, 1}, {6, 2}, {6, 3}, {10, 0}};
    for (const auto &probe : probes) {
        const bool want = probe[0] == expected->exactMajor && probe[1] == expected->exactMinor;
        if (winapi::isExactVersion(probe[0], probe[1]) != want) {
            std::printf("  exact test %u.%u answered %d\n", probe[0], probe[1], !want);
            CHECK(c, winapi::isExactVersion(probe[0], probe[1]) == want);
        }
    }
    // No Wine setting is a Server 2003 R2.
    CHECK(c, !winapi::isServerR2());
    // Wine's kernel32.dll carries one file version whatever it reports.
    uint16_t kernel32[4] = {};
    CHECK(c, winapi::fileVersion(winapi::systemDirectory() + L"\\kernel32.dll", kernel32));
    CHECK(c, kernel32[0] == 10);
}

// Run from a build of this program linked with FixWarden's own resource file: the icon, the version and
// the manifest that the program carries must be readable the way Windows reads them.
void testProgramResources(const std::string &expectedVersion)
{
    const std::wstring self = winapi::moduleFileName();
    {
        Case c("program resources: the file version, read by Windows and by the PE reader");
        uint16_t version[4] = {};
        CHECK(c, winapi::fileVersion(self, version));
        const std::string text = std::to_string(version[0]) + '.' + std::to_string(version[1]) + '.'
            + std::to_string(version[2]) + '.' + std::to_string(version[3]);
        std::printf("  file version %s\n", text.c_str());
        CHECK(c, text == expectedVersion);
        pe::StdioSource source(narrow(self));
        CHECK(c, pe::fileVersionText(source) == expectedVersion);
    }
    {
        Case c("program resources: the program icon");
        winapi::IconPixels pixels;
        CHECK(c, winapi::executableIcon(self, &pixels));
        bool visible = false;
        for (uint32_t pixel : pixels.argb)
            visible = visible || (pixel & 0xFF000000u);
        CHECK(c, pixels.width >= 16 && visible);
    }
    {
        Case c("program resources: the manifest asks for administrator rights without UI access");
        const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
        std::string manifest;
        if (CHECK(c, resource != nullptr)) {
            const HGLOBAL loaded = LoadResource(nullptr, resource);
            const DWORD size = SizeofResource(nullptr, resource);
            const char *bytes = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
            if (CHECK(c, bytes && size > 0))
                manifest.assign(bytes, size);
        }
        CHECK(c, manifest.find("level=\"requireAdministrator\"") != std::string::npos);
        CHECK(c, manifest.find("uiAccess=\"false\"") != std::string::npos);
        // A compatibility section would change the version Windows reports to the program, and the edition
        // detection expects what a program without one sees.
        CHECK(c, manifest.find("supportedOS") == std::string::npos);
    }
}

} // namespace win32test
