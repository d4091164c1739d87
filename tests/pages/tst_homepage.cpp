// The home page on the ready-made targets: the detection text, its own Windows name, the summary read
// from the target's hives and file system, empty states for what a mounted disk cannot tell, the last scan
// from the settings and the headline from the home status.
#include "core/engine.h"
#include "core/global.h"
#include "util/timing.h"
#include "pages/cpage_homeinfo.h"
#include "platform/platform.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QLabel>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using platform::RegRoot;

// Registers RepairTally with the meta-type system so headline_data can declare a column of that
// type and headline can read it back with QFETCH.
Q_DECLARE_METATYPE(RepairTally)

namespace {

// The services key and the device enumeration key of the SYSTEM hive; processorAndGraphics writes
// each video service under the first and each device instance it names under the second.
const QString kServices = QStringLiteral("SYSTEM\\CurrentControlSet\\Services");
const QString kEnum = QStringLiteral("SYSTEM\\CurrentControlSet\\Enum");

// Looks up a label by the object name the page's form gives it and returns its text; each name
// passed in must be a QLabel child of the page.
QString text(const CPage_HomeInfo &page, const char *name)
{
    return page.findChild<QLabel *>(QLatin1String(name))->text();
}

} // namespace

// Each test builds a fresh target in init, activates it, and only then creates a CPage_HomeInfo,
// so the page reads that target's hives and files; cleanup deactivates the target and frees it
// before the next test starts.
class TestHomePage : public QObject {
    Q_OBJECT

private slots:
    // Runs once for the whole run: the two temporary folders live as long as the test object, so
    // the current folder and the data folder variable set here stay valid for every test.
    void initTestCase()
    {
        QVERIFY(m_programDir.isValid());
        QVERIFY(m_dataDir.isValid());
        // os.dll and option.ini are relative names: the program folder is the current folder.
        QVERIFY(QDir::setCurrent(m_programDir.path()));
        qputenv("FIXWARDEN_DATA_DIR", m_dataDir.path().toUtf8());
        // Sets the graphics pacing to zero; the tests still wait for the lookup to end with
        // QTRY_VERIFY before reading its label.
        Timing::setForTests(Timing::GraphicsPacing, 0);
    }
    // Removes the os.dll copy and the settings file from the program folder, empties the data
    // folder and resets Global, so no test sees what an earlier one left: the kept-edition test
    // checks that os.dll is absent, and the "first run" row of lastScan expects empty lines.
    void init()
    {
        QFile::remove(QStringLiteral("os.dll"));
        QFile::remove(QStringLiteral("option.ini"));
        QDir(m_dataDir.path()).removeRecursively();
        QDir().mkpath(m_dataDir.path());
        Global::resetForTests();
        m_target = std::make_unique<QTemporaryDir>();
        m_builder = std::make_unique<TargetBuilder>(m_target->path());
    }
    // The target is deactivated before the builder and its temporary folder go, so the folder is
    // no longer the active target when it is deleted.
    void cleanup()
    {
        TargetBuilder::deactivate();
        m_builder.reset();
        m_target.reset();
    }

    void summaryOnTargets_data()
    {
        QTest::addColumn<int>("preset");
        // Each version has four dotted parts, since summaryOnTargets splits it and reads parts 0
        // to 3.
        QTest::addColumn<QString>("kernel32");     // file version of the target's kernel32.dll; "" none
        QTest::addColumn<QString>("detection");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("user");
        QTest::newRow("7 pro sp1 x64") << int(TargetBuilder::Windows7ProSP1x64) << "6.1.7601.17514"
                                       << "Windows 7 Professional Service Pack 1 64Bit" << "Windows 7 Professional"
                                       << "Service Pack 1 (64Bit)" << "bob";
        QTest::newRow("xp home sp3") << int(TargetBuilder::WindowsXPHomeSP3x86) << "5.1.2600.5512"
                                     << "Windows XP Home Edition Service Pack 3 32Bit" << "Windows XP"
                                     << "Service Pack 3 (32Bit)" << "bob";
        QTest::newRow("server 2008 r2") << int(TargetBuilder::WindowsServer2008R2) << "6.1.7601.17514"
                                        << "Windows Server 2008 R2 Service Pack 1 64Bit" << "Windows Server 2008 R2"
                                        << "Service Pack 1 (64Bit)" << "Administrator";
        // 8.1 reports 6.2 to a program without a compatibility manifest; its kernel32 tells it apart.
        QTest::newRow("8.1 x64") << int(TargetBuilder::Windows81x64) << "6.3.9600.17031"
                                 << "Windows 8.1 Professional 64Bit" << "Windows 8.1 Professional" << " (64Bit)" << "bob";
        // Like 8.1, Windows 10 has no service pack, so the package text is only the bitness with a
        // leading space.
        QTest::newRow("10 home x64") << int(TargetBuilder::Windows10Homex64) << "10.0.19041.1" << "Windows 10 Home 64Bit"
                                     << "Windows 10 Home" << " (64Bit)" << "bob";
    }
    // Writes a kernel32.dll built by PeWriter into the preset's Windows and system folders, then
    // starts the engine, which detects the edition before the page is built; the page shows that
    // kept edition rather than detecting it again.
    void summaryOnTargets()
    {
        QFETCH(int, preset);
        QFETCH(QString, kernel32);
        QFETCH(QString, detection);
        QFETCH(QString, name);
        QFETCH(QString, package);
        QFETCH(QString, user);
        m_builder->useWindows(TargetBuilder::Preset(preset));
        const TargetBuilder::WindowsSpec &spec = m_builder->windows();
        PeWriter pe;
        // An "AMD64" preset gets an x64 image; any other architecture, such as the XP x86 preset,
        // gets an I386 one.
        pe.machine = spec.architecture == QLatin1String("AMD64") ? PeWriter::Amd64 : PeWriter::I386;
        const QStringList parts = kernel32.split(QLatin1Char('.'));
        // For example "6.3.9600.17031" gives the file version 6, 3, 9600, 17031.
        pe.setVersion(parts[0].toUShort(), parts[1].toUShort(), parts[2].toUShort(), parts[3].toUShort());
        QVERIFY(m_builder->addFile(QStringLiteral("C:\\%1\\%2\\kernel32.dll").arg(spec.windowsFolder, spec.systemFolder),
                                   pe.image()));
        QVERIFY(m_builder->write());
        m_builder->activate();
        startEngine(m_programDir.path());

        CPage_HomeInfo page;
        QCOMPARE(text(page, "label"), detection);
        QCOMPARE(text(page, "label_os_version"), name);
        QCOMPARE(text(page, "label_os_package"), package);
        QCOMPARE(text(page, "label_os_pcname1"), spec.computerName);
        QCOMPARE(text(page, "label_os_pcname2"), user);
        // A disk cannot tell the memory of its machine: an empty state, not zeros.
        QCOMPARE(text(page, "label_os_memsum"), CPage_HomeInfo::unknownText());
        // The size of the file system the target lives on; its free space moves, its size does not.
        const QStringList disk = text(page, "label_hard_caps").split(QLatin1Char('/'));
        QCOMPARE(disk.size(), 2);
        QVERIFY2(disk[0].endsWith(QLatin1String("GB")), qPrintable(disk[0]));
        // The total is in whole gigabytes, truncated: 1073741824 is 2^30, so a file system of
        // 500107862016 bytes shows as 465GB.
        QCOMPARE(disk[1], QStringLiteral("%1GB").arg(QStorageInfo(m_target->path()).bytesTotal() / 1073741824));
        // No processor devices and no Enum key in these hives: no processor name, and the graphics scan cannot
        // run, so its label keeps the form's text.
        QCOMPARE(text(page, "label_os_procid"), QString());
        QTRY_VERIFY(!page.graphicsLookupRunning());
        QCOMPARE(text(page, "label_os_graid"), QStringLiteral("TextLabel"));
    }

    // The processor's device and the video services of the SYSTEM hive.
    void processorAndGraphics_data()
    {
        QTest::addColumn<QStringList>("devices");   // service|group|Name=value of the device key ...
        QTest::addColumn<QString>("graphics");
        // The description is a reference to an INF string followed by ';' and a name; only the
        // text after ';' is expected on the label.
        QTest::newRow("reference, ';', name") << QStringList{"BasicDisplay|Video|DeviceDesc=@display.inf,%qemu%;QEMU Standard VGA"}
                                              << "QEMU Standard VGA";
        QTest::newRow("plain description") << QStringList{"vga|Video|DeviceDesc=Standard VGA Graphics Adapter"}
                                           << "Standard VGA Graphics Adapter";
        // With both values present the FriendlyName is expected, not the DeviceDesc.
        QTest::newRow("friendly name first") << QStringList{"nv|Video|DeviceDesc=Generic|FriendlyName=NVIDIA GeForce GTX 1060"}
                                             << "NVIDIA GeForce GTX 1060";
        QTest::newRow("last device of a service wins") << QStringList{"nv|Video|DeviceDesc=Old", "nv|Video|DeviceDesc=New"} << "New";
        // The second service has neither value, so the label keeps the first service's
        // description; the rows expect services to be taken in name order, aaa before zzz.
        QTest::newRow("neither value: result kept") << QStringList{"aaa|Video|DeviceDesc=Kept", "zzz|Video|Other=x"} << "Kept";
        QTest::newRow("last video service wins") << QStringList{"aaa|Video|DeviceDesc=First Adapter", "zzz|Video|DeviceDesc=Second Adapter"}
                                                 << "Second Adapter";
        // The group must be spelt exactly "Video": with "video" the lookup finds no adapter and
        // the label is emptied, unlike the row below, where it keeps the form's text.
        QTest::newRow("group spelt otherwise is not video") << QStringList{"vga|video|DeviceDesc=Lower Case"} << "";
        // No Name=value parts follow, so no key is written under Enum for the instance; the
        // expected label is the form's unchanged text.
        QTest::newRow("device key missing: label kept") << QStringList{"vga|Video"} << "TextLabel";
    }
    // The processor device carries Class "Processor" and a FriendlyName with leading spaces, which
    // the label must keep exactly; a Tcpip service in another group sits among the services and
    // must not be taken as an adapter.
    void processorAndGraphics()
    {
        QFETCH(QStringList, devices);
        QFETCH(QString, graphics);
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        const RegRoot hklm = RegRoot::LocalMachine;
        const QString cpu = kEnum + QStringLiteral("\\ACPI\\GenuineIntel_-_Intel64_Family_6_Model_158\\_0");
        m_builder->setString(hklm, cpu, QStringLiteral("Class"), QStringLiteral("Processor"));
        m_builder->setString(hklm, cpu, QStringLiteral("FriendlyName"), QStringLiteral("   Intel(R) Core(TM) i5-7500 CPU @ 3.40GHz"));
        m_builder->setString(hklm, kServices + QStringLiteral("\\Tcpip"), QStringLiteral("Group"), QStringLiteral("PNP_TDI"));
        QHash<QString, int> counts;
        for (const QString &d : devices) {
            const QStringList f = d.split(QLatin1Char('|'));
            const QString service = kServices + QLatin1Char('\\') + f[0];
            // Counts devices per service: the second "nv" device gets index 1, so Enum\Count
            // becomes 2 and value "1" names instance PCI\VEN_1234&DEV_nv\3&13c0b0c5&0&1.
            const int n = counts[f[0]]++;
            const QString instance = QStringLiteral("PCI\\VEN_1234&DEV_%1\\3&13c0b0c5&0&%2").arg(f[0]).arg(n);
            m_builder->setString(hklm, service, QStringLiteral("Group"), f[1]);
            // Count is rewritten for each device, so after all devices of a service it equals
            // their number.
            m_builder->setDword(hklm, service + QStringLiteral("\\Enum"), QStringLiteral("Count"), quint32(n + 1));
            m_builder->setString(hklm, service + QStringLiteral("\\Enum"), QString::number(n), instance);
            // Splits at the first '=' only: "DeviceDesc=@display.inf,%qemu%;QEMU Standard VGA"
            // gives the name DeviceDesc and all of the rest as its value.
            for (const QString &value : f.mid(2))
                m_builder->setString(hklm, kEnum + QLatin1Char('\\') + instance, value.section(QLatin1Char('='), 0, 0),
                                     value.section(QLatin1Char('='), 1));
        }
        QVERIFY(m_builder->write());
        m_builder->activate();

        CPage_HomeInfo page;
        QCOMPARE(text(page, "label_os_procid"), QStringLiteral("   Intel(R) Core(TM) i5-7500 CPU @ 3.40GHz"));
        QTRY_VERIFY(!page.graphicsLookupRunning());
        QCOMPARE(text(page, "label_os_graid"), graphics);

        // Saves a screenshot only when the variable names a folder, and only for the row with the
        // reference-style description.
        if (qEnvironmentVariableIsSet("FIXWARDEN_SCREENSHOTS") && QTest::currentDataTag() == QLatin1String("reference, ';', name"))
            page.grab().save(qEnvironmentVariable("FIXWARDEN_SCREENSHOTS") + QStringLiteral("/homepage.png"));
    }

    void headline_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<RepairTally>("tally");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("not scanned") << 0 << RepairTally() << "Warning!" << "You have not yet performed a scan of your system";
        QTest::newRow("scanned") << 1 << RepairTally() << "Urgent!" << "You have not yet performed a Fix of your system";
        // The tally values pair with the sentences as total, fixed, failed, and stopped: {7, 6, 1,
        // false} reads "fixed 6 of 7 issues; 1 could not be fixed".
        QTest::newRow("repaired") << 2 << RepairTally{7, 7, 0, false} << "Good!"
                                  << "You have successfully completed a fix of your system";
        // Success is said only when something was fixed and nothing failed or was left; otherwise what happened.
        QTest::newRow("nothing found") << 2 << RepairTally{0, 0, 0, false} << "Good!" << "The last scan found nothing to fix";
        QTest::newRow("some failed") << 2 << RepairTally{7, 6, 1, false} << "Attention!"
                                     << "The last repair fixed 6 of 7 issues; 1 could not be fixed";
        QTest::newRow("all failed") << 2 << RepairTally{85, 0, 85, false} << "Attention!"
                                    << "The last repair fixed 0 of 85 issues; 85 could not be fixed";
        QTest::newRow("stopped at once") << 2 << RepairTally{7, 0, 0, true} << "Attention!"
                                         << "The last repair was stopped: 0 of 7 issues fixed";
        QTest::newRow("stopped after all") << 2 << RepairTally{7, 7, 0, true} << "Attention!"
                                           << "The last repair was stopped: 7 of 7 issues fixed";
        // Of 7 issues 5 were fixed and none failed, so 2 were left; the sentence gives the count
        // fixed without a "could not be fixed" clause.
        QTest::newRow("some left out") << 2 << RepairTally{7, 5, 0, false} << "Attention!"
                                       << "The last repair fixed 5 of 7 issues";
        QTest::newRow("all left out") << 2 << RepairTally{7, 0, 0, false} << "Attention!"
                                      << "The last repair fixed none of 7 issues";
    }
    // Built with status 0, then refreshed by the hook as the main window calls it when the page shows.
    void headline()
    {
        QFETCH(int, status);
        QFETCH(RepairTally, tally);
        QFETCH(QString, headline);
        QFETCH(QString, sentence);
        CPage_HomeInfo page;
        QCOMPARE(text(page, "label_warn_main"), QStringLiteral("Warning!"));
        // Both the tally and the status are set after the page is built, so the changed labels can
        // only come from UpdateScanStatus.
        Global::setLastRepair(tally);
        Global::setHomeStatus(status);
        page.UpdateScanStatus();
        QCOMPARE(text(page, "label_warn_main"), headline);
        QCOMPARE(text(page, "label_warn_desc"), sentence);
    }

    // The page shows the edition start-up kept and does not detect again: detection would copy os.dll and
    // read the target, and a kept text that differs from the target's would be replaced.
    void showsTheKeptEditionWithoutDetecting_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("engine not started") << false;
        QTest::newRow("engine started, edition kept") << true;
    }
    void showsTheKeptEditionWithoutDetecting()
    {
        QFETCH(bool, started);
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        PeWriter pe;
        pe.machine = PeWriter::Amd64;
        pe.setVersion(6, 1, 7601, 17514);
        QVERIFY(m_builder->addFile(QStringLiteral("C:\\Windows\\System32\\kernel32.dll"), pe.image()));
        QVERIFY(m_builder->write());
        m_builder->activate();
        QString expected;
        if (started) {
            // The engine must detect the target's edition first, so that replacing its text below
            // shows whether the page reads the kept edition or the target.
            QCOMPARE(startEngine(m_programDir.path()).text, QStringLiteral("Windows 7 Professional Service Pack 1 64Bit"));
            expected = QStringLiteral("kept at start-up");
            Edition kept = engineEdition();
            kept.text = expected;
            // The kept text differs from what the target would give; a label equal to it proves
            // the page did not detect again.
            useEditionForTests(kept);
            // Removing os.dll here lets the check below tell whether building the page copied it
            // again.
            QVERIFY(QFile::remove(QStringLiteral("os.dll")));
        }
        CPage_HomeInfo page;
        // With the engine not started no edition is kept, so the label is expected to be empty.
        QCOMPARE(text(page, "label"), expected);
        QVERIFY(!QFile::exists(QStringLiteral("os.dll")));
    }

    void lastScan_data()
    {
        QTest::addColumn<QStringList>("settings");   // key=value
        QTest::addColumn<QStringList>("lines");      // time, errors, fixed
        QTest::newRow("first run") << QStringList() << QStringList{"", "", ""};
        QTest::newRow("after a scan") << QStringList{"LastScanErrorCount=12", "LastFixErrorCount=0", "LastScanTime=2026-03-07 09:05:42"}
                                      << QStringList{"       LastScanTime : 2026-03-07 09:05:42", " LastScanErrorCount : 12",
                                                     "  LastFixErrorCount : 0"};
        QTest::newRow("empty value, empty line") << QStringList{"LastScanErrorCount=12", "LastFixErrorCount="}
                                                 << QStringList{"", " LastScanErrorCount : 12", ""};
    }
    void lastScan()
    {
        QFETCH(QStringList, settings);
        QFETCH(QStringList, lines);
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        QVERIFY(m_builder->write());
        m_builder->activate();
        startEngine(m_programDir.path());   // settles the shared data folder the settings copy lives in
        // The settings are written after the engine has settled the data folder and before the
        // page is built, so the page finds them when it is created.
        for (const QString &s : settings)
            Global::writeIniData(s.section(QLatin1Char('='), 0, 0), s.section(QLatin1Char('='), 1));
        CPage_HomeInfo page;
        QCOMPARE(QStringList({text(page, "label_last_scan_time"), text(page, "label_total"), text(page, "label_fixed")}),
                 lines);
    }

private:
    QTemporaryDir m_programDir;
    QTemporaryDir m_dataDir;
    // Unlike the two folders above, the target and its builder are made anew in each init and
    // released in cleanup.
    std::unique_ptr<QTemporaryDir> m_target;
    std::unique_ptr<TargetBuilder> m_builder;
};

QTEST_MAIN(TestHomePage)
#include "tst_homepage.moc"
