// The facts of the running Windows through the Qt-free Win32 layer (winapi_system), under Wine: the system
// folder, memory, disk space, names, and the raw version facts under each Windows version Wine is set to
// report. Built with the program's resource file linked in, so the version facts are exactly what the
// program sees under its own manifest.

#include "platform/win32/winapi_files.h"
#include "platform/win32/winapi_system.h"

#include <QtTest>

#include <algorithm>

#include "windows/testservice.h"
#include "windows/winapitest.h"
#include "windows/windrives.h"

#include <windows.h>

namespace {

bool isFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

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

class TstWinapiSystem final : public QObject {
    Q_OBJECT

private slots:
    // The system folder exists and is the system32 folder of the Windows folder.
    void systemFolder()
    {
        const std::wstring folder = winapi::systemDirectory();
        QVERIFY2(endsWithCaseInsensitive(folder, L"\\system32"), qPrintable(QString::fromStdWString(folder)));
        QVERIFY(isFolder(folder));
        wchar_t windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        QVERIFY(sameCaseInsensitive(folder, std::wstring(windows) + L"\\system32"));
    }

    void memoryFiguresAreConsistent()
    {
        const winapi::Memory memory = winapi::memory();
        QVERIFY(memory.known);
        QVERIFY(memory.totalPhysical > 0);
        QVERIFY(memory.availablePhysical <= memory.totalPhysical);
    }

    // Disk space of C: with and without the backslash, and of a drive that is not there.
    void diskSpace()
    {
        uint64_t freeBytes = 0;
        uint64_t total = 0;
        QVERIFY(winapi::diskSpace(L"C:", &freeBytes, &total));
        QVERIFY(total > 0 && freeBytes <= total);
        uint64_t freeBytes2 = 0;
        uint64_t total2 = 0;
        QVERIFY(winapi::diskSpace(L"C:\\", &freeBytes2, &total2));
        QCOMPARE(total2, total);
        // A letter with no drive behind it, in the short form "X:".
        std::wstring root = unusedDrive();
        QVERIFY(!root.empty());
        root.pop_back();
        QVERIFY(!winapi::diskSpace(root, &freeBytes, &total));
    }

    // Computer and user name, and the path of this program.
    void namesAndProgramPath()
    {
        wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        GetComputerNameW(computer, &size);
        QVERIFY(!winapi::computerName().empty());
        QCOMPARE(QString::fromStdWString(winapi::computerName()), QString::fromWCharArray(computer));
        QVERIFY(!winapi::userName().empty());
        QVERIFY2(endsWithCaseInsensitive(winapi::moduleFileName(), L"\\tst_winapi_system.exe"),
                 qPrintable(QString::fromStdWString(winapi::moduleFileName())));
    }

    void nativeMachineIs64Bit() { QVERIFY(winapi::isNative64()); }

    // A service's state as the service manager tells it, through its life: absent, installed and stopped,
    // running, stopped again, removed.
    void serviceStates()
    {
        const std::wstring name = L"fixwarden-test-" + std::to_wstring(GetCurrentProcessId());
        std::wstring program = QStringLiteral(FIXWARDEN_TEST_SERVICE).toStdWString();
        std::replace(program.begin(), program.end(), L'/', L'\\');
        QCOMPARE(winapi::serviceState(name), winapi::ServiceState::Absent);
        {
            TestService service(name, program);
            QVERIFY2(service.isInstalled(), qPrintable(QStringLiteral("CreateService: error %1").arg(service.error())));
            QCOMPARE(winapi::serviceState(name), winapi::ServiceState::Stopped);
            QVERIFY(service.start());
            QCOMPARE(winapi::serviceState(name), winapi::ServiceState::Active);
            QVERIFY(service.stop());
            QCOMPARE(winapi::serviceState(name), winapi::ServiceState::Stopped);
        }
        // A deleted service goes once its process has ended and the last handle to it is closed, which
        // the service manager does in its own time.
        QTRY_COMPARE_WITH_TIMEOUT(winapi::serviceState(name), winapi::ServiceState::Absent, 10000);
    }

    // The raw version facts with Wine set to report the version named in FIXWARDEN_WINE_VERSION (winxp,
    // win7, win8, win81, win10). Wine reads its setting when a process starts, so scripts/check-windows
    // sets HKCU\Software\Wine\Version and runs this function in a new process for each.
    void versionFactsUnderReportedVersion()
    {
        const QByteArray setting = qgetenv("FIXWARDEN_WINE_VERSION");
        if (setting.isEmpty())
            QSKIP("FIXWARDEN_WINE_VERSION names no reported version");
        const Facts *expected = nullptr;
        for (const Facts &facts : kFacts) {
            if (setting == facts.setting)
                expected = &facts;
        }
        QVERIFY2(expected != nullptr, setting.constData());
        winapi::OsVersion version;
        QVERIFY(winapi::osVersion(&version));
        const uint32_t edition =
            winapi::productInfo(version.major, version.minor, version.servicePackMajor, version.servicePackMinor);
        qInfo("reported %u.%u.%u sp %u.%u suite 0x%x type %u csd \"%s\" edition 0x%x", version.major,
              version.minor, version.build, unsigned(version.servicePackMajor), unsigned(version.servicePackMinor),
              unsigned(version.suiteMask), unsigned(version.productType),
              qPrintable(QString::fromStdWString(version.csdVersion)), edition);
        QCOMPARE(version.major, expected->major);
        QCOMPARE(version.minor, expected->minor);
        QCOMPARE(version.build, expected->build);
        QCOMPARE(uint(version.platformId), uint(VER_PLATFORM_WIN32_NT));
        QCOMPARE(uint(version.servicePackMajor), uint(expected->spMajor));
        QCOMPARE(uint(version.servicePackMinor), 0u);
        QCOMPARE(QString::fromStdWString(version.csdVersion), QString::fromWCharArray(expected->csd));
        QCOMPARE(uint(version.productType), uint(expected->productType));
        // Terminal services in single-user mode, as every desktop Windows reports it.
        QCOMPARE(uint(version.suiteMask), uint(VER_SUITE_SINGLEUSERTS));
        QCOMPARE(edition, expected->edition);

        // The exact test answers for the reported major.minor and for nothing around it.
        const uint32_t probes[][2] = {{5, 1}, {5, 2}, {6, 0}, {6, 1}, {6, 2}, {6, 3}, {10, 0}};
        for (const auto &probe : probes) {
            const bool want = probe[0] == expected->exactMajor && probe[1] == expected->exactMinor;
            QVERIFY2(winapi::isExactVersion(probe[0], probe[1]) == want,
                     qPrintable(QStringLiteral("exact test %1.%2 answered %3").arg(probe[0]).arg(probe[1]).arg(!want)));
        }
        // No Wine setting is a Server 2003 R2.
        QVERIFY(!winapi::isServerR2());
        // Wine's kernel32.dll carries one file version whatever it reports.
        uint16_t kernel32[4] = {};
        QVERIFY(winapi::fileVersion(winapi::systemDirectory() + L"\\kernel32.dll", kernel32));
        QCOMPARE(uint(kernel32[0]), 10u);
    }
};

QTEST_GUILESS_MAIN(TstWinapiSystem)
#include "tst_winapi_system.moc"
