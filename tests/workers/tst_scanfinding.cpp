// One finding as the workers record it and the pages read it: a file found in a folder named by the folder
// it shares and its own name, and every part of the details read back as it was set.

#include "workers/scanfinding.h"
#include "workers/scanresultlist.h"

#include <QtTest>

// Registers FindingDetails with Qt's meta-type system so QTest::addColumn<FindingDetails> can hold
// it as a data column and QFETCH can read it back.
Q_DECLARE_METATYPE(FindingDetails)

class TestScanFinding final : public QObject {
    Q_OBJECT

private slots:
    void fileInFolderIsNamedWhole_data();
    void fileInFolderIsNamedWhole();
    void detailsReadBackAsSet_data();
    void detailsReadBackAsSet();
    void missingPathIsItsOwnReason();
    void repairTextsReadBackAsSet();
};

void TestScanFinding::fileInFolderIsNamedWhole_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("name");

    // The expected name is the folder and the file name joined by one backslash. A folder that
    // already ends in one, such as the drive root "C:\\", adds none, giving "C:\\a.tmp".
    QTest::newRow("folder") << "C:\\Windows\\Temp"
                            << "a.tmp"
                            << "C:\\Windows\\Temp\\a.tmp";
    QTest::newRow("drive root") << "C:\\"
                                << "a.tmp"
                                << "C:\\a.tmp";
    QTest::newRow("not ASCII") << QString::fromUtf8("C:\\Users\\Zoë\\Temp") << QString::fromUtf8("报告 😀.tmp")
                               << QString::fromUtf8("C:\\Users\\Zoë\\Temp\\报告 😀.tmp");
    QTest::newRow("longest name") << "C:\\T" << QString(255, QLatin1Char('n'))
                                  << "C:\\T\\" + QString(255, QLatin1Char('n'));
    // 70000 characters is past any file system's limit, and the name is still expected whole, with
    // nothing cut.
    QTest::newRow("longer than any file system's")
        << "C:\\T" << QString(70000, QLatin1Char('n')) << "C:\\T\\" + QString(70000, QLatin1Char('n'));
}

void TestScanFinding::fileInFolderIsNamedWhole()
{
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, name);

    ScanResultList list;
    ScanFinding *finding = ScanFinding::inFolder(ScanCategory::Disk, FindingKind::JunkFile, folder, fileName);
    list.append(finding);
    // A second finding in the same folder means findFirst below has to tell the two apart by whole
    // name, not by folder.
    list.append(ScanFinding::inFolder(ScanCategory::Disk, FindingKind::JunkFile, folder, QStringLiteral("other")));
    QCOMPARE(finding->name(), name);
    QCOMPARE(finding->place(), folder);
    QCOMPARE(finding->category(), ScanCategory::Disk);
    QCOMPARE(finding->kind(), FindingKind::JunkFile);
    // Lookup goes by the full name the finding was built with, folder included, and returns the
    // first record holding it.
    QCOMPARE(list.findFirst(name), finding);

    // The place names the file only until it is set otherwise: the name stays.
    finding->setPlace(QStringLiteral("D:\\Elsewhere"));
    QCOMPARE(finding->name(), name);
    QCOMPARE(finding->place(), QStringLiteral("D:\\Elsewhere"));
}

void TestScanFinding::detailsReadBackAsSet_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<FindingDetails>("details");

    // junk's time carries milliseconds (…123), so details that kept only whole seconds would fail
    // the comparison at the end of detailsReadBackAsSet.
    FindingDetails junk;
    junk.size = 4096;
    junk.modified = QDateTime::fromMSecsSinceEpoch(1700000000123);
    FindingDetails registry;
    registry.root = QStringLiteral("HKLM");
    registry.key = QStringLiteral("SOFTWARE\\Vendor");
    registry.value = QStringLiteral("Path");
    registry.data = QStringLiteral("C:\\gone.exe");
    registry.check = 3;
    registry.missingPath = QStringLiteral("C:\\gone.exe");
    FindingDetails system;
    system.state = SystemFileState::ZeroFilled;
    // Size 0 and the epoch itself are real values here. The epoch date is valid, unlike the unset
    // date in the "none" row, and the isValid check tells the two apart.
    FindingDetails emptyFile;
    emptyFile.size = 0;
    emptyFile.modified = QDateTime::fromMSecsSinceEpoch(0);

    // Default details leave modified as an invalid QDateTime and every text empty.
    QTest::newRow("none") << QString() << FindingDetails();
    QTest::newRow("junk file") << QString() << junk;
    QTest::newRow("empty file of 1970") << QString() << emptyFile;
    QTest::newRow("registry entry") << QStringLiteral("the file it names is gone") << registry;
    QTest::newRow("system file") << QStringLiteral("every byte is zero") << system;
}

// A finding that names a missing path and has no reason of its own says so in words; a reason it was
// given is kept as given.
void TestScanFinding::missingPathIsItsOwnReason()
{
    FindingDetails details;
    details.key = QStringLiteral("SOFTWARE\\Vendor");
    details.missingPath = QStringLiteral("C:\\gone.exe");
    // Given no reason of its own, the finding builds one from missingPath: "names C:\\gone.exe,
    // which is missing".
    ScanFinding named(ScanCategory::Registry, FindingKind::StaleEntry, QStringLiteral("C:\\gone.exe"));
    named.setDetails(details);
    QCOMPARE(named.reason(), QStringLiteral("names C:\\gone.exe, which is missing"));
    ScanFinding given(ScanCategory::Registry, FindingKind::StaleEntry, QStringLiteral("C:\\gone.exe"));
    // The reason is set before the details, and the later setDetails does not replace it with the
    // built text.
    given.setReason(QStringLiteral("its use count is 0"));
    given.setDetails(details);
    QCOMPARE(given.reason(), QStringLiteral("its use count is 0"));
    // With neither details nor reason, the reason is a null QString.
    ScanFinding none(ScanCategory::Registry, FindingKind::StaleEntry, QStringLiteral("Empty"));
    QCOMPARE(none.reason(), QString());
}

void TestScanFinding::detailsReadBackAsSet()
{
    QFETCH(QString, reason);
    QFETCH(FindingDetails, details);

    ScanFinding finding(ScanCategory::Registry, FindingKind::StaleEntry, QStringLiteral("Path"));
    // The reason is set before the details, in the same order as the "given" case of
    // missingPathIsItsOwnReason. The registry row's expected reason therefore holds over its
    // missingPath.
    finding.setReason(reason);
    finding.setDetails(details);
    const FindingDetails read = finding.details();
    QCOMPARE(finding.name(), QStringLiteral("Path"));
    QCOMPARE(finding.reason(), reason);
    QCOMPARE(read.state, details.state);
    QCOMPARE(read.root, details.root);
    QCOMPARE(read.key, details.key);
    QCOMPARE(read.value, details.value);
    QCOMPARE(read.data, details.data);
    QCOMPARE(read.check, details.check);
    QCOMPARE(read.missingPath, details.missingPath);
    QCOMPARE(read.size, details.size);
    // Validity is compared first, so a failure shows whether a date was lost entirely or only
    // changed.
    QCOMPARE(read.modified.isValid(), details.modified.isValid());
    QCOMPARE(read.modified, details.modified);
}

// What a repair leaves is read back as set, also when set back to nothing.
void TestScanFinding::repairTextsReadBackAsSet()
{
    // Held by unique_ptr because no ScanResultList takes this finding, so nothing else deletes it.
    std::unique_ptr<ScanFinding> finding(
        ScanFinding::inFolder(ScanCategory::Disk, FindingKind::JunkFile, QStringLiteral("C:\\T"), QStringLiteral("a")));
    QVERIFY(finding->failureReason().isEmpty());
    QVERIFY(finding->restoredFrom().isEmpty());
    finding->setFailureReason(QStringLiteral("in use"));
    finding->setRestoredFrom(QStringLiteral("the install image"));
    QCOMPARE(finding->failureReason(), QStringLiteral("in use"));
    QCOMPARE(finding->restoredFrom(), QStringLiteral("the install image"));
    // Clearing the failure reason must leave restoredFrom untouched, since the two texts are
    // stored apart.
    finding->setFailureReason(QString());
    QVERIFY(finding->failureReason().isEmpty());
    QCOMPARE(finding->restoredFrom(), QStringLiteral("the install image"));
}

// Runs on a QCoreApplication, with no widgets needed.
QTEST_GUILESS_MAIN(TestScanFinding)
#include "tst_scanfinding.moc"
