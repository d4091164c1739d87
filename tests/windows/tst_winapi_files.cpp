// The file side of the Qt-free Win32 layer (winapi_files), under Wine: the redirection switch, file
// versions checked against the portable PE reader over the whole system folder, what stands behind a
// path's drive, and the switch that keeps "insert a disk" boxes away.

#include "platform/win32/winapi_files.h"
#include "platform/win32/winapi_system.h"
#include "util/pereader.h"

#include <QtTest>

#include "windows/winapitest.h"
#include "windows/windrives.h"

#include <windows.h>

#include <algorithm>

class TstWinapiFiles final : public QObject {
    Q_OBJECT

private slots:
    // Only 32-bit processes on 64-bit Windows are redirected; for this 64-bit one Windows refuses the switch.
    void noRedirectionForA64BitProcess()
    {
        QVERIFY(winapi::redirectionAvailable());
        void *previous = reinterpret_cast<void *>(1);
        QVERIFY(!winapi::disableRedirection(&previous));
        QVERIFY(previous == nullptr);
    }

    // kernel32.dll has one, with major 10 whatever version Wine reports.
    void kernel32HasAVersion()
    {
        uint16_t version[4] = {};
        QVERIFY(winapi::fileVersion(winapi::systemDirectory() + L"\\kernel32.dll", version));
        QCOMPARE(uint(version[0]), 10u);
    }

    // None for a missing file or a program without a version resource (this one).
    void noVersionWithoutResource()
    {
        uint16_t version[4] = {};
        QVERIFY(!winapi::fileVersion(winapi::systemDirectory() + L"\\no-such-file.dll", version));
        QVERIFY(!winapi::fileVersion(winapi::moduleFileName(), version));
    }

    // Only a fixed disk proves a file missing; a letter that names nothing, a drive without its medium and a
    // network drive or share are told apart from it. "root" names the drive the row is about: "fixed",
    // "unused", "network" or "not ready" (made by scripts/check-windows), or none.
    void driveStates_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("below");
        QTest::addColumn<int>("expected");
        const int local = int(winapi::DriveState::Local);
        const int network = int(winapi::DriveState::Network);
        const int absent = int(winapi::DriveState::Absent);
        const int notReady = int(winapi::DriveState::NotReady);
        QTest::newRow("fixed drive") << "fixed" << "Windows\\no-such-file.dll" << local;
        QTest::newRow("fixed drive, long form") << "long fixed" << "Windows\\x.dll" << local;
        QTest::newRow("letter naming nothing") << "unused" << "Program Files\\Tool\\tool.exe" << absent;
        QTest::newRow("letter naming nothing, '/'") << "unused/" << "Tool/tool.exe" << absent;
        QTest::newRow("network drive") << "network" << "Tool\\tool.exe" << network;
        QTest::newRow("optical drive without a disc") << "not ready" << "setup.exe" << notReady;
        QTest::newRow("share") << "" << "\\\\server\\share\\tool.exe" << network;
        QTest::newRow("share, '/'") << "" << "//server/share/tool.exe" << network;
        QTest::newRow("share, long form") << "" << "\\\\?\\UNC\\server\\share\\tool.exe" << network;
        QTest::newRow("relative") << "" << "tool.exe" << local;
        QTest::newRow("device") << "" << "\\\\.\\NUL" << local;
    }

    void driveStates()
    {
        QFETCH(QString, root);
        QFETCH(QString, below);
        QFETCH(int, expected);
        std::wstring drive;
        if (root == QLatin1String("fixed")) {
            drive = L"C:\\";
        } else if (root == QLatin1String("long fixed")) {
            drive = L"\\\\?\\C:\\";
        } else if (root.startsWith(QLatin1String("unused"))) {
            drive = unusedDrive();
            QVERIFY(!drive.empty());
            if (root.endsWith(QLatin1Char('/')))
                drive.back() = L'/';
        } else if (!root.isEmpty()) {
            drive = root == QLatin1String("network") ? driveOfType(DRIVE_REMOTE, true)
                                                     : driveOfType(DRIVE_CDROM, false);
            if (drive.empty()) {
                const QString why =
                    QStringLiteral("Wine has no %1 drive here (scripts/check-windows maps one)").arg(root);
                if (qEnvironmentVariableIsSet("FIXWARDEN_WINE_DRIVES"))
                    QFAIL(qPrintable(why));
                QSKIP(qPrintable(why));
            }
        }
        const std::wstring path = drive + below.toStdWString();
        QCOMPARE(int(winapi::driveState(path)), expected);
    }

    // The boxes are off on this thread while the switch lives, and the thread's own mode comes back after.
    void quietDriveErrorsOnThisThread()
    {
        const DWORD before = GetThreadErrorMode();
        QVERIFY(!(before & SEM_FAILCRITICALERRORS));
        {
            winapi::QuietDriveErrors quiet;
            QVERIFY(GetThreadErrorMode() & SEM_FAILCRITICALERRORS);
            {
                winapi::QuietDriveErrors nested;
                QVERIFY(GetThreadErrorMode() & SEM_FAILCRITICALERRORS);
            }
            QVERIFY(GetThreadErrorMode() & SEM_FAILCRITICALERRORS);
        }
        QCOMPARE(GetThreadErrorMode(), before);
        // Asking about a drive without its medium leaves it as it was, too.
        const std::wstring notReady = driveOfType(DRIVE_CDROM, false);
        if (!notReady.empty())
            QCOMPARE(int(winapi::driveState(notReady + L"x.exe")), int(winapi::DriveState::NotReady));
        QCOMPARE(GetThreadErrorMode(), before);
    }

    // GetFileVersionInfoW and the portable PE reader give the same answer for every library, program and
    // driver of the system folder, resource or not.
    void peReaderAgrees_data()
    {
        QTest::addColumn<QString>("subfolder");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("minimumFiles");          // enough that the comparison means something
        QTest::addColumn<int>("minimumWithVersion");
        QTest::newRow("system32\\*.dll") << QString() << QStringLiteral("*.dll") << 100 << 100;
        QTest::newRow("system32\\*.exe") << QString() << QStringLiteral("*.exe") << 20 << 10;
        QTest::newRow("system32\\drivers\\*.sys") << QStringLiteral("\\drivers") << QStringLiteral("*.sys") << 3 << 1;
    }

    void peReaderAgrees()
    {
        QFETCH(QString, subfolder);
        QFETCH(QString, pattern);
        QFETCH(int, minimumFiles);
        QFETCH(int, minimumWithVersion);
        const std::wstring folder = winapi::systemDirectory() + subfolder.toStdWString();
        WIN32_FIND_DATAW entry = {};
        const HANDLE find = FindFirstFileW((folder + L"\\" + pattern.toStdWString()).c_str(), &entry);
        QVERIFY(find != INVALID_HANDLE_VALUE);
        int compared = 0;
        int withVersion = 0;
        QStringList disagreements;
        do {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            const std::wstring path = folder + L"\\" + entry.cFileName;
            uint16_t windows[4] = {};
            const bool windowsHas = winapi::fileVersion(path, windows);
            pe::StdioSource source(narrow(path));
            pe::FileVersion portable;
            const bool portableHas = source.isOpen() && pe::readFileVersion(source, &portable);
            ++compared;
            withVersion += windowsHas ? 1 : 0;
            const bool agree =
                windowsHas == portableHas && (!windowsHas || std::equal(windows, windows + 4, portable.part));
            if (!agree) {
                disagreements.append(QString::asprintf(
                    "%s: Windows %s %u.%u.%u.%u, PE reader %s %u.%u.%u.%u",
                    qPrintable(QString::fromWCharArray(entry.cFileName)), windowsHas ? "has" : "has none",
                    windows[0], windows[1], windows[2], windows[3], portableHas ? "has" : "has none",
                    portable.part[0], portable.part[1], portable.part[2], portable.part[3]));
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        qInfo("compared %d files, %d with a version resource", compared, withVersion);
        QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(QLatin1Char('\n'))));
        QVERIFY(compared >= minimumFiles);
        QVERIFY(withVersion >= minimumWithVersion);
    }
};

QTEST_GUILESS_MAIN(TstWinapiFiles)
#include "tst_winapi_files.moc"
