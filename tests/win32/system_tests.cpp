// System facts, file versions (against the portable PE reader), icons and the shell, under Wine.

#include "util/pereader.h"
#include "platform/win32/winapi_files.h"
#include "platform/win32/winapi_shell.h"
#include "platform/win32/winapi_system.h"
#include "win32test.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace win32test {
namespace {

// A missing path gives INVALID_FILE_ATTRIBUTES, which has every bit set, so it must be excluded
// first or the directory bit would look set.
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
        // The comparison ignores case, so "C:\windows\system32" matches "C:\Windows\System32".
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
        // Only the totals of the two spellings are compared; the second free figure is not
        // checked.
        CHECK(c, total2 == total);
        // Pick a letter with no drive behind it.
        const DWORD drives = GetLogicalDrives();
        int missing = -1;
        // Scans from bit 25 (Z) down to bit 3 (D), so A to C are never picked and the highest
        // unused letter wins. For example, with C, D and Z mapped, bit 25 is set and bit 24 is
        // clear, so missing becomes 24.
        for (int letter = 25; letter >= 3; --letter) {
            if (!(drives & (1u << letter))) {
                missing = letter;
                break;
            }
        }
        // CHECK returns its condition, so the probe of a missing drive runs only when a free
        // letter was found.
        if (CHECK(c, missing >= 0)) {
            // Turns the bit index into a root: 24 gives L'A' + 24 = 'Y' and the root "Y:".
            const std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + missing)) + L":";
            CHECK(c, !winapi::diskSpace(root, &freeBytes, &total));
        }
    }
    {
        Case c("system: computer and user name, and the path of this program");
        wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
        // The buffer and size leave room for the terminating NUL.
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
        // The test program itself is expected to carry no version resource in this build.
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
        // When the search fails, the case fails and the row is skipped; there is no handle to
        // close.
        if (!CHECK(c, find != INVALID_HANDLE_VALUE))
            continue;
        int compared = 0;
        int withVersion = 0;
        do {
            // In a do-while loop, continue jumps to the FindNextFileW condition, so matching
            // directories are skipped without being counted and the search still advances.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            const std::wstring path = row.folder + L"\\" + entry.cFileName;
            uint16_t windows[4] = {};
            const bool windowsHas = winapi::fileVersion(path, windows);
            pe::StdioSource source(narrow(path));
            pe::FileVersion portable;
            // readFileVersion is not called when the file cannot be opened, and portableHas is
            // then false.
            const bool portableHas = source.isOpen() && pe::readFileVersion(source, &portable);
            ++compared;
            withVersion += windowsHas ? 1 : 0;
            // The two readings agree when neither has a version, or when both have one and all
            // four parts are equal. When neither has one, the parts are not compared.
            const bool agree = windowsHas == portableHas
                && (!windowsHas || std::equal(windows, windows + 4, portable.part));
            // Both readings are printed before the failure is recorded, so every disagreeing file
            // shows up, not only the first.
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
        // The minimums keep a comparison that found few or no files from passing.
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
    // A negative height makes the DIB top-down, so bgra[0] is the top-left pixel and index y *
    // side + x matches the checks in testIcons.
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    const HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!color)
        return nullptr;
    // The copy takes bgra.size() entries into a side by side, 32-bit surface, so the caller passes
    // exactly side * side pixels.
    std::memcpy(bits, bgra.data(), bgra.size() * sizeof(uint32_t));
    const HBITMAP mask = CreateBitmap(side, side, 1, 1, andMaskBits.data());
    ICONINFO icon = {};
    icon.fIcon = TRUE;
    icon.hbmColor = color;
    icon.hbmMask = mask;
    const HICON handle = CreateIconIndirect(&icon);
    // The icon keeps its own copies of the bitmaps, so both are deleted here and the caller
    // destroys only the icon.
    DeleteObject(color);
    DeleteObject(mask);
    return handle;
}

void testIcons()
{
    const int side = 16;
    // Monochrome bitmaps have rows padded to 16 bits: 2 bytes per row at this width.
    std::vector<uint8_t> andMask(side * 2, 0x00);
    // At width 16, byte row * 2 covers x 0 to 7 and byte row * 2 + 1 covers x 8 to 15. Rows 0 to 7
    // get 0xFF in their first byte, so only the pixels with y < 8 and x < 8 are masked.
    for (int row = 0; row < side / 2; ++row)
        andMask[row * 2] = 0xFF;    // left 8 pixels of the top half transparent by mask
    std::vector<uint32_t> opaqueColor(side * side);
    std::vector<uint32_t> alphaColor(side * side);
    for (int i = 0; i < side * side; ++i) {
        // The top byte is zero, so the pixels carry no alpha; the low bytes differ per pixel, for
        // example i = 5 gives 0x00102035.
        opaqueColor[i] = 0x00102030u + static_cast<uint32_t>(i);
        // The alpha runs from 0 to 255 over the 256 pixels; i = 128 gives 0x80405060.
        alphaColor[i] = (static_cast<uint32_t>(i % 256) << 24) | 0x00405060u;
    }
    {
        Case c("icon: the colour bitmap's own alpha is kept as straight alpha");
        // An all-zero mask hides nothing, so the output must equal the input exactly, with the
        // colour not premultiplied by its alpha.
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
                    // Masked pixels become 0, and the others gain alpha 0xFF. For example, i = 20
                    // (y 1, x 4) is masked and gives 0, while i = 200 (y 12, x 8) gives 0xFF000000
                    // | 0x001020F8.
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
        // The second byte of every row sets x 8 to 15 in the XOR bits, which in a monochrome icon
        // means white.
        for (int row = 0; row < side; ++row)
            xorBits[row * 2 + 1] = 0xFF; // right 8 pixels white
        const HICON icon = CreateIcon(GetModuleHandleW(nullptr), side, side, 1, 1, andMask.data(), xorBits.data());
        winapi::IconPixels pixels;
        CHECK(c, icon && winapi::iconToPixels(icon, &pixels));
        CHECK(c, pixels.width == side && pixels.height == side);
        if (CHECK(c, pixels.argb.size() == static_cast<size_t>(side * side))) {
            // Index 240 is x 0 of the bottom row: unmasked, with XOR bit 0, so opaque black. Index
            // 255 is x 15 of the bottom row, with XOR bit 1, so opaque white.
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
        // The failed call must leave the pixels empty, even though the notepad icon was read into
        // the same object just before.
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
        // The marker name contains a space, which is why it is quoted in the cmd line.
        const std::wstring marker = std::wstring(temp) + L"fixwarden shell test.txt";
        // Deleting first keeps a file left from an earlier run from satisfying the wait.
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
        // A program that does not exist must make shellOpen return false.
        CHECK(c, !winapi::shellOpen(L"no-such-program-fixwarden.exe", L"", SW_HIDE));
    }
}

} // namespace

// Each group's cases add to the shared pass and fail counters as they end, so the order here is
// only the order of the output.
void runSystemTests()
{
    testSystemFacts();
    testFileVersions();
    testPeReaderAgreement();
    testIcons();
    testShell();
}

} // namespace win32test
