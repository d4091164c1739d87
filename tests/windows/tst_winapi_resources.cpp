// The program's own resource file (resources/fixwarden.rc), linked into this test as into fixwarden.exe:
// its icon, version and manifest must be readable the way Windows reads them, through the Qt-free Win32
// layer and the portable PE reader. FIXWARDEN_RC_FILE_VERSION is the FILEVERSION the build read from it.

#include "platform/win32/winapi_files.h"
#include "platform/win32/winapi_shell.h"
#include "platform/win32/winapi_system.h"
#include "util/pereader.h"

#include <QtTest>

#include "windows/winapitest.h"

#include <windows.h>

class TstWinapiResources final : public QObject {
    Q_OBJECT

private slots:
    // The file version, read by Windows and by the PE reader.
    void fileVersion()
    {
        const std::wstring self = winapi::moduleFileName();
        uint16_t version[4] = {};
        QVERIFY(winapi::fileVersion(self, version));
        const QString text = QStringLiteral("%1.%2.%3.%4").arg(version[0]).arg(version[1]).arg(version[2]).arg(version[3]);
        QCOMPARE(text, QStringLiteral(FIXWARDEN_RC_FILE_VERSION));
        pe::StdioSource source(narrow(self));
        QCOMPARE(QString::fromStdString(pe::fileVersionText(source)), QStringLiteral(FIXWARDEN_RC_FILE_VERSION));
    }

    void programIcon()
    {
        winapi::IconPixels pixels;
        QVERIFY(winapi::executableIcon(winapi::moduleFileName(), &pixels));
        QVERIFY(pixels.width >= 16);
        QVERIFY(anyVisible(pixels));
    }

    // The manifest asks for administrator rights without UI access.
    void manifest()
    {
        const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
        QVERIFY(resource != nullptr);
        const HGLOBAL loaded = LoadResource(nullptr, resource);
        const DWORD size = SizeofResource(nullptr, resource);
        const char *bytes = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
        QVERIFY(bytes && size > 0);
        const QByteArray manifest(bytes, int(size));
        QVERIFY(manifest.contains("level=\"requireAdministrator\""));
        QVERIFY(manifest.contains("uiAccess=\"false\""));
        // A compatibility section would change the version Windows reports to the program, and the edition
        // detection expects what a program without one sees.
        QVERIFY(!manifest.contains("<supportedOS"));
    }
};

QTEST_GUILESS_MAIN(TstWinapiResources)
#include "tst_winapi_resources.moc"
