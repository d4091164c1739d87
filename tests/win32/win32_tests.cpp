// Tests of the Qt-free Win32 layer, built with mingw-w64 into a Windows executable and run under Wine by
// scripts/check-windows. Plain C++ on purpose: the layer must work without Qt, and Qt is not available
// for mingw here.
//
//   win32_tests.exe                      registry, system facts, file versions, icons, shell
//   win32_tests.exe --version-facts NAME the raw version facts with Wine set to report NAME (winxp, win7,
//                                        win8, win81, win10); the caller sets HKCU\Software\Wine\Version
//                                        and starts a new process for each
//   win32_tests.exe --program-resources A.B.C.D
//                                        built with FixWarden's resource file linked in: its version
//                                        (expected A.B.C.D), icon and manifest
//
// The last line is always "N passed, N failed"; the exit code is non-zero when anything failed.

#include "core/pereader.h"
#include "platform/win32/winapi_files.h"
#include "platform/win32/winapi_registry.h"
#include "platform/win32/winapi_shell.h"
#include "platform/win32/winapi_system.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

int g_passed = 0;
int g_failed = 0;

// One test case: passes when every check in it held. Failed checks are printed with their line.
class Case final {
public:
    explicit Case(std::string name) : m_name(std::move(name)) {}
    ~Case()
    {
        if (m_ok)
            ++g_passed;
        else
            ++g_failed;
        std::printf("%s %s\n", m_ok ? "PASS" : "FAIL", m_name.c_str());
    }
    Case(const Case &) = delete;
    Case &operator=(const Case &) = delete;

    bool check(bool condition, const char *what, int line)
    {
        if (!condition) {
            m_ok = false;
            std::printf("  failed at line %d: %s\n", line, what);
        }
        return condition;
    }

private:
    std::string m_name;
    bool m_ok = true;
};

#define CHECK(c, cond) (c).check((cond), #cond, __LINE__)

std::string narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t ch : text)
        out += (ch < 128) ? static_cast<char>(ch) : '?';
    return out;
}

std::vector<uint8_t> bytesOf(const std::wstring &text, bool withTerminator = true)
{
    std::vector<uint8_t> data;
    for (wchar_t ch : text) {
        data.push_back(static_cast<uint8_t>(ch & 0xFF));
        data.push_back(static_cast<uint8_t>((ch >> 8) & 0xFF));
    }
    if (withTerminator) {
        data.push_back(0);
        data.push_back(0);
    }
    return data;
}

const winapi::RegValue *findValue(const winapi::RegKey &key, const std::wstring &name)
{
    for (const winapi::RegValue &value : key.values) {
        if (value.name == name)
            return &value;
    }
    return nullptr;
}

bool hasSubkey(const winapi::RegKey &key, const std::wstring &name)
{
    return std::find(key.subkeys.begin(), key.subkeys.end(), name) != key.subkeys.end();
}

bool sameCaseInsensitive(const std::wstring &a, const std::wstring &b)
{
    return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

bool endsWithCaseInsensitive(const std::wstring &text, const std::wstring &tail)
{
    return text.size() >= tail.size() && _wcsicmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// Every registry test works below its own key in HKCU, removed before and after.
const std::wstring kTestRoot = L"Software\\FixWardenWin32Tests";

// ---------------------------------------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------------------------------------

void testRegistryRoundTrips()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\RoundTrip";
    struct Row {
        const char *name;
        std::wstring valueName;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    const std::vector<Row> rows = {
        {"REG_DWORD 0xFFFFFFFF keeps all four bytes", L"Max", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"REG_EXPAND_SZ stays unexpanded", L"Expand", REG_EXPAND_SZ, bytesOf(L"%SystemRoot%\\system32\\x.dll")},
        {"REG_SZ with its terminator", L"Text", REG_SZ, bytesOf(L"C:\\Program Files\\a b\\c.exe")},
        {"REG_MULTI_SZ", L"Multi", REG_MULTI_SZ, [] {
             std::vector<uint8_t> d = bytesOf(L"one");
             std::vector<uint8_t> two = bytesOf(L"two");
             d.insert(d.end(), two.begin(), two.end());
             d.push_back(0);
             d.push_back(0);
             return d;
         }()},
        {"REG_QWORD", L"Quad", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
        {"REG_BINARY without data", L"EmptyBinary", REG_BINARY, {}},
        {"default value (empty name)", L"", REG_SZ, bytesOf(L"default")},
    };
    winapi::regDeleteKey(Root::CurrentUser, key);
    for (const Row &row : rows) {
        Case c(std::string("registry round trip: ") + row.name);
        CHECK(c, winapi::regSetValue(Root::CurrentUser, key, row.valueName, row.type, row.data));
        winapi::RegKey read;
        if (!CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read)))
            continue;
        const winapi::RegValue *value = findValue(read, row.valueName);
        if (!CHECK(c, value != nullptr))
            continue;
        CHECK(c, value->type == row.type);
        CHECK(c, value->data == row.data);
    }
    winapi::regDeleteKey(Root::CurrentUser, key);
}

void testRegistryLargeDataAndLongNames()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\Large";
    winapi::regDeleteKey(Root::CurrentUser, key);

    // Values beyond the 1 KiB and 1023-character buffers a first guess would use, each followed by more
    // values: none of them may end the enumeration.
    std::vector<uint8_t> big(3000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> huge(200 * 1024, 0xAB);
    // Sorted (as Wine enumerates) and inserted (as Windows does) before E_last, so deleting E_last has to
    // walk past it.
    const std::wstring longName = L"D_long" + std::wstring(1994, L'n');
    const std::wstring longSubkey(250, L'k');

    Case c("registry: values over 1 KiB and long names are read, and so is everything after them");
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"A_first", REG_SZ, bytesOf(L"first")));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"B_big", REG_BINARY, big));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"C_after", REG_DWORD, {1, 0, 0, 0}));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, longName, REG_SZ, bytesOf(L"long name")));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"D_huge", REG_BINARY, huge));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"E_last", REG_SZ, bytesOf(L"last")));
    CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\" + longSubkey));
    CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\zz"));

    winapi::RegKey read;
    CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
    CHECK(c, read.values.size() == 6);
    const winapi::RegValue *value = findValue(read, L"B_big");
    CHECK(c, value && value->data == big);
    value = findValue(read, L"D_huge");
    CHECK(c, value && value->data == huge);
    value = findValue(read, longName);
    CHECK(c, value && value->data == bytesOf(L"long name"));
    CHECK(c, findValue(read, L"A_first") && findValue(read, L"C_after") && findValue(read, L"E_last"));
    CHECK(c, read.subkeys.size() == 2 && hasSubkey(read, longSubkey) && hasSubkey(read, L"zz"));
    // Deleting by name walks past the long name and the large data too.
    CHECK(c, winapi::regDeleteValue(Root::CurrentUser, key, L"E_last"));
    CHECK(c, winapi::regDeleteValue(Root::CurrentUser, key, longName));
    CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
    CHECK(c, read.values.size() == 4 && !findValue(read, L"E_last") && !findValue(read, longName));
    winapi::regDeleteKey(Root::CurrentUser, key);
}

void testRegistryKeyShape()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\Shape";
    winapi::regDeleteKey(Root::CurrentUser, key);

    Case c("registry: a key with 3 subkeys and 5 values (the default value among them)");
    for (const wchar_t *sub : {L"One", L"Two", L"Three"})
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\" + sub));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"", REG_SZ, bytesOf(L"default")));
    for (const wchar_t *name : {L"v1", L"v2", L"v3", L"v4"})
        CHECK(c, winapi::regSetValue(Root::CurrentUser, key, name, REG_DWORD, {4, 0, 0, 0}));
    winapi::RegKey read;
    CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
    CHECK(c, read.subkeys.size() == 3);
    CHECK(c, hasSubkey(read, L"One") && hasSubkey(read, L"Two") && hasSubkey(read, L"Three"));
    CHECK(c, read.values.size() == 5);
    CHECK(c, findValue(read, L"") != nullptr);
    winapi::regDeleteKey(Root::CurrentUser, key);
}

void testRegistryDeleteValue()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\Delete";
    winapi::regDeleteKey(Root::CurrentUser, key);
    winapi::regSetValue(Root::CurrentUser, key, L"Alpha", REG_SZ, bytesOf(L"a"));
    winapi::regSetValue(Root::CurrentUser, key, L"Beta", REG_SZ, bytesOf(L"b"));

    struct Row {
        const char *name;
        std::wstring deleteName;
        bool expected;
        std::vector<std::wstring> remaining;
    };
    // In order: each row works on what the previous rows left.
    const std::vector<Row> rows = {
        {"a name differing only in case deletes nothing", L"ALPHA", false, {L"Alpha", L"Beta"}},
        {"a name that does not exist", L"Gamma", false, {L"Alpha", L"Beta"}},
        {"the exact name", L"Alpha", true, {L"Beta"}},
        {"the same name again", L"Alpha", false, {L"Beta"}},
    };
    for (const Row &row : rows) {
        Case c(std::string("registry delete value: ") + row.name);
        CHECK(c, winapi::regDeleteValue(Root::CurrentUser, key, row.deleteName) == row.expected);
        winapi::RegKey read;
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
        CHECK(c, read.values.size() == row.remaining.size());
        for (const std::wstring &name : row.remaining)
            CHECK(c, findValue(read, name) != nullptr);
    }
    {
        Case c("registry delete value: in a key that does not exist");
        CHECK(c, !winapi::regDeleteValue(Root::CurrentUser, key + L"\\Missing", L"Beta"));
    }
    winapi::regDeleteKey(Root::CurrentUser, key);
}

void testRegistryKeys()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\Keys";
    winapi::regDeleteKey(Root::CurrentUser, key);
    {
        Case c("registry: creating a nested key creates its parents; deleting removes the whole tree");
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\a\\b\\c"));
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\a\\b\\c")); // already there
        CHECK(c, winapi::regSetValue(Root::CurrentUser, key + L"\\a\\b", L"v", REG_SZ, bytesOf(L"x")));
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\a\\sibling"));
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\kept"));
        // A slash belongs to the key name, as in the MIME database's "text/html".
        CHECK(c, winapi::regSetValue(Root::CurrentUser, key + L"\\kept\\text/plain", L"Extension", REG_SZ,
                                     bytesOf(L".txt")));
        winapi::RegKey read;
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key + L"\\a\\b", &read));
        CHECK(c, read.subkeys == std::vector<std::wstring>{L"c"});
        CHECK(c, winapi::regDeleteKey(Root::CurrentUser, key + L"\\a"));
        CHECK(c, !winapi::regReadKey(Root::CurrentUser, key + L"\\a", &read));
        CHECK(c, read.subkeys.empty() && read.values.empty());
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
        CHECK(c, read.subkeys == std::vector<std::wstring>{L"kept"});
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key + L"\\kept", &read));
        CHECK(c, read.subkeys == std::vector<std::wstring>{L"text/plain"});
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key + L"\\kept\\text/plain", &read));
        CHECK(c, findValue(read, L"Extension") != nullptr);
    }
    {
        Case c("registry: deleting a missing key or the root itself fails and changes nothing");
        CHECK(c, !winapi::regDeleteKey(Root::CurrentUser, key + L"\\nothing"));
        CHECK(c, !winapi::regDeleteKey(Root::CurrentUser, L""));
        CHECK(c, !winapi::regDeleteKey(Root::CurrentUser, L"\\"));
        winapi::RegKey read;
        CHECK(c, winapi::regReadKey(Root::CurrentUser, L"Software", &read));
        CHECK(c, hasSubkey(read, L"FixWardenWin32Tests"));
        CHECK(c, !winapi::regCreateKey(Root::CurrentUser, L""));
    }
    {
        Case c("registry: a key that cannot be opened reads as nothing");
        winapi::RegKey read;
        read.subkeys.push_back(L"stale");
        CHECK(c, !winapi::regReadKey(Root::CurrentUser, key + L"\\no\\such\\key", &read));
        CHECK(c, read.subkeys.empty() && read.values.empty());
    }
    {
        Case c("registry: machine keys are readable");
        winapi::RegKey read;
        CHECK(c, winapi::regReadKey(winapi::Root::LocalMachine, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                    &read));
        CHECK(c, findValue(read, L"CurrentVersion") != nullptr);
    }
    winapi::regDeleteKey(Root::CurrentUser, key);
}

// ---------------------------------------------------------------------------------------------------------
// System facts, files, shell
// ---------------------------------------------------------------------------------------------------------

bool isFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void testSystemFacts()
{
    {
        Case c("system: the system folder exists and is the system32 folder of the Windows folder");
        const std::wstring folder = winapi::systemDirectory();
        CHECK(c, endsWithCaseInsensitive(folder, L"\\system32"));
        CHECK(c, isFolder(folder));
        wchar_t windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        CHECK(c, sameCaseInsensitive(folder, std::wstring(windows) + L"\\system32"));
    }
    {
        Case c("system: memory figures are known and consistent");
        const winapi::Memory memory = winapi::memory();
        CHECK(c, memory.known);
        CHECK(c, memory.totalPhysical > 0);
        CHECK(c, memory.availablePhysical <= memory.totalPhysical);
    }
    {
        Case c("system: disk space of C: with and without the backslash, and of a drive that is not there");
        uint64_t freeBytes = 0;
        uint64_t total = 0;
        CHECK(c, winapi::diskSpace(L"C:", &freeBytes, &total));
        CHECK(c, total > 0 && freeBytes <= total);
        uint64_t freeBytes2 = 0;
        uint64_t total2 = 0;
        CHECK(c, winapi::diskSpace(L"C:\\", &freeBytes2, &total2));
        CHECK(c, total2 == total);
        // Pick a letter with no drive behind it.
        const DWORD drives = GetLogicalDrives();
        int missing = -1;
        for (int letter = 25; letter >= 3; --letter) {
            if (!(drives & (1u << letter))) {
                missing = letter;
                break;
            }
        }
        if (CHECK(c, missing >= 0)) {
            const std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + missing)) + L":";
            CHECK(c, !winapi::diskSpace(root, &freeBytes, &total));
        }
    }
    {
        Case c("system: computer and user name, and the path of this program");
        wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        GetComputerNameW(computer, &size);
        CHECK(c, !winapi::computerName().empty());
        CHECK(c, winapi::computerName() == computer);
        CHECK(c, !winapi::userName().empty());
        CHECK(c, endsWithCaseInsensitive(winapi::moduleFileName(), L"\\win32_tests.exe"));
    }
    {
        Case c("system: a 64-bit machine, and no redirection to switch for a 64-bit process");
        CHECK(c, winapi::isNative64());
        CHECK(c, winapi::redirectionAvailable());
        // Only 32-bit processes on 64-bit Windows are redirected; for this one Windows refuses the switch.
        void *previous = reinterpret_cast<void *>(1);
        CHECK(c, !winapi::disableRedirection(&previous));
        CHECK(c, previous == nullptr);
    }
}

void testFileVersions()
{
    const std::wstring system = winapi::systemDirectory();
    {
        Case c("file version: kernel32.dll has one, with major 10 whatever version Wine reports");
        uint16_t version[4] = {};
        CHECK(c, winapi::fileVersion(system + L"\\kernel32.dll", version));
        CHECK(c, version[0] == 10);
    }
    {
        Case c("file version: none for a missing file or a program without a version resource");
        uint16_t version[4] = {};
        CHECK(c, !winapi::fileVersion(system + L"\\no-such-file.dll", version));
        CHECK(c, !winapi::fileVersion(winapi::moduleFileName(), version));
    }
}

// GetFileVersionInfoW and the portable PE reader give the same answer for every library, program and
// driver of the system folder, resource or not.
void testPeReaderAgreement()
{
    const std::wstring system = winapi::systemDirectory();
    struct Row {
        std::wstring folder;
        const wchar_t *pattern;
        int minimumFiles;          // enough that the comparison means something
        int minimumWithVersion;
    };
    const Row rows[] = {
        {system, L"*.dll", 100, 100},
        {system, L"*.exe", 20, 10},
        {system + L"\\drivers", L"*.sys", 3, 1},
    };
    for (const Row &row : rows) {
        Case c("file version: the portable PE reader agrees with GetFileVersionInfoW on " + narrow(row.folder)
               + "\\" + narrow(row.pattern));
        WIN32_FIND_DATAW entry = {};
        const HANDLE find = FindFirstFileW((row.folder + L"\\" + row.pattern).c_str(), &entry);
        if (!CHECK(c, find != INVALID_HANDLE_VALUE))
            continue;
        int compared = 0;
        int withVersion = 0;
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            const std::wstring path = row.folder + L"\\" + entry.cFileName;
            uint16_t windows[4] = {};
            const bool windowsHas = winapi::fileVersion(path, windows);
            pe::StdioSource source(narrow(path));
            pe::FileVersion portable;
            const bool portableHas = source.isOpen() && pe::readFileVersion(source, &portable);
            ++compared;
            withVersion += windowsHas ? 1 : 0;
            const bool agree = windowsHas == portableHas
                && (!windowsHas || std::equal(windows, windows + 4, portable.part));
            if (!agree) {
                std::printf("  %s: Windows %s %u.%u.%u.%u, PE reader %s %u.%u.%u.%u\n",
                            narrow(entry.cFileName).c_str(), windowsHas ? "has" : "has none", windows[0],
                            windows[1], windows[2], windows[3], portableHas ? "has" : "has none",
                            portable.part[0], portable.part[1], portable.part[2], portable.part[3]);
                CHECK(c, agree);
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        std::printf("  compared %d files, %d with a version resource\n", compared, withVersion);
        CHECK(c, compared >= row.minimumFiles);
        CHECK(c, withVersion >= row.minimumWithVersion);
    }
}

// An icon made from known pixels, so the conversion can be checked pixel by pixel.
HICON makeColorIcon(int side, const std::vector<uint32_t> &bgra, const std::vector<uint8_t> &andMaskBits)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    const HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!color)
        return nullptr;
    std::memcpy(bits, bgra.data(), bgra.size() * sizeof(uint32_t));
    const HBITMAP mask = CreateBitmap(side, side, 1, 1, andMaskBits.data());
    ICONINFO icon = {};
    icon.fIcon = TRUE;
    icon.hbmColor = color;
    icon.hbmMask = mask;
    const HICON handle = CreateIconIndirect(&icon);
    DeleteObject(color);
    DeleteObject(mask);
    return handle;
}

void testIcons()
{
    const int side = 16;
    // Monochrome bitmaps have rows padded to 16 bits: 2 bytes per row at this width.
    std::vector<uint8_t> andMask(side * 2, 0x00);
    for (int row = 0; row < side / 2; ++row)
        andMask[row * 2] = 0xFF;    // left 8 pixels of the top half transparent by mask
    std::vector<uint32_t> opaqueColor(side * side);
    std::vector<uint32_t> alphaColor(side * side);
    for (int i = 0; i < side * side; ++i) {
        opaqueColor[i] = 0x00102030u + static_cast<uint32_t>(i);
        alphaColor[i] = (static_cast<uint32_t>(i % 256) << 24) | 0x00405060u;
    }
    {
        Case c("icon: the colour bitmap's own alpha is kept as straight alpha");
        const HICON icon = makeColorIcon(side, alphaColor, std::vector<uint8_t>(side * 2, 0));
        winapi::IconPixels pixels;
        CHECK(c, icon && winapi::iconToPixels(icon, &pixels));
        CHECK(c, pixels.width == side && pixels.height == side);
        CHECK(c, pixels.argb == alphaColor);
        if (icon)
            DestroyIcon(icon);
    }
    {
        Case c("icon: without alpha the mask decides which pixels are transparent");
        const HICON icon = makeColorIcon(side, opaqueColor, andMask);
        winapi::IconPixels pixels;
        CHECK(c, icon && winapi::iconToPixels(icon, &pixels));
        if (CHECK(c, pixels.argb.size() == opaqueColor.size())) {
            bool all = true;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const size_t i = static_cast<size_t>(y * side + x);
                    const bool masked = y < side / 2 && x < 8;
                    const uint32_t expected = masked ? 0u : (0xFF000000u | opaqueColor[i]);
                    all = all && pixels.argb[i] == expected;
                }
            }
            CHECK(c, all);
        }
        if (icon)
            DestroyIcon(icon);
    }
    {
        Case c("icon: a monochrome icon comes out black, white and transparent");
        std::vector<uint8_t> xorBits(side * 2, 0x00);
        for (int row = 0; row < side; ++row)
            xorBits[row * 2 + 1] = 0xFF; // right 8 pixels white
        const HICON icon = CreateIcon(GetModuleHandleW(nullptr), side, side, 1, 1, andMask.data(), xorBits.data());
        winapi::IconPixels pixels;
        CHECK(c, icon && winapi::iconToPixels(icon, &pixels));
        CHECK(c, pixels.width == side && pixels.height == side);
        if (CHECK(c, pixels.argb.size() == static_cast<size_t>(side * side))) {
            CHECK(c, pixels.argb[0] == 0u);                                   // masked
            CHECK(c, pixels.argb[static_cast<size_t>(side * (side - 1))] == 0xFF000000u);  // black
            CHECK(c, pixels.argb[static_cast<size_t>(side * side - 1)] == 0xFFFFFFFFu);    // white
        }
        if (icon)
            DestroyIcon(icon);
    }
    {
        Case c("icon: the first icon of a program, and none of a file without icons");
        winapi::IconPixels pixels;
        CHECK(c, winapi::executableIcon(winapi::systemDirectory() + L"\\notepad.exe", &pixels));
        CHECK(c, pixels.width > 0 && pixels.height > 0);
        bool visible = false;
        for (uint32_t pixel : pixels.argb)
            visible = visible || (pixel & 0xFF000000u);
        CHECK(c, visible);
        CHECK(c, !winapi::executableIcon(winapi::moduleFileName(), &pixels));
        CHECK(c, pixels.argb.empty());
        CHECK(c, !winapi::executableIcon(winapi::systemDirectory() + L"\\no-such.exe", &pixels));
        CHECK(c, !winapi::iconToPixels(nullptr, &pixels));
    }
}

void testShell()
{
    struct Row {
        const wchar_t *path;
        const wchar_t *expected;
    };
    const Row rows[] = {
        {L"C:\\Windows\\notepad.exe", L"/select,\"C:\\Windows\\notepad.exe\""},
        {L"C:\\a b\\c,d.dll", L"/select,\"C:\\a b\\c,d.dll\""},
        {L"C:\\x\\y\",/root,C:\\z", L"/select,\"C:\\x\\y,/root,C:\\z\""},
    };
    {
        Case c("shell: the path given to Explorer stays one path");
        for (const Row &row : rows)
            CHECK(c, winapi::explorerSelectParameters(row.path) == row.expected);
    }
    {
        Case c("shell: ShellExecuteW starts a program with its parameters, hidden");
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        const std::wstring marker = std::wstring(temp) + L"fixwarden shell test.txt";
        DeleteFileW(marker.c_str());
        CHECK(c, winapi::shellOpen(L"cmd.exe", L"/c echo started> \"" + marker + L"\"", SW_HIDE));
        bool appeared = false;
        // Generous: a loaded machine can take seconds to start a process under Wine.
        for (int i = 0; i < 600 && !appeared; ++i) {
            appeared = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!appeared)
                Sleep(50);
        }
        CHECK(c, appeared);
        Sleep(100);
        DeleteFileW(marker.c_str());
        CHECK(c, !winapi::shellOpen(L"no-such-program-fixwarden.exe", L"", SW_HIDE));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Version facts per Wine setting
// ---------------------------------------------------------------------------------------------------------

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

} // namespace

int main(int argc, char **argv)
{
    // Test output goes to a pipe; keep it in order with the failure lines.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3 && std::string(argv[1]) == "--version-facts") {
        testVersionFacts(argv[2]);
    } else if (argc == 3 && std::string(argv[1]) == "--program-resources") {
        testProgramResources(argv[2]);
    } else if (argc == 1) {
        winapi::regDeleteKey(winapi::Root::CurrentUser, kTestRoot);
        testRegistryRoundTrips();
        testRegistryLargeDataAndLongNames();
        testRegistryKeyShape();
        testRegistryDeleteValue();
        testRegistryKeys();
        winapi::regDeleteKey(winapi::Root::CurrentUser, kTestRoot);
        testSystemFacts();
        testFileVersions();
        testPeReaderAgreement();
        testIcons();
        testShell();
    } else {
        std::printf("usage: win32_tests.exe [--version-facts winxp|win7|win8|win81|win10 | --program-resources A.B.C.D]\n");
        ++g_failed;
    }
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
