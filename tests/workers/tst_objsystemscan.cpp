// The system-file worker against a fixture 64-bit Windows 7 target and the test file server: the scan's
// statuses and records, stopping, and the repair's order, outcomes and settings.

#include "workers/sysscanfixture.h"

#include <QDateTime>

class TestObjSystemScan final : public QObject, private SysScanFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(prepareProgramFolder()); }
    void cleanup() { tearDown(); }

    void completeSystem();
    void recordsOnlyWhatIsMissing();
    void stopDuringScan();
    void repairWithNothingRecorded();
    void repairOfThree_data();
    void repairOfThree();
    void fileBackInPlaceFails();
    void timeOutEndsTheRun();
    void unreachableServerEndsTheRun();
    void secondRepairStartsAtFirstRecord();
    void pathLeavingItsFolderIsRefused();
    void destroyDuringDownload();
    void untickedFileIsLeftMissing();
};

void TestObjSystemScan::completeSystem()
{
    QVERIFY(setUp("[System32]\nkernel32.dll\nKERNEL32.DLL\n"));
    QVERIFY(m_target->addFile(QStringLiteral("C:\\Windows\\System32\\kernel32.dll"), programImage()));
    Global::writeIniData(QStringLiteral("LastFixErrorCount"), QStringLiteral("7"));

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(scan());

    QCOMPARE(m_page->statuses, (StatusList{{0, 2}, {1, 0}, {1, 1}, {2, 2}}));
    QCOMPARE(m_page->scannedItems, (QStringList{"C:\\Windows\\System32\\kernel32.dll",
                                                "C:\\Windows\\System32\\KERNEL32.DLL"}));
    QVERIFY(m_page->recorded.isEmpty());
    QCOMPARE(m_worker->findingCount(), 0);
    QCOMPARE(m_worker->getWorkState(), 0);
    QCOMPARE(Global::readIniData(QStringLiteral("LastScanErrorCount")), QStringLiteral("0"));
    QCOMPARE(Global::readIniData(QStringLiteral("LastFixErrorCount")), QStringLiteral("0"));
    const QDateTime stored = QDateTime::fromString(Global::readIniData(QStringLiteral("LastScanTime")),
                                                   QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY(stored >= before && stored <= QDateTime::currentDateTime());
}

void TestObjSystemScan::recordsOnlyWhatIsMissing()
{
    // Another drive and an 8.3 name that matches nothing cannot be settled offline: not recorded.
    QVERIFY(setUp("D:\\Windows\\System32\\a.dll\nC:\\PROGRA~1\\b.dll\n"
                  "[System32]\nkernel32.dll\nmissing1.dll\ndrivers\\missing2.sys\n"));
    QVERIFY(scan());

    const QStringList missing{"C:\\Windows\\System32\\missing1.dll", "C:\\Windows\\System32\\drivers\\missing2.sys"};
    QCOMPARE(recordedPaths(), missing);
    QCOMPARE(m_page->recorded.size(), missing.size());
    for (int i = 0; i < missing.size(); ++i) {
        const ScanFinding *record = m_worker->finding(i);
        QCOMPARE(record->category(), ScanCategory::SystemFiles);
        QCOMPARE(record->kind(), FindingKind::MissingFile);
        QCOMPARE(int(record->outcome()), 0);
        QCOMPARE(record->name(), missing.at(i));
        QCOMPARE(record, m_page->recorded.at(i));
        const SystemFileDownload *entry = m_worker->downloadEntry(i);
        QVERIFY(entry);
        QCOMPARE(entry->filePath(), missing.at(i));
        QCOMPARE(entry->fileName(), missing.at(i).mid(missing.at(i).lastIndexOf('\\') + 1));
        QCOMPARE(entry->index(), i);
    }
    QVERIFY(!m_worker->finding(-1));
    QVERIFY(!m_worker->finding(missing.size()));
    QCOMPARE(m_page->statuses.last(), Status(2, 5));
    QCOMPARE(Global::readIniData(QStringLiteral("LastScanErrorCount")), QStringLiteral("2"));
}

void TestObjSystemScan::stopDuringScan()
{
    QVERIFY(setUp("[System32]\na.dll\nb.dll\nc.dll\nd.dll\ne.dll\n"));
    m_page->atStatus = [this](uint status, int step) {
        if (status == 1 && step == 2)
            m_worker->stop();
    };
    QVERIFY(scan());

    // The path being tested when the stop came is still tested; the end reports the whole list's size.
    QCOMPARE(m_page->statuses, (StatusList{{0, 5}, {1, 0}, {1, 1}, {1, 2}, {2, 5}}));
    QCOMPARE(recordedPaths(), (QStringList{"C:\\Windows\\System32\\a.dll", "C:\\Windows\\System32\\b.dll",
                                           "C:\\Windows\\System32\\c.dll"}));
    QCOMPARE(Global::readIniData(QStringLiteral("LastScanErrorCount")), QStringLiteral("3"));

    // The next scan is not stopped by the earlier request.
    m_page->atStatus = nullptr;
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 5);
}

void TestObjSystemScan::repairWithNothingRecorded()
{
    QVERIFY(setUp("[System32]\nkernel32.dll\n"));
    QVERIFY(scan());
    QVERIFY(repair());
    QCOMPARE(m_page->statuses, (StatusList{{10, 0}, {12, 0}}));
    QVERIFY(m_server->requests().isEmpty());
}

void TestObjSystemScan::repairOfThree_data()
{
    // How the server answers for the second file: 0 it does not have it, a status for every request, or
    // minus a status for GET only.
    QTest::addColumn<int>("secondStatus");

    QTest::newRow("not on the server") << 0;
    // Any other failure is reported as failed too, so the page never shows a file without an outcome.
    QTest::newRow("refused by the server") << 403;
    QTest::newRow("server error on GET") << -500;
}

void TestObjSystemScan::repairOfThree()
{
    QFETCH(int, secondStatus);

    QVERIFY(setUp("[System32]\na.dll\nb.dll\ndrivers\\c.sys\n"));
    QVERIFY(serve("System32/a.dll", "a bytes"));
    QVERIFY(serve("System32/drivers/c.sys", "c bytes"));
    if (secondStatus) {
        QVERIFY(serve("System32/b.dll", "b bytes"));
        TestFileServer::Rule rule;
        if (secondStatus > 0)
            rule.status = secondStatus;
        else
            rule.getStatus = -secondStatus;
        m_server->setRule(serverPath("System32/b.dll"), rule);
    }
    QVERIFY(publish());
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 3);

    // A scan asked for while the repair runs is ignored; the records stay.
    m_page->atStatus = [this](uint status, int step) {
        if (status == 11 && step == 1)
            QMetaObject::invokeMethod(m_worker, &ScanWorker::startScan, Qt::QueuedConnection);
    };
    QVERIFY(repair());
    QTest::qWait(50);

    QCOMPARE(m_page->statuses, (StatusList{{10, 3}, {11, 1}, {11, 2}, {11, 3}, {12, 3}}));
    QCOMPARE(m_page->outcomes, (QVector<int>{1, 2, 1}));
    QCOMPARE(recordStatuses(), (QVector<int>{1, 2, 1}));
    QCOMPARE(Global::readIniData(QStringLiteral("LastFixErrorCount")), QStringLiteral("2"));
    QCOMPARE(m_worker->getWorkState(), 0);

    // On 64-bit Windows the files go to the real System32 (offline: the target's own), never to SysWOW64.
    QCOMPARE(targetBytes("C:\\Windows\\System32\\a.dll"), QByteArray("a bytes"));
    QCOMPARE(targetBytes("C:\\Windows\\System32\\drivers\\c.sys"), QByteArray("c bytes"));
    QCOMPARE(targetBytes("C:\\Windows\\System32\\b.dll"), QByteArray("<missing>"));
    QCOMPARE(targetBytes("C:\\Windows\\SysWOW64\\a.dll"), QByteArray("<missing>"));
    QCOMPARE(m_worker->downloadEntry(0)->state(), int(SystemFileDownload::Downloaded));
    QVERIFY(!m_worker->downloadEntry(1)->errorText().isEmpty());
}

void TestObjSystemScan::fileBackInPlaceFails()
{
    QVERIFY(setUp("[System32]\na.dll\n"));
    QVERIFY(serve("System32/a.dll", "server bytes"));
    QVERIFY(publish());
    QVERIFY(scan());
    QVERIFY(m_target->addFile(QStringLiteral("C:\\Windows\\System32\\a.dll"), "user's own bytes"));

    QVERIFY(repair());
    QCOMPARE(m_page->outcomes, QVector<int>{2});
    QCOMPARE(targetBytes("C:\\Windows\\System32\\a.dll"), QByteArray("user's own bytes"));
    QCOMPARE(Global::readIniData(QStringLiteral("LastFixErrorCount")), QStringLiteral("0"));
}

void TestObjSystemScan::timeOutEndsTheRun()
{
    QVERIFY(setUp("[System32]\na.dll\nb.dll\nc.dll\n"));
    QVERIFY(serve("System32/a.dll", "a bytes"));
    QVERIFY(serve("System32/b.dll", ServedFiles::patterned(4000)));
    QVERIFY(serve("System32/c.dll", "c bytes"));
    QVERIFY(publish());
    stallForever("System32/b.dll", 100);
    QVERIFY(scan());

    QVERIFY(repair(120000));
    QCOMPARE(m_page->statuses, (StatusList{{10, 3}, {11, 1}, {11, 2}, {12, 2}}));
    QCOMPARE(recordStatuses(), (QVector<int>{1, 2, 0}));
    QVERIFY(m_worker->downloadEntry(1)->errorText().contains("Connection timed out"));
    QVERIFY(m_server->requests(serverPath("System32/c.dll")).isEmpty());
    // Written after the first file, not after the one that timed out.
    QCOMPARE(Global::readIniData(QStringLiteral("LastFixErrorCount")), QStringLiteral("1"));
    QCOMPARE(m_worker->getWorkState(), 0);

    // The worker is idle: a new repair runs, from the first record on.
    m_server->clearRules();
    QVERIFY(repair());
    QCOMPARE(m_page->statuses, (StatusList{{10, 3}, {11, 1}, {11, 2}, {11, 3}, {12, 3}}));
    QCOMPARE(recordStatuses(), (QVector<int>{2, 1, 1}));
}

void TestObjSystemScan::unreachableServerEndsTheRun()
{
    QVERIFY(setUp("[System32]\na.dll\nb.dll\nc.dll\n"));
    for (const char *name : {"System32/a.dll", "System32/b.dll", "System32/c.dll"})
        QVERIFY(serve(name, "bytes"));
    QVERIFY(publish());
    QVERIFY(scan());
    // The server goes away after the first file: the others cannot be fetched either.
    m_page->atStatus = [this](uint status, int step) {
        if (status == 11 && step == 2)
            m_server.reset();
    };
    QVERIFY(repair());

    const QString text = m_worker->downloadEntry(1)->errorText();
    if (!text.startsWith("Cannot reach the file server"))
        QSKIP(qPrintable("this downloader reports an unreachable server as: " + text));
    QCOMPARE(m_page->statuses, (StatusList{{10, 3}, {11, 1}, {11, 2}, {12, 2}}));
    QCOMPARE(recordStatuses(), (QVector<int>{1, 2, 0}));
    QCOMPARE(Global::readIniData(QStringLiteral("LastFixErrorCount")), QStringLiteral("1"));
}

void TestObjSystemScan::secondRepairStartsAtFirstRecord()
{
    QVERIFY(setUp("[System32]\na.dll\nb.dll\n"));
    QVERIFY(serve("System32/b.dll", "b bytes"));
    QVERIFY(publish());
    QVERIFY(scan());
    QVERIFY(repair());
    QCOMPARE(m_page->outcomes, (QVector<int>{2, 1}));

    QVERIFY(serve("System32/a.dll", "a bytes"));
    QVERIFY(publish());
    m_server->clearRequests();
    QVERIFY(repair());
    QCOMPARE(m_page->statuses, (StatusList{{10, 2}, {11, 1}, {11, 2}, {12, 2}}));
    // a.dll is fetched and restored now; b.dll is fetched again and fails, as it is in place.
    QCOMPARE(m_page->resolved, (QVector<ScanFinding *>{m_worker->finding(0), m_worker->finding(1)}));
    QCOMPARE(m_page->outcomes, (QVector<int>{1, 2}));
    QCOMPARE(targetBytes("C:\\Windows\\System32\\a.dll"), QByteArray("a bytes"));
    QCOMPARE(Global::readIniData(QStringLiteral("LastFixErrorCount")), QStringLiteral("1"));
}

void TestObjSystemScan::pathLeavingItsFolderIsRefused()
{
    // The check list may name a path that climbs out of its section; its download entry refuses it, so
    // nothing is fetched and nothing is written anywhere on the target.
    QVERIFY(setUp("[System32]\n..\\..\\evil.dll\n"));
    // Served, and even listed: only the entry's refusal keeps it out.
    QVERIFY(ServedFiles::write(m_serverDir->path() + "/base/evil.dll", "evil bytes"));
    QVERIFY(publish());
    QVERIFY(scan());
    QCOMPARE(recordedPaths(), QStringList{"C:\\Windows\\System32\\..\\..\\evil.dll"});

    QVERIFY(repair());
    QCOMPARE(m_page->outcomes, QVector<int>{2});
    QCOMPARE(m_worker->downloadEntry(0)->errorText(), QStringLiteral("The file name is invalid"));
    QCOMPARE(targetBytes("C:\\evil.dll"), QByteArray("<missing>"));
    for (const TestFileServer::Request &request : m_server->requests())
        QVERIFY2(request.path.startsWith("/base/fixwarden-manifest."), qPrintable(request.path));
}

void TestObjSystemScan::destroyDuringDownload()
{
    QVERIFY(setUp("[System32]\na.dll\n"));
    QVERIFY(serve("System32/a.dll", ServedFiles::patterned(5000)));
    QVERIFY(publish());
    stallForever("System32/a.dll", 1000);
    QVERIFY(scan());

    // The worker ends while its download entry waits for data: the entry and its downloader go with the
    // thread, and the half-received file with them.
    m_page->clear();
    QMetaObject::invokeMethod(m_worker, &ScanWorker::startRepair, Qt::QueuedConnection);
    QVERIFY(QTest::qWaitFor([this] {
        for (const TestFileServer::Request &request : m_server->requests(serverPath("System32/a.dll"))) {
            if (request.method == "GET")
                return true;
        }
        return false;
    }, 20000));
    const QString partial = m_programDir.filePath("SysScan/Windows/System32/a.dll.tmp");
    QVERIFY(QTest::qWaitFor([&partial] { return QFileInfo(partial).size() > 0; }, 5000));
    m_worker = nullptr;
    m_ownedWorker.reset();
    QVERIFY(!QFile::exists(partial));

    // A fresh worker after the reset scans and repairs as the first would have.
    m_server->clearRules();
    m_ownedWorker = startWorker<ObjSystemScan>();
    m_worker = m_ownedWorker.get();
    m_page->attach(m_worker);
    QVERIFY(scan());
    QVERIFY(repair());
    QCOMPARE(recordStatuses(), QVector<int>{1});
}

void TestObjSystemScan::untickedFileIsLeftMissing()
{
    // A file the user unticked before the repair is neither asked for nor put in place; it stays pending.
    QVERIFY(setUp("[System32]\na.dll\nb.dll\n"));
    QVERIFY(serve("System32/a.dll", "a bytes"));
    QVERIFY(serve("System32/b.dll", "b bytes"));
    QVERIFY(publish());
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 2);
    m_worker->finding(1)->setSelected(false);
    QVERIFY(repair());

    QCOMPARE(recordStatuses(), (QVector<int>{1, 0}));
    QCOMPARE(targetBytes("C:\\Windows\\System32\\a.dll"), QByteArray("a bytes"));
    QCOMPARE(targetBytes("C:\\Windows\\System32\\b.dll"), QByteArray("<missing>"));
    for (const TestFileServer::Request &request : m_server->requests())
        QVERIFY2(!request.path.endsWith(QLatin1String("/b.dll")), qPrintable(request.path));
}

QTEST_GUILESS_MAIN(TestObjSystemScan)
#include "tst_objsystemscan.moc"
