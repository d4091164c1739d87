// A mounted installation as the program sees it through the backend: version facts of each ready-made
// target, its environment, the chosen profile, and a folder that is no Windows at all.
#include "platform/machinefolders.h"
#include "platform/platform.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using platform::RegRoot;

class TestOfflineTarget : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function and data row, so a target activated by one row never carries
    // over into the next.
    void cleanup() { TargetBuilder::deactivate(); }

    void versionFacts_data()
    {
        QTest::addColumn<int>("preset");
        // The remaining columns are compared as the raw numbers and strings the backend reports.
        QTest::addColumn<QString>("version");       // major.minor.build as reported
        QTest::addColumn<int>("servicePack");
        QTest::addColumn<QString>("csd");
        QTest::addColumn<int>("suiteMask");
        QTest::addColumn<int>("productType");
        QTest::addColumn<int>("edition");
        QTest::addColumn<bool>("native64");
        QTest::addColumn<QString>("systemDirectory");
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("user");

        QTest::newRow("XP Home SP3") << int(TargetBuilder::WindowsXPHomeSP3x86) << "5.1.2600" << 3 << "Service Pack 3"
                                     << 0x200 << 1 << 0 << false << "C:\\WINDOWS\\system32" << "HOME-XP" << "bob";
        QTest::newRow("7 Pro SP1") << int(TargetBuilder::Windows7ProSP1x64) << "6.1.7601" << 1 << "Service Pack 1"
                                   << 0x110 << 1 << 0x30 << true << "C:\\Windows\\system32" << "OFFICE-W7" << "bob";
        QTest::newRow("Server 2008 R2") << int(TargetBuilder::WindowsServer2008R2) << "6.1.7601" << 1 << "Service Pack 1"
                                        << 0x10 << 3 << 0x07 << true << "C:\\Windows\\system32" << "SRV2008R2"
                                        << "Administrator";
        // Without a manifest, 8.1 and 10 answer as Windows 8 (6.2.9200) does.
        QTest::newRow("8.1") << int(TargetBuilder::Windows81x64) << "6.2.9200" << 0 << "" << 0x110 << 1 << 0x30 << true
                             << "C:\\Windows\\system32" << "DESKTOP-81" << "bob";
        QTest::newRow("10 Home") << int(TargetBuilder::Windows10Homex64) << "6.2.9200" << 0 << "" << 0x110 << 1 << 0x65
                                 << true << "C:\\Windows\\system32" << "DESKTOP-W10" << "bob";
    }

    // Only AMD64, in any letter case, counts as native 64-bit; ARM64 and IA64 report false despite
    // being 64-bit.
    void widthIsX64Only_data()
    {
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<bool>("native64");
        QTest::newRow("AMD64") << "AMD64" << true;
        QTest::newRow("amd64 any case") << "amd64" << true;
        QTest::newRow("x86") << "x86" << false;
        QTest::newRow("ARM64") << "ARM64" << false;
        QTest::newRow("IA64") << "IA64" << false;
    }

    void widthIsX64Only()
    {
        QFETCH(QString, architecture);
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        // A copy of the Windows 10 preset with just the architecture replaced, so every other fact
        // stays as the preset has it.
        TargetBuilder::WindowsSpec spec = TargetBuilder::spec(TargetBuilder::Windows10Homex64);
        spec.architecture = architecture;
        b.useWindows(spec);
        QVERIFY(b.write());
        b.activate();
        QTEST(platform::current().system().isNative64(), "native64");
    }

    void versionFacts()
    {
        QFETCH(int, preset);
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        b.useWindows(TargetBuilder::Preset(preset));
        QVERIFY(b.write());
        b.activate();

        platform::SystemInfo &sys = platform::current().system();
        platform::VersionFacts v;
        // version() reports success and fills v; every check below reads from that one structure.
        QVERIFY(sys.version(&v));
        QTEST(QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.build), "version");
        QTEST(int(v.servicePackMajor), "servicePack");
        QCOMPARE(int(v.servicePackMinor), 0);
        QTEST(v.csdVersion, "csd");
        QTEST(int(v.suiteMask), "suiteMask");
        QTEST(int(v.productType), "productType");
        // Asked with 6, 1, 0, 0 for every preset; only the edition reported back is compared.
        QTEST(int(sys.productInfo(6, 1, 0, 0)), "edition");
        QTEST(sys.isNative64(), "native64");
        QTEST(sys.systemDirectory(), "systemDirectory");
        QTEST(sys.computerName(), "computer");
        QTEST(sys.userName(), "user");
        QVERIFY(sys.isVersion(v.major, v.minor));
        // isVersion is an exact match on major and minor, so the next minor number must fail.
        QVERIFY(!sys.isVersion(v.major, v.minor + 1));
        QVERIFY(!sys.isServerR2());
        // Memory is not known for an offline target.
        QVERIFY(!sys.memory().known);
        quint64 freeBytes = 0, totalBytes = 0;
        QVERIFY(sys.diskSpace(QStringLiteral("C:\\"), &freeBytes, &totalBytes));
        // Only consistency is checked: a nonzero total and free space no larger than it.
        QVERIFY(totalBytes > 0 && freeBytes <= totalBytes);
        // No D: drive exists on any preset, so asking for it fails.
        QVERIFY(!sys.diskSpace(QStringLiteral("D:\\"), &freeBytes, &totalBytes));
    }

    // 8.1 and 10 must not pass an exact test for their real numbers, only for 6.2.
    void exactVersionTestOfNewerWindows()
    {
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        b.useWindows(TargetBuilder::Windows10Homex64);
        QVERIFY(b.write());
        b.activate();
        platform::SystemInfo &sys = platform::current().system();
        // The reported 6.2 passes; the real numbers 10.0 and 6.3 do not.
        QVERIFY(sys.isVersion(6, 2));
        QVERIFY(!sys.isVersion(10, 0));
        QVERIFY(!sys.isVersion(6, 3));
    }

    void environment_data()
    {
        // An empty expected value means the variable must be absent, not merely set to an empty
        // string, as environment() checks with contains().
        QTest::addColumn<int>("preset");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        const int xp = TargetBuilder::WindowsXPHomeSP3x86;
        const int w7 = TargetBuilder::Windows7ProSP1x64;
        QTest::newRow("XP SystemRoot") << xp << "SystemRoot" << "C:\\WINDOWS";
        QTest::newRow("XP windir") << xp << "windir" << "C:\\WINDOWS";
        QTest::newRow("XP ComSpec") << xp << "ComSpec" << "C:\\WINDOWS\\system32\\cmd.exe";
        QTest::newRow("XP USERPROFILE") << xp << "USERPROFILE" << "C:\\Documents and Settings\\bob";
        QTest::newRow("XP APPDATA") << xp << "APPDATA" << "C:\\Documents and Settings\\bob\\Application Data";
        QTest::newRow("XP TEMP") << xp << "TEMP" << "C:\\Documents and Settings\\bob\\Local Settings\\Temp";
        QTest::newRow("XP ALLUSERSPROFILE") << xp << "ALLUSERSPROFILE" << "C:\\Documents and Settings\\All Users";
        QTest::newRow("XP has no LOCALAPPDATA") << xp << "LOCALAPPDATA" << "";
        QTest::newRow("XP has no ProgramData") << xp << "ProgramData" << "";
        QTest::newRow("XP ProgramFiles") << xp << "ProgramFiles" << "C:\\Program Files";
        QTest::newRow("XP has no ProgramFiles(x86)") << xp << "ProgramFiles(x86)" << "";
        // HOMEPATH carries no drive letter; the drive is in HOMEDRIVE.
        QTest::newRow("XP HOMEPATH") << xp << "HOMEPATH" << "\\Documents and Settings\\bob";
        QTest::newRow("7 SystemDrive") << w7 << "SystemDrive" << "C:";
        QTest::newRow("7 ProgramData") << w7 << "ProgramData" << "C:\\ProgramData";
        QTest::newRow("7 ALLUSERSPROFILE") << w7 << "ALLUSERSPROFILE" << "C:\\ProgramData";
        QTest::newRow("7 PUBLIC") << w7 << "PUBLIC" << "C:\\Users\\Public";
        QTest::newRow("7 ProgramFiles(x86)") << w7 << "ProgramFiles(x86)" << "C:\\Program Files (x86)";
        QTest::newRow("7 CommonProgramFiles") << w7 << "CommonProgramFiles" << "C:\\Program Files\\Common Files";
        QTest::newRow("7 ProgramW6432") << w7 << "ProgramW6432" << "C:\\Program Files";
        QTest::newRow("7 USERPROFILE") << w7 << "USERPROFILE" << "C:\\Users\\bob";
        QTest::newRow("7 APPDATA") << w7 << "APPDATA" << "C:\\Users\\bob\\AppData\\Roaming";
        QTest::newRow("7 LOCALAPPDATA") << w7 << "LOCALAPPDATA" << "C:\\Users\\bob\\AppData\\Local";
        // Windows 7 TEMP and TMP point into the user's local AppData.
        QTest::newRow("7 TEMP is the user's") << w7 << "TEMP" << "C:\\Users\\bob\\AppData\\Local\\Temp";
        QTest::newRow("7 TMP is the user's") << w7 << "TMP" << "C:\\Users\\bob\\AppData\\Local\\Temp";
        QTest::newRow("7 HOMEDRIVE") << w7 << "HOMEDRIVE" << "C:";
        QTest::newRow("7 USERNAME") << w7 << "USERNAME" << "bob";
        QTest::newRow("7 COMPUTERNAME") << w7 << "COMPUTERNAME" << "OFFICE-W7";
        QTest::newRow("7 PROCESSOR_ARCHITECTURE") << w7 << "PROCESSOR_ARCHITECTURE" << "AMD64";
        // The system Path alone, with no user part, since the preset defines none.
        QTest::newRow("7 Path") << w7 << "Path" << "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem";
    }

    void environment()
    {
        QFETCH(int, preset);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        b.useWindows(TargetBuilder::Preset(preset));
        QVERIFY(b.write());
        b.activate();
        // Built from the target's registry and profile, not from the host's process environment.
        const QProcessEnvironment env = platform::current().environment();
        QCOMPARE(env.value(name), value);
        // Ties presence to a non-empty value, so a row with an empty value proves the variable
        // does not exist.
        QCOMPARE(env.contains(name), !value.isEmpty());
    }

    // A user's own Path comes after the system's; a user variable naming another expands it.
    void userVariablesExtendTheSystemOnes()
    {
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        b.useWindows(TargetBuilder::Windows7ProSP1x64);
        // Stored as an expandable string, so %USERPROFILE% becomes C:\Users\bob in the result.
        b.setString(RegRoot::CurrentUser, QStringLiteral("Environment"), QStringLiteral("PATH"),
                    QStringLiteral("%USERPROFILE%\\bin"), platform::RegExpandSz);
        b.setString(RegRoot::CurrentUser, QStringLiteral("Environment"), QStringLiteral("TOOLS"),
                    QStringLiteral("%LOCALAPPDATA%\\Tools;%UNDEFINED%"), platform::RegExpandSz);
        QVERIFY(b.write());
        b.activate();
        const QProcessEnvironment env = platform::current().environment();
        QCOMPARE(env.value(QStringLiteral("Path")),
                 QStringLiteral("C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem;C:\\Users\\bob\\bin"));
        QCOMPARE(env.value(QStringLiteral("TOOLS")), QStringLiteral("C:\\Users\\bob\\AppData\\Local\\Tools;%UNDEFINED%"));
    }

    // Without FIXWARDEN_TARGET_USER the profile whose NTUSER.DAT was written last is the user; the
    // built-in service profiles never are. With it, that profile is taken even if older.
    void profileSelection()
    {
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        b.useWindows(TargetBuilder::Windows7ProSP1x64);
        const QString list = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\");
        // Registers a second profile, alice, in the target's ProfileList.
        b.setString(RegRoot::LocalMachine, list + QStringLiteral("S-1-5-21-1-2-3-1002"), QStringLiteral("ProfileImagePath"),
                    QStringLiteral("C:\\Users\\alice"), platform::RegExpandSz);
        QVERIFY(b.write());
        QVERIFY(b.addFolder(QStringLiteral("C:\\Users\\alice")));
        // Bob's hive is copied to serve as alice's NTUSER.DAT; bob's original is then given a time
        // three days back, so alice's copy is the newer one.
        QVERIFY(QFile::copy(b.hivePath(TargetBuilder::User), b.hostPath(QStringLiteral("C:\\Users\\alice")) + QStringLiteral("/NTUSER.DAT")));
        // A service profile with an even fresher hive must still not be chosen.
        QVERIFY(b.addFolder(QStringLiteral("C:\\Windows\\System32\\config\\systemprofile")));
        QVERIFY(QFile::copy(b.hivePath(TargetBuilder::User),
                            b.hostPath(QStringLiteral("C:\\Windows\\System32\\config\\systemprofile")) + QStringLiteral("/NTUSER.DAT")));
        const QDateTime old = QDateTime::currentDateTime().addDays(-3);
        QFile bob(b.hivePath(TargetBuilder::User));
        QVERIFY(bob.open(QIODevice::ReadWrite));
        QVERIFY(bob.setFileTime(old, QFileDevice::FileModificationTime));
        bob.close();

        // The target is selected through the environment variable directly, and resetCurrent()
        // makes the backend read the variables again.
        qputenv("FIXWARDEN_TARGET", QFile::encodeName(b.root()));
        qunsetenv("FIXWARDEN_TARGET_USER");
        platform::resetCurrent();
        // Alice wins over bob and over the fresher systemprofile hive, and her profile folder also
        // feeds USERPROFILE.
        QCOMPARE(platform::current().system().userName(), QStringLiteral("alice"));
        QCOMPARE(platform::current().environment().value(QStringLiteral("USERPROFILE")), QStringLiteral("C:\\Users\\alice"));

        // "BOB" in capitals still selects bob, so the name is matched without regard to case, and
        // the older profile is taken.
        qputenv("FIXWARDEN_TARGET_USER", "BOB");
        platform::resetCurrent();
        QCOMPARE(platform::current().system().userName(), QStringLiteral("bob"));
        platform::RegKeyData key;
        // Bob's Environment key is readable under his SID in Users, which shows his hive is the
        // one loaded.
        QVERIFY(platform::registry().readKey(RegRoot::Users,
                                             b.windows().userSid + QStringLiteral("\\Environment"), &key));
    }

    void notAWindowsInstallation_data()
    {
        QTest::addColumn<bool>("setTarget");
        QTest::newRow("FIXWARDEN_TARGET unset") << false;
        QTest::newRow("folder without Windows") << true;
    }

    void notAWindowsInstallation()
    {
        QFETCH(bool, setTarget);
        QTemporaryDir dir;
        // A Users folder makes the directory look partly like a drive, but with no Windows in it
        // the backend must still report nothing.
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/Users/bob")));
        if (setTarget)
            qputenv("FIXWARDEN_TARGET", QFile::encodeName(dir.path()));
        else
            qunsetenv("FIXWARDEN_TARGET");
        platform::resetCurrent();
        platform::Backend &backend = platform::current();
        platform::VersionFacts v;
        // Fails and leaves the major number at 0.
        QVERIFY(!backend.system().version(&v));
        QCOMPARE(v.major, 0u);
        QCOMPARE(backend.system().productInfo(6, 1, 0, 0), 0u);
        QVERIFY(!backend.system().isVersion(6, 1));
        QVERIFY(backend.system().systemDirectory().isEmpty());
        platform::RegKeyData key;
        QVERIFY(!backend.registry().readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE"), &key));
        QVERIFY(!backend.registry().readKey(RegRoot::CurrentUser, QStringLiteral("Software"), &key));
        // Writes are refused, yet commit() still reports success.
        QVERIFY(!backend.registry().setDword(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\X"), QStringLiteral("v"), 1));
        QVERIFY(backend.registry().commit());
        // Empty, so nothing from the host's own environment shows through.
        QVERIFY(backend.environment().isEmpty());
    }

    void sharedDataFolderStaysOnTheHost()
    {
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        b.useWindows(TargetBuilder::Windows7ProSP1x64);
        QVERIFY(b.write());
        b.activate();
        qputenv("FIXWARDEN_DATA_DIR", "/tmp/fw-data-test");
        // FIXWARDEN_DATA_DIR wins outright; the Windows path passed in is not mapped into the
        // target.
        QCOMPARE(platform::current().sharedDataFolder(QStringLiteral("C:\\ProgramData")), QStringLiteral("/tmp/fw-data-test"));
        qunsetenv("FIXWARDEN_DATA_DIR");
        const QString fallback = platform::current().sharedDataFolder(QStringLiteral("C:\\ProgramData"));
        // Unnamed: the machine's data folder, where everything else the program writes goes.
        QCOMPARE(fallback, platform::machineDataFolder());
        // The fallback is never placed inside the target folder.
        QVERIFY(!fallback.startsWith(dir.path()));
    }
};

QTEST_GUILESS_MAIN(TestOfflineTarget)
#include "tst_offlinetarget.moc"
