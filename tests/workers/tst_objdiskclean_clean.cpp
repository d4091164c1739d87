// The disk junk worker's clean against a fixture Windows 7 target: outcomes, duplicate rules, stopping, runs
// that overlap, and the refusal to delete anything but the regular files the last scan recorded.

#include "workers/diskworkerfixture.h"

#include <QFileInfo>

// Each test gets a fresh fixture target, because init calls setUp and cleanup calls tearDown, so
// rules, findings, files and page records never carry over from one test to the next.
class TestObjDiskCleanSafety final : public QObject, private DiskWorkerFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cleanOutcomes();
    void sameFileUnderTwoRulesIsOneFinding();
    void findingLeftOutIsKept();
    void stopDuringClean();
    void scanWhileCleaningIsIgnored();

    void linksAreNeitherFollowedNorRecorded();
    void cleanRefusesWhatChangedSinceScan_data();
    void cleanRefusesWhatChangedSinceScan();
};

void TestObjDiskCleanSafety::initTestCase()
{
    // Runs once before any test. If it fails, the whole case stops before init is ever reached.
    QVERIFY(prepareProgramFolder());
}

void TestObjDiskCleanSafety::init()
{
    // Builds the fixture target anew for each test. The message names what failed when setUp
    // returns false.
    QVERIFY2(setUp(), "fixture target");
}

void TestObjDiskCleanSafety::cleanup()
{
    tearDown();
}

void TestObjDiskCleanSafety::cleanOutcomes()
{
    // The tests use tempFile's return value as the recorded path (compared with recordedPaths and
    // foundFiles) and reach the same file on the host through tempHost.
    const QString a = tempFile(QStringLiteral("a.tmp"));
    const QString b = tempFile(QStringLiteral("b.tmp"));
    const QString c = tempFile(QStringLiteral("sub/c.tmp"));
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"));
    QVERIFY(scan());
    // Taken before the clean, so the later compare shows the clean leaves the junk total
    // unchanged.
    const double size = m_worker->junkSizeMB();

    // Deleting b on the host after the scan means one recorded finding can no longer be cleaned,
    // while a and c still can.
    QVERIFY(QFile::remove(tempHost(QStringLiteral("b.tmp"))));   // vanished before the clean
    QVERIFY(clean());

    QCOMPARE(m_page->resolved.size(), 3);
    // Outcomes follow the recording order a, b, c. The vanished b gets 2 and both deleted files
    // get 1.
    QCOMPARE(m_page->outcomes, (QVector<int>{1, 2, 1}));
    // The page receives the worker's own finding objects, in the same order as the worker's
    // findings.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_page->resolved.at(i), m_worker->finding(i));
    QCOMPARE(int(m_worker->finding(0)->outcome()), 1);
    QCOMPARE(int(m_worker->finding(1)->outcome()), 2);
    QCOMPARE(int(m_worker->finding(2)->outcome()), 1);
    QVERIFY(!QFile::exists(tempHost(QStringLiteral("a.tmp"))));
    QVERIFY(!QFile::exists(tempHost(QStringLiteral("sub/c.tmp"))));
    // Only files are removed. TEMP and its sub folder are still directories afterwards.
    QVERIFY(QFileInfo(tempHost()).isDir());
    QVERIFY(QFileInfo(tempHost(QStringLiteral("sub"))).isDir());
    // The clean changes neither the totals nor the records.
    QVERIFY(m_worker->foundFiles(rule).isEmpty());
    QCOMPARE(m_worker->findingCount(), 3);
    QCOMPARE(m_worker->junkSizeMB(), size);
    QCOMPARE(recordedPaths(), (QStringList{a, b, c}));

    // A second clean without a scan has nothing left to do.
    m_page->resolved.clear();
    // Recreates a.tmp at the same recorded path, so any delete by a second clean would show.
    QVERIFY(tempFile(QStringLiteral("a.tmp")) == a);
    QVERIFY(clean());
    // The second clean still reports the same three status pairs as a normal run, but it resolves
    // nothing.
    QCOMPARE(m_page->statuses, (StatusList{{10, 1}, {11, 0}, {12, 1}}));
    QVERIFY(m_page->resolved.isEmpty());
    // a.tmp survives because its finding was already resolved by the first clean.
    QVERIFY(QFile::exists(tempHost(QStringLiteral("a.tmp"))));
}

void TestObjDiskCleanSafety::sameFileUnderTwoRulesIsOneFinding()
{
    // 2048 bytes of content give the size check a known value.
    const QString a = tempFile(QStringLiteral("a.tmp"), QByteArray(2048, 'a'));
    TDiskScanInfo *first = addRule(QStringLiteral("%TEMP%"));
    // The second rule reaches the same file through %tmp% with a *.tmp mask. Its found list must
    // stay empty.
    TDiskScanInfo *second = addRule(QStringLiteral("%tmp%"), 0, QStringLiteral("*.tmp"));
    QVERIFY(scan());
    // One file, found once: counted and sized by the first rule that matches it, never twice.
    QCOMPARE(recordedPaths(), QStringList{a});
    QCOMPARE(m_worker->foundFiles(first), QStringList{a});
    QCOMPARE(m_worker->foundFiles(second), QStringList());
    QCOMPARE(m_worker->findingCount(), 1);
    // 2048 / 1024 / 1024 = 0.001953125 MB. qFuzzyCompare avoids an exact double compare.
    QVERIFY(qFuzzyCompare(m_worker->junkSizeMB(), 2048 / 1024.0 / 1024.0));

    QVERIFY(clean());
    QCOMPARE(m_page->outcomes, QVector<int>{1});
    QCOMPARE(m_page->resolved, QVector<ScanFinding *>{m_worker->finding(0)});
    QVERIFY(!QFile::exists(tempHost(QStringLiteral("a.tmp"))));
}

void TestObjDiskCleanSafety::findingLeftOutIsKept()
{
    const QString a = tempFile(QStringLiteral("a.tmp"));
    const QString b = tempFile(QStringLiteral("b.tmp"));
    addRule(QStringLiteral("%TEMP%"));
    QVERIFY(scan());
    QCOMPARE(recordedPaths(), (QStringList{a, b}));
    // Deselecting finding 0 (a.tmp) after the scan keeps it out of the clean.
    m_worker->finding(0)->setSelected(false);

    QVERIFY(clean());
    // Only the selected finding is reported as resolved. The deselected one stays Pending and its
    // file stays on disk.
    QCOMPARE(m_page->resolved, (QVector<ScanFinding *>{m_worker->finding(1)}));
    QCOMPARE(m_worker->finding(0)->outcome(), FindingOutcome::Pending);
    QCOMPARE(m_worker->finding(1)->outcome(), FindingOutcome::Fixed);
    QVERIFY(QFile::exists(tempHost(QStringLiteral("a.tmp"))));
    QVERIFY(!QFile::exists(tempHost(QStringLiteral("b.tmp"))));
}

void TestObjDiskCleanSafety::stopDuringClean()
{
    tempFile(QStringLiteral("a.tmp"));
    tempFile(QStringLiteral("b.tmp"));
    tempFile(QStringLiteral("c.tmp"));
    // d.tmp lies outside TEMP, so the second rule has a finding of its own to leave untouched.
    QVERIFY(m_target->addFile(QStringLiteral("C:\\Junk\\d.tmp")));
    TDiskScanInfo *first = addRule(QStringLiteral("%TEMP%"));
    TDiskScanInfo *second = addRule(QStringLiteral("C:\\Junk"));
    QVERIFY(scan());

    // The stop comes as the first rule's clean begins.
    m_page->atStatus = [this](uint status, int) {
        if (status == 11)
            m_worker->stop();
    };
    QVERIFY(clean());
    // Ends after the current file: the rule's other paths are dropped, the next rule is not begun.
    QCOMPARE(m_page->statuses, (StatusList{{10, 2}, {11, 0}, {12, 1}}));
    // Exactly one outcome: a.tmp was deleted before the stop took effect.
    QCOMPARE(m_page->outcomes, QVector<int>{1});
    QVERIFY(!QFile::exists(tempHost(QStringLiteral("a.tmp"))));
    QVERIFY(QFile::exists(tempHost(QStringLiteral("b.tmp"))));
    QVERIFY(QFile::exists(tempHost(QStringLiteral("c.tmp"))));
    QVERIFY(QFile::exists(m_target->hostPath(QStringLiteral("C:\\Junk\\d.tmp"))));
    // b.tmp's finding keeps outcome 0 because the clean ended before reaching it.
    QCOMPARE(int(m_worker->finding(1)->outcome()), 0);
    // The first rule's list is emptied even though b and c remain. The second rule's list still
    // holds d.
    QVERIFY(m_worker->foundFiles(first).isEmpty());
    QCOMPARE(m_worker->foundFiles(second).size(), 1);
    // Once clean returns after the stop, the worker no longer reports itself busy.
    QCOMPARE(m_worker->isWorking(), false);
}

void TestObjDiskCleanSafety::scanWhileCleaningIsIgnored()
{
    tempFile(QStringLiteral("a.tmp"));
    tempFile(QStringLiteral("b.tmp"));
    addRule(QStringLiteral("%TEMP%"));
    QVERIFY(scan());
    const QStringList recorded = recordedPaths();
    // A known value is written here, so a scan that ran during the clean would show up as a
    // changed LastDiscScanTime.
    Global::writeIniData(QStringLiteral("LastDiscScanTime"), QStringLiteral("2001-02-03 04:05:06"));

    // -1 remains only if the callback never ran. The compare to 1 shows it ran while the worker
    // was busy.
    int busyDuringClean = -1;
    m_page->atStatus = [this, &busyDuringClean](uint status, int) {
        if (status != 11)
            return;
        busyDuringClean = m_worker->isWorking();
        // This scan must have no effect: statuses, recorded paths, outcomes and the ini value are
        // all checked unchanged below.
        m_worker->startScan();   // direct call while the clean runs
    };
    QVERIFY(clean());

    QCOMPARE(busyDuringClean, 1);
    QCOMPARE(m_page->statuses, (StatusList{{10, 1}, {11, 0}, {12, 1}}));
    QCOMPARE(recordedPaths(), recorded);
    QCOMPARE(m_page->outcomes, (QVector<int>{1, 1}));
    QCOMPARE(Global::readIniData(QStringLiteral("LastDiscScanTime")), QStringLiteral("2001-02-03 04:05:06"));
}

// ---------------------------------------------------------------------------------------------------------

void TestObjDiskCleanSafety::linksAreNeitherFollowedNorRecorded()
{
    // A precious file with known content, outside TEMP, for the links to point at.
    QVERIFY(m_target->addFile(QStringLiteral("C:\\Users\\bob\\Documents\\Precious\\p1.doc"), "precious"));
    const QString precious = m_target->hostPath(QStringLiteral("C:\\Users\\bob\\Documents\\Precious"));
    const QString real = tempFile(QStringLiteral("real.tmp"));
    // A folder link inside TEMP to the precious folder. Following it would reach p1.doc.
    QVERIFY(QFile::link(precious, tempHost(QStringLiteral("link"))));
    // A file link inside TEMP straight to the precious file.
    QVERIFY(QFile::link(precious + QStringLiteral("/p1.doc"), tempHost(QStringLiteral("p1.doc"))));
    // A name no Windows file can have: as a target path it would lead up and into Documents.
    QFile odd(tempHost(QStringLiteral("..\\..\\..\\..\\Documents\\Precious\\p1.doc")));
    QVERIFY(odd.open(QIODevice::WriteOnly));
    odd.close();
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"));

    QVERIFY(scan());
    // Only real.tmp is recorded. Neither link and not the odd-named file.
    QCOMPARE(m_worker->foundFiles(rule), QStringList{real});
    QCOMPARE(m_worker->findingCount(), 1);

    QVERIFY(clean());
    // The real file is deleted (outcome 1). The precious file keeps its bytes and both links are
    // still links.
    QCOMPARE(int(m_worker->finding(0)->outcome()), 1);
    QFile kept(precious + QStringLiteral("/p1.doc"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("precious"));
    QVERIFY(QFileInfo(tempHost(QStringLiteral("link"))).isSymLink());
    QVERIFY(QFileInfo(tempHost(QStringLiteral("p1.doc"))).isSymLink());
}

void TestObjDiskCleanSafety::cleanRefusesWhatChangedSinceScan_data()
{
    // change picks how TEMP is altered between the scan and the clean.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QVector<int>>("outcomes");   // of Temp/p2.doc and Temp/sub/p1.doc

    // In each row, 2 marks a path the clean refused because it changed, and 1 marks a path deleted
    // normally. Swapping the rule folder itself refuses both.
    QTest::newRow("file swapped for a link") << "file-link" << QVector<int>{2, 1};
    QTest::newRow("folder swapped for a link") << "folder-link" << QVector<int>{1, 2};
    QTest::newRow("rule folder swapped for a link") << "root-link" << QVector<int>{2, 2};
    // p2.doc becomes a directory with a folder inside it.
    QTest::newRow("file swapped for a folder") << "file-folder" << QVector<int>{2, 1};
}

void TestObjDiskCleanSafety::cleanRefusesWhatChangedSinceScan()
{
    QFETCH(QString, change);
    QFETCH(QVector<int>, outcomes);

    // The precious folder mirrors the junk's names, so a link swapped in leads to a file of the same name.
    const QStringList preciousFiles{"p2.doc", "sub/p1.doc", "p1.doc"};
    for (const QString &file : preciousFiles) {
        // Target paths use backslashes, hence the replace. Each file's content is "precious " plus
        // its name, so each one can be checked afterwards.
        QVERIFY(m_target->addFile(QStringLiteral("C:\\Users\\bob\\Documents\\Precious\\") + QString(file).replace('/', '\\'),
                                  "precious " + file.toUtf8()));
    }
    const QString precious = m_target->hostPath(QStringLiteral("C:\\Users\\bob\\Documents\\Precious"));
    const QString p2 = tempFile(QStringLiteral("p2.doc"));
    const QString p1 = tempFile(QStringLiteral("sub/p1.doc"));
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"));
    QVERIFY(scan());
    // The recording order p2 then sub/p1 sets the order of the outcomes column.
    QCOMPARE(m_worker->foundFiles(rule), (QStringList{p2, p1}));

    if (change == QLatin1String("file-link")) {
        QVERIFY(QFile::remove(tempHost(QStringLiteral("p2.doc"))));
        QVERIFY(QFile::link(precious + QStringLiteral("/p2.doc"), tempHost(QStringLiteral("p2.doc"))));
    } else if (change == QLatin1String("folder-link")) {
        QVERIFY(QDir(tempHost(QStringLiteral("sub"))).removeRecursively());
        QVERIFY(QFile::link(precious, tempHost(QStringLiteral("sub"))));
    } else if (change == QLatin1String("root-link")) {
        // TEMP is renamed aside rather than deleted, then the precious folder is linked in its
        // place.
        QVERIFY(QDir().rename(tempHost(), tempHost() + QStringLiteral(".old")));
        QVERIFY(QFile::link(precious, tempHost()));
    } else {
        QVERIFY(QFile::remove(tempHost(QStringLiteral("p2.doc"))));
        QVERIFY(QDir().mkpath(tempHost(QStringLiteral("p2.doc/inner"))));
    }
    platform::files().forget(m_temp);

    QVERIFY(clean());
    QCOMPARE(m_page->outcomes, outcomes);
    // In every row, each precious file must keep its exact bytes.
    for (const QString &file : preciousFiles) {
        QFile kept(precious + QLatin1Char('/') + file);
        QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(file));
        QCOMPARE(kept.readAll(), "precious " + file.toUtf8());
    }
    // The folder put in place of p2.doc survives with its inner folder, so the refused path's tree
    // was not removed.
    if (change == QLatin1String("file-folder"))
        QVERIFY(QFileInfo(tempHost(QStringLiteral("p2.doc/inner"))).isDir());
}

QTEST_MAIN(TestObjDiskCleanSafety)
#include "tst_objdiskclean_clean.moc"
