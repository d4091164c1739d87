// The platform layer of the running Windows through its Qt face, under Wine: what the program reads and
// writes through platform::current() is checked against the Win32 API called directly, so the adapter is
// never its own witness. Registry round trips in both directions, the system facts (once per Windows version
// Wine is set to report, see systemFactsUnderReportedVersion), files, folder walks, the shell and icons.

#include "core/engine.h"
#include "core/global.h"
#include "platform/platform.h"
#include "platform/registrydata.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "windows/rawregistry.h"
#include "windows/windrives.h"

#include <windows.h>

using platform::RegRoot;

namespace {

// Keys of this test only, below HKCU and HKLM\SOFTWARE.
QString ownKey()
{
    return QStringLiteral("Software\\FixWarden tests\\platform-%1")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

const wchar_t *w(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

QByteArray utf16z(const QString &text)
{
    QByteArray bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes.append(2, '\0');
}

QByteArray multiString(const QStringList &parts)
{
    QByteArray bytes;
    for (const QString &part : parts)
        bytes += utf16z(part);
    return bytes.append(2, '\0');
}

QString windowsText(UINT (WINAPI *call)(LPWSTR, UINT))
{
    wchar_t buffer[MAX_PATH] = {};
    const UINT n = call(buffer, MAX_PATH);
    return QString::fromWCharArray(buffer, int(n));
}

// The major file version of the system's kernel32.dll, from its version resource.
int kernel32Major()
{
    const QString path = windowsText(GetSystemDirectoryW) + QStringLiteral("\\kernel32.dll");
    DWORD ignored = 0;
    QByteArray block(int(GetFileVersionInfoSizeW(w(path), &ignored)), '\0');
    VS_FIXEDFILEINFO *info = nullptr;
    UINT size = 0;
    if (block.isEmpty() || !GetFileVersionInfoW(w(path), 0, DWORD(block.size()), block.data())
        || !VerQueryValueW(block.constData(), L"\\", reinterpret_cast<void **>(&info), &size) || !info)
        return 0;
    return int(HIWORD(info->dwFileVersionMS));
}

using platform::findValue;

// A drive of the given type, "X:\\"; empty when Windows shows none.
QString driveOfTypeText(UINT type, bool ready)
{
    return QString::fromStdWString(driveOfType(type, ready));
}

// The file that stands in for one made when an archive is unpacked: written now, its write, access and
// creation times then set back a year as an unpacker sets them from the archive.
bool writeUnpacked(const QString &path, bool creationToo)
{
    HANDLE h = CreateFileW(w(QDir::toNativeSeparators(path)), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const QDateTime yearAgo = QDateTime::currentDateTimeUtc().addDays(-365);
    const quint64 ticks = quint64(yearAgo.toMSecsSinceEpoch() + Q_INT64_C(11644473600000)) * 10000;
    FILETIME old;
    old.dwLowDateTime = DWORD(ticks);
    old.dwHighDateTime = DWORD(ticks >> 32);
    const bool ok = WriteFile(h, "payload", 7, &written, nullptr) && FlushFileBuffers(h)
        && SetFileTime(h, creationToo ? &old : nullptr, &old, &old);
    CloseHandle(h);
    return ok;
}

} // namespace

class TstWinPlatform final : public QObject {
    Q_OBJECT

private:
    QStringList m_keys[2];   // written below HKCU, HKLM

    QString makeKey(RegRoot root)
    {
        const QString key = ownKey();
        m_keys[root == RegRoot::LocalMachine].append(key);
        return key;
    }

private slots:
    void cleanup()
    {
        for (const QString &key : m_keys[0])
            rawDeleteTree(HKEY_CURRENT_USER, key, KEY_WOW64_64KEY);
        for (const QString &key : m_keys[1])
            rawDeleteTree(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY);
        m_keys[0].clear();
        m_keys[1].clear();
    }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QByteArray>("data");
        const QString accents = QStringLiteral("Grüße, € and 日本");
        QTest::newRow("string") << QStringLiteral("Path") << quint32(platform::RegSz) << utf16z(accents);
        QTest::newRow("expandable") << QStringLiteral("Cmd") << quint32(platform::RegExpandSz)
                                    << utf16z(QStringLiteral("%SystemRoot%\\system32\\notepad.exe"));
        QTest::newRow("multi") << QStringLiteral("List") << quint32(platform::RegMultiSz)
                               << multiString({QStringLiteral("one"), accents, QStringLiteral("three")});
        QByteArray dword(4, '\0');
        qToLittleEndian<quint32>(0xdeadbeef, dword.data());
        QTest::newRow("dword") << QStringLiteral("Number") << quint32(platform::RegDword) << dword;
        QByteArray qword(8, '\0');
        qToLittleEndian<quint64>(Q_UINT64_C(0x0123456789abcdef), qword.data());
        QTest::newRow("qword") << QStringLiteral("Wide") << quint32(platform::RegQword) << qword;
        QTest::newRow("binary with zeros") << QStringLiteral("Blob") << quint32(platform::RegBinary)
                                           << QByteArray("\x00\x01\x00\xff\x00", 5);
        QTest::newRow("empty none") << QStringLiteral("Nothing") << quint32(platform::RegNone) << QByteArray();
        QTest::newRow("default value") << QString() << quint32(platform::RegSz) << utf16z(QStringLiteral("dflt"));
        QTest::newRow("name with spaces and accents") << QStringLiteral("Ünïcode name \\ with backslash")
                                                      << quint32(platform::RegSz) << utf16z(QStringLiteral("v"));
    }

    // Written by the program, read by Windows; written by Windows, read by the program: the same type and
    // the same bytes both ways.
    void valuesRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(quint32, type);
        QFETCH(QByteArray, data);
        platform::Registry &registry = platform::registry();
        const QString key = makeKey(RegRoot::CurrentUser) + QStringLiteral("\\Deeper\\Still");

        QVERIFY(registry.setValue(RegRoot::CurrentUser, key, name, type, data));
        const RawValue written = rawValue(HKEY_CURRENT_USER, key, name, KEY_WOW64_64KEY);
        QVERIFY(written.present);
        QCOMPARE(quint32(written.type), type);
        QCOMPARE(written.data, data);

        HKEY handle = nullptr;
        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, w(key), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &handle),
                 LONG(ERROR_SUCCESS));
        const QString otherName = name + QStringLiteral(" (by Windows)");
        QCOMPARE(RegSetValueExW(handle, w(otherName), 0, type, reinterpret_cast<const BYTE *>(data.constData()),
                                DWORD(data.size())),
                 LONG(ERROR_SUCCESS));
        RegCloseKey(handle);

        platform::RegKeyData read;
        QVERIFY(registry.readKey(RegRoot::CurrentUser, key, &read));
        QVERIFY(read.incomplete.isEmpty());
        for (const QString &valueName : {name, otherName}) {
            const platform::RegValue *value = findValue(read, valueName);
            QVERIFY2(value, qPrintable(valueName));
            QCOMPARE(value->type, type);
            QCOMPARE(value->data, data);
        }
        if (type == platform::RegSz || type == platform::RegExpandSz)
            QCOMPARE(platform::regDataToString(findValue(read, otherName)->data), platform::regDataToString(data));
        if (type == platform::RegMultiSz)
            QCOMPARE(platform::regDataToStringList(findValue(read, otherName)->data).size(), 3);

        QVERIFY(registry.deleteValue(RegRoot::CurrentUser, key, otherName));
        QVERIFY(!rawValue(HKEY_CURRENT_USER, key, otherName, KEY_WOW64_64KEY).present);
        QVERIFY(rawValue(HKEY_CURRENT_USER, key, name, KEY_WOW64_64KEY).present);
    }

    // Keys are made with their parents, listed, and deleted whole; what is not there says so.
    void keysAndFailures()
    {
        platform::Registry &registry = platform::registry();
        const QString key = makeKey(RegRoot::CurrentUser);
        QVERIFY(registry.createKey(RegRoot::CurrentUser, key + QStringLiteral("\\A\\B")));
        QVERIFY(registry.setDword(RegRoot::CurrentUser, key + QStringLiteral("\\A\\B"), QStringLiteral("n"), 7));
        QVERIFY(registry.createKey(RegRoot::CurrentUser, key + QStringLiteral("\\C")));
        QVERIFY(rawKeyExists(HKEY_CURRENT_USER, key + QStringLiteral("\\A\\B"), KEY_WOW64_64KEY));

        platform::RegKeyData read;
        QVERIFY(registry.readKey(RegRoot::CurrentUser, key, &read));
        QStringList subkeys = read.subkeys;
        subkeys.sort();
        QCOMPARE(subkeys, (QStringList{QStringLiteral("A"), QStringLiteral("C")}));

        QString reason;
        QVERIFY(registry.deleteKey(RegRoot::CurrentUser, key + QStringLiteral("\\A"), &reason));
        QVERIFY(!rawKeyExists(HKEY_CURRENT_USER, key + QStringLiteral("\\A"), KEY_WOW64_64KEY));
        QVERIFY(rawKeyExists(HKEY_CURRENT_USER, key + QStringLiteral("\\C"), KEY_WOW64_64KEY));

        reason.clear();
        QVERIFY(!registry.deleteKey(RegRoot::CurrentUser, key + QStringLiteral("\\A"), &reason));
        QVERIFY(!reason.isEmpty());
        reason.clear();
        QVERIFY(!registry.deleteValue(RegRoot::CurrentUser, key, QStringLiteral("absent"), &reason));
        QVERIFY(!reason.isEmpty());

        read.subkeys = QStringList{QStringLiteral("stale")};
        QVERIFY(!registry.readKey(RegRoot::CurrentUser, key + QStringLiteral("\\A"), &read));
        QVERIFY(read.subkeys.isEmpty() && read.values.isEmpty());
        QVERIFY(registry.commit());
    }

    // The program always works on the 64-bit view of HKLM\SOFTWARE, the one Windows' own 64-bit programs see.
    void machineKeysUseTheNativeView()
    {
        platform::Registry &registry = platform::registry();
        const QString key = makeKey(RegRoot::LocalMachine);
        QVERIFY(registry.setString(RegRoot::LocalMachine, key, QStringLiteral("where"), QStringLiteral("64")));
        const RawValue written = rawValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("where"), KEY_WOW64_64KEY);
        QVERIFY(written.present);
        QCOMPARE(written.data, utf16z(QStringLiteral("64")));
        QVERIFY(!rawKeyExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY));
    }

    // The facts of the running Windows as the program gets them, against Windows' own answers. scripts/
    // check-windows runs this once for each version it sets Wine to report, naming it in
    // FIXWARDEN_WINE_VERSION; the edition detection must then pick that version's check lists.
    void systemFactsUnderReportedVersion()
    {
        platform::SystemInfo &system = platform::current().system();
        platform::VersionFacts facts;
        QVERIFY(system.version(&facts));
        OSVERSIONINFOEXW raw = {};
        raw.dwOSVersionInfoSize = sizeof raw;
        QVERIFY(GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&raw)));
        QCOMPARE(facts.major, quint32(raw.dwMajorVersion));
        QCOMPARE(facts.minor, quint32(raw.dwMinorVersion));
        QCOMPARE(facts.build, quint32(raw.dwBuildNumber));
        QCOMPARE(facts.servicePackMajor, quint16(raw.wServicePackMajor));
        QCOMPARE(facts.productType, quint8(raw.wProductType));
        QCOMPARE(facts.csdVersion, QString::fromWCharArray(raw.szCSDVersion));
        QVERIFY(system.isVersion(facts.major, facts.minor));
        QVERIFY(!system.isVersion(facts.major + 1, facts.minor));

        QCOMPARE(system.systemDirectory(), windowsText(GetSystemDirectoryW));
        SYSTEM_INFO native = {};
        GetNativeSystemInfo(&native);
        QCOMPARE(system.isNative64(), native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64);
        const platform::MemoryFacts memory = system.memory();
        QVERIFY(memory.known && memory.totalPhysical > 0 && memory.availablePhysical <= memory.totalPhysical);
        quint64 freeBytes = 0;
        quint64 totalBytes = 0;
        QVERIFY(system.diskSpace(QStringLiteral("C:"), &freeBytes, &totalBytes));
        QVERIFY(totalBytes > 0 && freeBytes <= totalBytes);
        wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        QVERIFY(GetComputerNameW(name, &size));
        QCOMPARE(system.computerName(), QString::fromWCharArray(name, int(size)));
        QVERIFY(!system.userName().isEmpty());

        const QString reported = qEnvironmentVariable("FIXWARDEN_WINE_VERSION");
        if (reported.isEmpty())
            return;
        // What each setting reports to a program without a compatibility manifest (8.1 and 10 say 6.2), and
        // the folder of check lists the edition detection must choose from it. kernel32.dll's own version
        // has the last word (it is how 10 is told from 8 without a manifest); Wine's kernel32.dll says 10.0
        // under every setting, so there every setting ends on the Windows 10 lists.
        struct Expected {
            const char *setting;
            quint32 major, minor;
            const char *family;
        };
        static const Expected table[] = {
            {"winxp", 5, 1, "os\\winxp\\"}, {"win7", 6, 1, "os\\win7\\"},   {"win8", 6, 2, "os\\win10\\"},
            {"win81", 6, 2, "os\\win10\\"}, {"win10", 6, 2, "os\\win10\\"},
        };
        const Expected *expected = nullptr;
        for (const Expected &row : table) {
            if (reported == QLatin1String(row.setting))
                expected = &row;
        }
        QVERIFY2(expected, qPrintable(reported));
        QCOMPARE(facts.major, expected->major);
        QCOMPARE(facts.minor, expected->minor);

        QTemporaryDir program;
        QTemporaryDir data;
        QVERIFY(program.isValid() && data.isValid());
        Global::setDataFolder(data.path());
        const Edition &edition = startEngine(program.path());
        QVERIFY2(engineRefusal().isEmpty(), qPrintable(engineRefusal()));
        QCOMPARE(QDir::currentPath(), QDir(data.path()).absolutePath());
        qInfo() << reported << "->" << edition.text << edition.checkList;
        // Wine may report a server product type (its "win7" says Server 2008 R2 to some callers); with its
        // 10.0 kernel32 that is a server on 10.0, which gets a name and no list.
        if (edition.text.startsWith(QLatin1String("Windows Server"))) {
            QCOMPARE(edition.checkList, QStringLiteral("os\\"));
        } else {
            const QString family =
                kernel32Major() == 10 ? QStringLiteral("os\\win10\\") : QLatin1String(expected->family);
            QVERIFY2(edition.checkList.startsWith(family), qPrintable(edition.checkList));
        }
        QVERIFY(QFileInfo::exists(data.path() + QStringLiteral("/os.dll")));
        QVERIFY(!QFileInfo::exists(program.path() + QStringLiteral("/os.dll")));
        Global::setDataFolder(QString());
        QCOMPARE(edition.systemDrive, QStringLiteral("C:\\"));
        QDir::setCurrent(QDir::tempPath());
    }

    // System paths are the host's own; walks list and delete through handles, and only regular files are
    // opened as files.
    void filesAndWalks()
    {
        platform::Files &files = platform::files();
        QCOMPARE(files.hostPath(QStringLiteral("C:\\windows\\system32\\kernel32.dll")),
                 QStringLiteral("C:/windows/system32/kernel32.dll"));
        QCOMPARE(files.state(QStringLiteral("C:\\windows\\system32\\kernel32.dll")), platform::PathState::Present);
        QCOMPARE(files.state(QStringLiteral("C:\\windows\\system32\\no-such-file.dll")), platform::PathState::Missing);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("sub")));
        QFile junk(folder.path() + QStringLiteral("/sub/junk.tmp"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        QCOMPARE(junk.write("12345"), qint64(5));
        junk.close();
        const QDateTime written = QFileInfo(junk.fileName()).lastModified();

        platform::PathState state = platform::PathState::Unknown;
        std::unique_ptr<platform::FolderWalk> walk =
            files.openFolderWalk(QDir::toNativeSeparators(folder.path()), &state);
        QVERIFY(walk);
        QCOMPARE(state, platform::PathState::Present);
        QVector<platform::FolderEntry> entries;
        QVERIFY(walk->list(QString(), &entries));
        QCOMPARE(entries.size(), 1);
        QVERIFY(entries[0].folder);
        QVERIFY(walk->list(QStringLiteral("sub"), &entries));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].name, QStringLiteral("junk.tmp"));
        QCOMPARE(entries[0].size, qint64(5));
        QVERIFY(qAbs(entries[0].modifiedMs - written.toMSecsSinceEpoch()) < 2000);
        QVERIFY(!walk->removeFile(QStringLiteral("sub")));   // a folder is not a file
        QVERIFY(walk->removeFile(QStringLiteral("sub/junk.tmp")));
        QVERIFY(!QFileInfo::exists(junk.fileName()));

        QVERIFY(!files.openFolderWalk(QDir::toNativeSeparators(folder.path() + QStringLiteral("/gone")), &state));
        QCOMPARE(state, platform::PathState::Missing);

        QFile file;
        QVERIFY(!files.openRegularFile(folder.path() + QStringLiteral("/sub"), QIODevice::ReadOnly, &file));
        QVERIFY(!files.openRegularFile(QStringLiteral("//./NUL"), QIODevice::ReadOnly, &file));
        QVERIFY(files.openRegularFile(folder.path() + QStringLiteral("/new.txt"), QIODevice::ReadWrite, &file));
        file.close();
        QVERIFY(files.openRegularFile(QStringLiteral("C:/windows/system32/kernel32.dll"), QIODevice::ReadOnly,
                                      &file));
        QCOMPARE(file.read(2), QByteArray("MZ"));
    }

    // Only a drive that can be asked proves a path missing: a letter that names nothing, a network drive
    // or share, a drive without its medium and a missing path on a removable medium are unknown, and
    // asking brings up no "insert a disk" box (the thread's error mode is on for the check, and back after).
    // "drive" names the drive the row is about; "network", "removable" and "not ready" are made by
    // scripts/check-windows.
    void pathStatesByDrive_data()
    {
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("below");
        QTest::addColumn<int>("expected");
        const int unknown = int(platform::PathState::Unknown);
        QTest::newRow("fixed drive, present") << "C:\\" << "windows\\system32\\kernel32.dll"
                                              << int(platform::PathState::Present);
        QTest::newRow("fixed drive, missing") << "C:\\" << "windows\\system32\\no-such-file.dll"
                                              << int(platform::PathState::Missing);
        QTest::newRow("letter naming nothing") << "unused" << "Program Files\\Tool\\tool.exe" << unknown;
        QTest::newRow("share") << "" << "\\\\server\\share\\tool.exe" << unknown;
        QTest::newRow("network drive, missing") << "network" << "no-such-file.exe" << unknown;
        QTest::newRow("network drive, present") << "network" << "present.txt" << unknown;
        QTest::newRow("optical drive without a disc") << "not ready" << "setup.exe" << unknown;
        QTest::newRow("removable drive, missing") << "removable" << "no-such-file.exe" << unknown;
        QTest::newRow("removable drive, present") << "removable" << "present.txt"
                                                  << int(platform::PathState::Present);
    }

    void pathStatesByDrive()
    {
        QFETCH(QString, drive);
        QFETCH(QString, below);
        QFETCH(int, expected);
        if (drive == QLatin1String("unused")) {
            drive = QString::fromStdWString(unusedDrive());
            QVERIFY(!drive.isEmpty());
        } else if (!drive.isEmpty() && !drive.contains(QLatin1Char(':'))) {
            const QString kind = drive;
            drive = kind == QLatin1String("network")     ? driveOfTypeText(DRIVE_REMOTE, true)
                    : kind == QLatin1String("removable") ? driveOfTypeText(DRIVE_REMOVABLE, true)
                                                         : driveOfTypeText(DRIVE_CDROM, false);
            if (drive.isEmpty()) {
                const QString why =
                    QStringLiteral("Wine has no %1 drive here (scripts/check-windows maps one)").arg(kind);
                if (qEnvironmentVariableIsSet("FIXWARDEN_WINE_DRIVES"))
                    QFAIL(qPrintable(why));
                QSKIP(qPrintable(why));
            }
            // The drive is there as check-windows made it: what the row calls present is present.
            if (below == QLatin1String("present.txt"))
                QVERIFY(QFileInfo::exists(drive + below));
        }
        const DWORD modeBefore = GetThreadErrorMode();
        QCOMPARE(int(platform::files().state(drive + below)), expected);
        QCOMPARE(GetThreadErrorMode(), modeBefore);
    }

    // The junk age goes by the latest of a file's times: a file unpacked just now, with the write (and
    // creation) time the archive gave it, reads as new in a walk.
    void walkDatesUnpackedFilesByTheirUnpacking_data()
    {
        QTest::addColumn<bool>("creationToo");
        QTest::newRow("write time from the archive") << false;
        QTest::newRow("write and creation times from the archive") << true;
    }

    void walkDatesUnpackedFilesByTheirUnpacking()
    {
        QFETCH(bool, creationToo);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(writeUnpacked(folder.path() + QStringLiteral("/payload.exe"), creationToo));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(QFileInfo(folder.path() + QStringLiteral("/payload.exe")).lastModified().toMSecsSinceEpoch()
                < before - Q_INT64_C(300) * 24 * 3600 * 1000);

        platform::PathState state = platform::PathState::Unknown;
        std::unique_ptr<platform::FolderWalk> walk =
            platform::files().openFolderWalk(QDir::toNativeSeparators(folder.path()), &state);
        QVERIFY(walk);
        QVector<platform::FolderEntry> entries;
        QVERIFY(walk->list(QString(), &entries));
        QCOMPARE(entries.size(), 1);
        // Within the file system's time granularity of the moment it was written.
        QVERIFY2(entries[0].modifiedMs >= before - 2000 && entries[0].modifiedMs <= after + 2000,
                 qPrintable(QStringLiteral("dated %1, written between %2 and %3")
                                .arg(entries[0].modifiedMs).arg(before).arg(after)));
    }

    void shellAndIcons()
    {
        platform::Shell &shell = platform::current().shell();
        const platform::IconImage icon = shell.executableIcon(QStringLiteral("C:\\windows\\notepad.exe"));
        QVERIFY(!icon.isNull());
        // Some pixel is drawn: an icon that came back fully transparent was not read.
        bool drawn = false;
        for (std::uint32_t pixel : icon.argb)
            drawn = drawn || (pixel >> 24) != 0;
        QVERIFY(drawn);
        QVERIFY(shell.executableIcon(QStringLiteral("C:\\windows\\system32\\no-such.exe")).isNull());
        QVERIFY(shell.executableIcon(QStringLiteral("C:\\windows\\win.ini")).isNull());

        // The test build's program folder holds no 7z.exe: nothing to unpack with, and it says so.
        QVERIFY(shell.archiverProgram().isEmpty());
        QVERIFY(!shell.canUnpackArchives());
        QString reason;
        QVERIFY(!shell.unpackArchive(QStringLiteral("C:/a.rar"), QDir::tempPath(), &reason));
        QVERIFY(reason.contains(QLatin1String("7z.exe")));

        const QProcessEnvironment environment = platform::current().environment();
        QCOMPARE(environment.value(QStringLiteral("SystemRoot")).toLower(),
                 windowsText(GetWindowsDirectoryW).toLower());
        QCOMPARE(platform::current().sharedDataFolder(QStringLiteral("C:\\ProgramData")),
                 QStringLiteral("C:\\ProgramData"));
    }
};

QTEST_GUILESS_MAIN(TstWinPlatform)
#include "tst_winplatform.moc"
