// The system scan's check list read from a list file and filtered by the exclusion file, on a mounted
// Windows 7 target whose system folder is C:\Windows\system32.

#include "core/global.h"
#include "support/notafile.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "support/testfileserver.h"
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
