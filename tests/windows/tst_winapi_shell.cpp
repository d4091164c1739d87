// The shell side of the Qt-free Win32 layer (winapi_shell), under Wine: Explorer's parameters, starting a
// program through the shell, and icons turned into pixels, checked pixel by pixel against icons made from
// known bitmaps.

#include "platform/win32/winapi_shell.h"
#include "platform/win32/winapi_system.h"

#include <QtTest>

#include "windows/winapitest.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr int kSide = 16;

// An icon made from known pixels, so the conversion can be checked pixel by pixel.
HICON makeColorIcon(const std::vector<uint32_t> &bgra, const std::vector<uint8_t> &andMaskBits)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kSide;
    info.bmiHeader.biHeight = -kSide;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    const HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!color)
        return nullptr;
    std::memcpy(bits, bgra.data(), bgra.size() * sizeof(uint32_t));
    const HBITMAP mask = CreateBitmap(kSide, kSide, 1, 1, andMaskBits.data());
    ICONINFO icon = {};
    icon.fIcon = TRUE;
    icon.hbmColor = color;
    icon.hbmMask = mask;
    const HICON handle = CreateIconIndirect(&icon);
    DeleteObject(color);
    DeleteObject(mask);
    return handle;
}

// Monochrome bitmaps have rows padded to 16 bits: 2 bytes per row at this width. The left 8 pixels of the
// top half are transparent by this mask.
std::vector<uint8_t> topLeftMask()
{
    std::vector<uint8_t> mask(kSide * 2, 0x00);
    for (int row = 0; row < kSide / 2; ++row)
        mask[row * 2] = 0xFF;
    return mask;
}

// Destroys the icon when the test function returns, whichever check ends it.
struct IconHandle {
    HICON handle;
    ~IconHandle()
    {
        if (handle)
            DestroyIcon(handle);
    }
};

} // namespace

class TstWinapiShell final : public QObject {
    Q_OBJECT

private slots:
    // The path given to Explorer stays one path.
    void explorerSelectParameters_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("C:\\Windows\\notepad.exe")
                               << QStringLiteral("/select,\"C:\\Windows\\notepad.exe\"");
        QTest::newRow("blank and comma") << QStringLiteral("C:\\a b\\c,d.dll")
                                         << QStringLiteral("/select,\"C:\\a b\\c,d.dll\"");
        QTest::newRow("a quote that would end the path") << QStringLiteral("C:\\x\\y\",/root,C:\\z")
                                                         << QStringLiteral("/select,\"C:\\x\\y,/root,C:\\z\"");
    }

    void explorerSelectParameters()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdWString(winapi::explorerSelectParameters(path.toStdWString())), expected);
    }

    // ShellExecuteW starts a program with its parameters, hidden.
    void shellOpenStartsAProgram()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        const std::wstring marker = std::wstring(temp) + L"fixwarden shell test.txt";
        DeleteFileW(marker.c_str());
        QVERIFY(winapi::shellOpen(L"cmd.exe", L"/c echo started> \"" + marker + L"\"", SW_HIDE));
        bool appeared = false;
        // Generous: a loaded machine can take seconds to start a process under Wine.
        for (int i = 0; i < 600 && !appeared; ++i) {
            appeared = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!appeared)
                Sleep(50);
        }
        Sleep(100);
        DeleteFileW(marker.c_str());
        QVERIFY(appeared);
        QVERIFY(!winapi::shellOpen(L"no-such-program-fixwarden.exe", L"", SW_HIDE));
    }

    // The colour bitmap's own alpha is kept as straight alpha.
    void iconAlphaIsKept()
    {
        std::vector<uint32_t> alphaColor(kSide * kSide);
        for (int i = 0; i < kSide * kSide; ++i)
            alphaColor[i] = (static_cast<uint32_t>(i % 256) << 24) | 0x00405060u;
        const IconHandle icon{makeColorIcon(alphaColor, std::vector<uint8_t>(kSide * 2, 0))};
        QVERIFY(icon.handle);
        winapi::IconPixels pixels;
        QVERIFY(winapi::iconToPixels(icon.handle, &pixels));
        QCOMPARE(pixels.width, kSide);
        QCOMPARE(pixels.height, kSide);
        QVERIFY(pixels.argb == alphaColor);
    }

    // Without alpha the mask decides which pixels are transparent.
    void iconMaskWithoutAlpha()
    {
        std::vector<uint32_t> opaqueColor(kSide * kSide);
        for (int i = 0; i < kSide * kSide; ++i)
            opaqueColor[i] = 0x00102030u + static_cast<uint32_t>(i);
        const IconHandle icon{makeColorIcon(opaqueColor, topLeftMask())};
        QVERIFY(icon.handle);
        winapi::IconPixels pixels;
        QVERIFY(winapi::iconToPixels(icon.handle, &pixels));
        QCOMPARE(pixels.argb.size(), opaqueColor.size());
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const size_t i = static_cast<size_t>(y * kSide + x);
                const bool masked = y < kSide / 2 && x < 8;
                const uint32_t expected = masked ? 0u : (0xFF000000u | opaqueColor[i]);
                QVERIFY2(pixels.argb[i] == expected, qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    // A monochrome icon comes out black, white and transparent.
    void monochromeIcon()
    {
        std::vector<uint8_t> xorBits(kSide * 2, 0x00);
        for (int row = 0; row < kSide; ++row)
            xorBits[row * 2 + 1] = 0xFF; // right 8 pixels white
        const std::vector<uint8_t> andMask = topLeftMask();
        const IconHandle icon{
            CreateIcon(GetModuleHandleW(nullptr), kSide, kSide, 1, 1, andMask.data(), xorBits.data())};
        QVERIFY(icon.handle);
        winapi::IconPixels pixels;
        QVERIFY(winapi::iconToPixels(icon.handle, &pixels));
        QCOMPARE(pixels.width, kSide);
        QCOMPARE(pixels.height, kSide);
        QCOMPARE(pixels.argb.size(), static_cast<size_t>(kSide * kSide));
        QCOMPARE(pixels.argb[0], 0u);                                                        // masked
        QCOMPARE(pixels.argb[static_cast<size_t>(kSide * (kSide - 1))], 0xFF000000u);      // black
        QCOMPARE(pixels.argb[static_cast<size_t>(kSide * kSide - 1)], 0xFFFFFFFFu);        // white
    }

    // The first icon of a program, and none of a file without icons (this one) or of no file.
    void executableIcon()
    {
        winapi::IconPixels pixels;
        QVERIFY(winapi::executableIcon(winapi::systemDirectory() + L"\\notepad.exe", &pixels));
        QVERIFY(pixels.width > 0 && pixels.height > 0);
        QVERIFY(anyVisible(pixels));
        QVERIFY(!winapi::executableIcon(winapi::moduleFileName(), &pixels));
        QVERIFY(pixels.argb.empty());
        QVERIFY(!winapi::executableIcon(winapi::systemDirectory() + L"\\no-such.exe", &pixels));
        QVERIFY(!winapi::iconToPixels(nullptr, &pixels));
    }
};

QTEST_GUILESS_MAIN(TstWinapiShell)
#include "tst_winapi_shell.moc"
