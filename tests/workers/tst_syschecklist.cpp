// The system scan's check list read from a list file and filtered by the exclusion file, on a mounted
// Windows 7 target whose system folder is C:\Windows\system32; then the shipped lists of Windows 11 on clean
// Windows 11 targets, through a whole system scan, and Windows on ARM, which has none.

#include "core/global.h"
#include "support/notafile.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "support/testfileserver.h"
#include "support/workerprobe.h"
#include "util/timing.h"
#include "workers/objsystemscan.h"
#include "workers/syschecklist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestSysCheckList final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void loads_data();
    void loads();
    void unreadableListGivesEmptyList();
    void notAFileGivesEmptyList_data();
    void notAFileGivesEmptyList();
    void deletedExclusionFileIsRecreatedEmpty();
    void startUpChoosesTheList();
    void armHasNoListAndSaysWhy();
    void cleanWindows11HasEveryListedFile_data();
    void cleanWindows11HasEveryListedFile();

private:
    QString listHostPath() const { return m_program.path() + "/os/win7/test.txt"; }
    QString exclusionHostPath() const { return m_data.path() + "/fixwarden/file.dat"; }

    QTemporaryDir m_target;
    QTemporaryDir m_program;
    QTemporaryDir m_data;
};

void TestSysCheckList::initTestCase()
{
    QVERIFY(m_target.isValid() && m_program.isValid() && m_data.isValid());
    Timing::setForTests(Timing::WorkerPacing, 0);
    TargetBuilder builder(m_target.path());
    builder.useWindows(TargetBuilder::Windows7ProSP1x64);
    QVERIFY(builder.write());
    qputenv("FIXWARDEN_DATA_DIR", m_data.path().toLocal8Bit());
    builder.activate();
}

void TestSysCheckList::init()
{
    Global::resetForTests();
    Global::strCurrentPath = m_program.path();
    TestEdition::change([&](Edition &edition) {
        edition.checkList = QStringLiteral("os\\win7\\test.txt");
        edition.dataPath = m_data.path();
        edition.systemScanSkipReason.clear();
    });
    QFile::remove(exclusionHostPath());
    QFile::remove(listHostPath());
}

void TestSysCheckList::cleanupTestCase()
{
    TargetBuilder::deactivate();
    Global::resetForTests();
}

void TestSysCheckList::loads_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("exclusions");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("same name in two sections")
            << QByteArray("[System32]\nkernel32.dll\n[SysWOW64]\nkernel32.dll\n") << QByteArray()
            << QStringList{"C:\\Windows\\System32\\kernel32.dll", "C:\\Windows\\SysWOW64\\kernel32.dll"};
    QTest::newRow("deeper section and relative name")
            << QByteArray("[System32\\drivers]\nx.sys\n[System32]\ndrivers\\y.sys\n") << QByteArray()
            << QStringList{"C:\\Windows\\System32\\drivers\\x.sys", "C:\\Windows\\System32\\drivers\\y.sys"};
    QTest::newRow("names before any section stand as written")
            << QByteArray("notepad.exe\n[System32]\na.dll\n") << QByteArray()
            << QStringList{"notepad.exe", "C:\\Windows\\System32\\a.dll"};
    QTest::newRow("empty line is the section folder itself")
            << QByteArray("[System32]\n\na.dll\n") << QByteArray()
            << QStringList{"C:\\Windows\\System32\\", "C:\\Windows\\System32\\a.dll"};
    QTest::newRow("duplicates kept, CRLF line ends")
            << QByteArray("[System32]\r\na.dll\r\na.dll\r\n") << QByteArray()
            << QStringList{"C:\\Windows\\System32\\a.dll", "C:\\Windows\\System32\\a.dll"};
    QTest::newRow("excluded name in every section")
            << QByteArray("[System32]\na.dll\nb.dll\n[SysWOW64]\na.dll\n") << QByteArray("z.dll\na.dll\n")
            << QStringList{"C:\\Windows\\System32\\b.dll"};
    QTest::newRow("exclusion in another letter case does not exclude")
            << QByteArray("[System32]\na.dll\n") << QByteArray("A.DLL\n")
            << QStringList{"C:\\Windows\\System32\\a.dll"};
    QTest::newRow("exclusion must repeat the relative folder")
            << QByteArray("[System32]\ndrivers\\x.sys\ndrivers\\y.sys\n") << QByteArray("x.sys\ndrivers\\y.sys\n")
            << QStringList{"C:\\Windows\\System32\\drivers\\x.sys"};
}

void TestSysCheckList::loads()
{
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, exclusions);
    QFETCH(QStringList, expected);

    QVERIFY(ServedFiles::write(listHostPath(), list));
    if (!exclusions.isEmpty())
        QVERIFY(ServedFiles::write(exclusionHostPath(), exclusions));

    QStringList checkList;
    SysCheckList::LoadSysCheckDatFiles(&checkList);
    QCOMPARE(checkList, expected);
}

void TestSysCheckList::unreadableListGivesEmptyList()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^the system scan's check list .*test\\.txt.* cannot be read"));
    QStringList checkList;
    SysCheckList::LoadSysCheckDatFiles(&checkList);
    QVERIFY(checkList.isEmpty());

    // A folder where the list file should be cannot be read as a list either.
    QVERIFY(QDir().mkpath(listHostPath()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^the system scan's check list .*test\\.txt.* cannot be read"));
    SysCheckList::LoadSysCheckDatFiles(&checkList);
    QVERIFY(checkList.isEmpty());
    QDir(listHostPath()).removeRecursively();
}

void TestSysCheckList::deletedExclusionFileIsRecreatedEmpty()
{
    QVERIFY(ServedFiles::write(exclusionHostPath(), "a.dll\n"));
    QVERIFY(SysCheckList::isFileNotCheck("a.dll"));
    QVERIFY(!SysCheckList::isFileNotCheck("a.dl"));

    QVERIFY(QDir(m_data.path() + "/fixwarden").removeRecursively());
    QVERIFY(ServedFiles::write(listHostPath(), "[System32]\na.dll\n"));
    QStringList checkList;
    SysCheckList::LoadSysCheckDatFiles(&checkList);
    QCOMPARE(checkList, QStringList{"C:\\Windows\\System32\\a.dll"});
    QFileInfo recreated(exclusionHostPath());
    QVERIFY(recreated.isFile());
    QCOMPARE(recreated.size(), qint64(0));
}

// The list is the one start-up chose for the target's edition; before start-up there is none, and loading
// does not detect one on its own.
void TestSysCheckList::startUpChoosesTheList()
{
    const QString chosen = QStringLiteral("os\\win7\\win7_x64_pro.txt");
    QVERIFY(ServedFiles::write(m_program.path() + '/' + QString(chosen).replace('\\', '/'), "[System32]\nkernel32.dll\n"));
    Global::resetForTests();
    QStringList checkList;
    SysCheckList::LoadSysCheckDatFiles(&checkList);
    QVERIFY(checkList.isEmpty());
    QVERIFY(engineEdition().checkList.isEmpty());
    QVERIFY(!QFile::exists(m_program.path() + "/os.dll"));

    QCOMPARE(startEngine(m_program.path()).checkList, chosen);
    SysCheckList::LoadSysCheckDatFiles(&checkList);
    QCOMPARE(checkList, QStringList{"C:\\Windows\\System32\\kernel32.dll"});
}

// An edition without a list (Windows on ARM) adds nothing and says why, whatever list file lies around; the
// reason is not a failure to read a list.
void TestSysCheckList::armHasNoListAndSaysWhy()
{
    QVERIFY(ServedFiles::write(listHostPath(), "[System32]\na.dll\n"));
    QStringList checkList;
    QString reason = QStringLiteral("unset");
    SysCheckList::LoadSysCheckDatFiles(&checkList, &reason);
    QCOMPARE(checkList, QStringList{"C:\\Windows\\System32\\a.dll"});
    QVERIFY(reason.isEmpty());

    const QString why = QStringLiteral("no list of system files for Windows on ARM yet");
    TestEdition::change([&](Edition &edition) { edition.systemScanSkipReason = why; });
    checkList.clear();
    SysCheckList::LoadSysCheckDatFiles(&checkList, &reason);
    QVERIFY(checkList.isEmpty());
    QCOMPARE(reason, why);
    QCOMPARE(SysCheckList::skipReason(), why);
}

// A clean Windows 11 lacks nothing its shipped list names: the whole road from the hives and kernel32
// through start-up to a system scan finds no missing file. The targets hold what a clean Windows 11 holds
// (TargetBuilder's Windows 11 presets), not what the lists say. ARM64 has no list: the scan checks nothing.
void TestSysCheckList::cleanWindows11HasEveryListedFile_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("editionId");
    QTest::addColumn<QString>("list");

    QTest::newRow("pro x64") << int(TargetBuilder::Windows11Prox64) << "Professional" << "os\\win11\\win11_x64_pro.txt";
    QTest::newRow("home x64") << int(TargetBuilder::Windows11Prox64) << "Core" << "os\\win11\\win11_x64_h.txt";
    QTest::newRow("enterprise x64") << int(TargetBuilder::Windows11Prox64) << "Enterprise" << "os\\win11\\win11_x64_e.txt";
    QTest::newRow("pro arm64") << int(TargetBuilder::Windows11ProArm64) << "Professional" << QString();
}

void TestSysCheckList::cleanWindows11HasEveryListedFile()
{
    QFETCH(int, preset);
    QFETCH(QString, editionId);
    QFETCH(QString, list);

    QTemporaryDir root;
    QTemporaryDir program;
    QVERIFY(root.isValid() && program.isValid());
    // The shipped lists, as the program folder holds them.
    QVERIFY(QFile::link(QStringLiteral(FIXWARDEN_PROGRAM_DIR "/os"), program.filePath(QStringLiteral("os"))));
    TargetBuilder target(root.path());
    TargetBuilder::WindowsSpec spec = TargetBuilder::spec(TargetBuilder::Preset(preset));
    spec.editionId = editionId;
    target.useWindows(spec);
    QVERIFY(target.write());
    target.activate();
    const QString oldCurrent = QDir::currentPath();
    const Edition &edition = startEngine(program.path());
    QCOMPARE(edition.checkList, list);

    QStringList checkList;
    QString reason;
    SysCheckList::LoadSysCheckDatFiles(&checkList, &reason);
    QCOMPARE(checkList.isEmpty(), list.isEmpty());
    QCOMPARE(reason.isEmpty(), !list.isEmpty());

    {
        std::unique_ptr<ObjSystemScan> worker = startWorker<ObjSystemScan>();
        WorkerProbe page;
        page.attach(worker.get());
        QVERIFY(page.run(worker.get(), &ScanWorker::startScan));
        QCOMPARE(page.scannedItems, checkList);
        QCOMPARE(WorkerProbe::findingNames(worker.get()), QStringList());
    }

    QDir::setCurrent(oldCurrent);
    // Back to the Windows 7 target of the other tests.
    TargetBuilder windows7(m_target.path());
    windows7.useWindows(TargetBuilder::Windows7ProSP1x64);
    windows7.activate();
}

// A list or an exclusion file that is not a file (a FIFO would hold the read for ever) counts as unreadable.
void TestSysCheckList::notAFileGivesEmptyList_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asList");   // else the exclusion file
    for (const QString &kind : NotAFile::kinds()) {
        if (kind != QLatin1String("folder"))      // a folder as the list: unreadableListGivesEmptyList
            QTest::newRow(qPrintable(kind + QStringLiteral(" as list"))) << kind << true;
        QTest::newRow(qPrintable(kind + QStringLiteral(" as exclusions"))) << kind << false;
    }
}

void TestSysCheckList::notAFileGivesEmptyList()
{
    QFETCH(QString, kind);
    QFETCH(bool, asList);
    const QString host = asList ? listHostPath() : exclusionHostPath();
    if (!asList)
        QVERIFY(ServedFiles::write(listHostPath(), "[System32]\na.dll\n"));
    QVERIFY(NotAFile::make(kind, host));

    QStringList list;
    QVERIFY(NotAFile::returns([&] { SysCheckList::LoadSysCheckDatFiles(&list); }, {host}));
    // Without its exclusions the list is taken whole.
    QCOMPARE(list, asList ? QStringList() : QStringList{QStringLiteral("C:\\Windows\\System32\\a.dll")});
    if (QFileInfo(host).isDir())
        QVERIFY(QDir(host).removeRecursively());
    else
        QVERIFY(QFile::remove(host));
}

QTEST_MAIN(TestSysCheckList)
#include "tst_syschecklist.moc"
