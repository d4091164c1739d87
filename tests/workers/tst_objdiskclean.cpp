// The disk junk worker's scan against a fixture Windows 7 target: variable expansion, the walk, the records,
// the dump file, the status sequences, the log, and the worker's end while it waits for the page.

#include "workers/diskworkerfixture.h"

#include "core/envexpand.h"
#include "core/filelogger.h"
#include "core/loghandler.h"
#include "rules/cdiskscanconfig.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextCodec>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>

class TestObjDiskClean final : public QObject, private DiskWorkerFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void expandEnvVariable_data();
    void expandEnvVariable();
    void expandUsesTargetEnvironment();

    void scanFindsWholeTreeBreadthFirst();
    void patternRules_data();
    void patternRules();
    void rulesNamingNoPlaceOnTargetAreSkipped_data();
    void rulesNamingNoPlaceOnTargetAreSkipped();
    void folderNamesWithPercentSignsAreLiteral();
    void twoScansGiveSameTotals();
    void filesChangedWithinADayAreNotJunk_data();
    void filesChangedWithinADayAreNotJunk();
    void statusSequences_data();
    void statusSequences();
    void dumpFileForm();
    void rulesFromDatabase();
    void logLines();
    void stopDuringScan();

    void destroyWhileBlockedInEmission();
};

void TestObjDiskClean::initTestCase()
{
    QVERIFY(prepareProgramFolder());
    // The program's own way to the log file: the worker's lines reach it through the categories.
    LogHandler::install(LogHandler::Terminal::Qt);
}

void TestObjDiskClean::init()
{
    QVERIFY2(setUp(), "fixture target");
}

void TestObjDiskClean::cleanup()
{
    tearDown();
}

void TestObjDiskClean::expandEnvVariable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<QString>("result");

    QTest::newRow("no variable") << "C:\\Windows\\Temp" << true << "C:\\Windows\\Temp";
    QTest::newRow("leading variable") << "%TEMP%\\Low" << true << "C:\\T\\Low";
    QTest::newRow("name in any case") << "%SystemRoot%\\Prefetch" << true << "C:\\Windows\\Prefetch";
    QTest::newRow("exact case wins") << "%Dup%" << true << "exact";
    QTest::newRow("variable inside") << "C:\\x\\%TEMP%\\y" << true << "C:\\x\\C:\\T\\y";
    QTest::newRow("unset variable") << "%NOT_SET%\\Temp" << false << "%NOT_SET%\\Temp";
    QTest::newRow("empty value") << "%EMPTY%\\Temp" << false << "%EMPTY%\\Temp";
    QTest::newRow("lone percent") << "C:\\50%\\x" << false << "C:\\50%\\x";
    QTest::newRow("lone percent before a set name") << "C:\\Junk\\%temp" << false << "C:\\Junk\\%temp";
    QTest::newRow("empty name") << "%%\\x" << false << "%%\\x";
    // One span, first to last percent sign: two references name one variable that does not exist.
    QTest::newRow("two references") << "%TEMP%\\%TEMP%" << false << "%TEMP%\\%TEMP%";
}

void TestObjDiskClean::expandEnvVariable()
{
    QFETCH(QString, path);
    QFETCH(bool, expanded);
    QFETCH(QString, result);

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TEMP"), QStringLiteral("C:\\T"));
    environment.insert(QStringLiteral("SYSTEMROOT"), QStringLiteral("C:\\Windows"));
    environment.insert(QStringLiteral("DUP"), QStringLiteral("folded"));
    environment.insert(QStringLiteral("Dup"), QStringLiteral("exact"));
    environment.insert(QStringLiteral("EMPTY"), QString());

    QCOMPARE(::expandEnvVariable(path, environment), expanded);
    QCOMPARE(path, result);
}

void TestObjDiskClean::expandUsesTargetEnvironment()
{
    // The target's own variables, never the host's.
    qputenv("FW_HOST_ONLY_VARIABLE", "/tmp");
    QString hostOnly = QStringLiteral("%FW_HOST_ONLY_VARIABLE%\\x");
    QVERIFY(!::expandEnvVariable(hostOnly));
    qunsetenv("FW_HOST_ONLY_VARIABLE");

    QString temp = QStringLiteral("%temp%\\x");
    QVERIFY(::expandEnvVariable(temp));
    QCOMPARE(temp, QString(m_temp).replace(QLatin1Char('/'), QLatin1Char('\\')) + QStringLiteral("\\x"));
    QVERIFY(temp.contains(QLatin1String("\\bob\\")));
}

void TestObjDiskClean::scanFindsWholeTreeBreadthFirst()
{
    // Sizes chosen so a file counted twice or missed changes the total.
    const QString hidden = tempFile(QStringLiteral(".hidden"), QByteArray(1000, 'h'));
    const QString a = tempFile(QStringLiteral("a.tmp"), QByteArray(2000, 'a'));
    const QString b = tempFile(QStringLiteral("B.dat"), QByteArray(3000, 'b'));
    const QString c = tempFile(QStringLiteral("sub/c.log"), QByteArray(4000, 'c'));
    const QString d = tempFile(QStringLiteral("sub/.hiddendir/d.x"), QByteArray(5000, 'd'));
    const QString e = tempFile(QStringLiteral("sub/deeper/e.y"), QByteArray(6000, 'e'));
    const QString f = tempFile(QStringLiteral("zfolder/f"), QByteArray(7000, 'f'));
    QVERIFY(m_target->addFolder(QString(m_temp + QStringLiteral("/empty")).replace(QLatin1Char('/'), QLatin1Char('\\'))));
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"));

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(scan());

    // Level by level; within a folder by name ignoring case, files and folders mixed.
    const QStringList expected{hidden, a, b, c, f, d, e};
    QCOMPARE(m_worker->foundFiles(rule), expected);
    QCOMPARE(recordedPaths(), expected);
    QCOMPARE(m_page->scannedItems, expected);
    QCOMPARE(m_page->scannedSections, QStringList(QVector<QString>(7, QStringLiteral("junk (en)")).toList()));
    QVERIFY(a.startsWith(QLatin1String("C:\\Users\\bob\\")));

    const double totalMB = 28000 / 1024.0 / 1024.0;
    QCOMPARE(rule->nFileCount, 7);
    QVERIFY(qFuzzyCompare(rule->dTotalSizeMB, totalMB));
    QCOMPARE(m_worker->findingCount(), 7);
    QVERIFY(qFuzzyCompare(m_worker->junkSizeMB(), totalMB));
    QCOMPARE(m_worker->isWorking(), false);

    for (int i = 0; i < expected.size(); ++i) {
        const ScanFinding *item = m_worker->finding(i);
        QVERIFY(item);
        QCOMPARE(item->category(), ScanCategory::Disk);
        QCOMPARE(item->kind(), FindingKind::JunkFile);
        QCOMPARE(int(item->outcome()), 0);
        QCOMPARE(item->name(), expected.at(i));
        QCOMPARE(item->rule(), QStringLiteral("junk (en)"));
    }
    QVERIFY(!m_worker->finding(-1));
    QVERIFY(!m_worker->finding(expected.size()));

    const QDateTime stored = QDateTime::fromString(Global::readIniData(QStringLiteral("LastDiscScanTime")),
                                                   QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY(stored.isValid());
    QVERIFY(stored >= before && stored <= QDateTime::currentDateTime());
}

void TestObjDiskClean::patternRules_data()
{
    QTest::addColumn<QString>("extName");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");

    // Patterns filter folders too: "sub" is never entered, "cache.tmp" and "Logs.log" are.
    QTest::newRow("two patterns")
        << "*.tmp;*.LOG"
        << QStringList{"a.tmp", "b.log", "c.txt", "sub/d.tmp", "cache.tmp/e.tmp", "cache.tmp/f.txt", "Logs.log/g.log"}
        << QStringList{"a.tmp", "b.log", "cache.tmp/e.tmp", "Logs.log/g.log"};
    QTest::newRow("empty parts") << "*.tmp;;" << QStringList{"a.tmp", "b.txt", "c"} << QStringList{"a.tmp"};
    QTest::newRow("one name, any case") << "thumbs.db" << QStringList{"Thumbs.db", "x.db"} << QStringList{"Thumbs.db"};
}

void TestObjDiskClean::patternRules()
{
    QFETCH(QString, extName);
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);

    for (const QString &file : files)
        QVERIFY(!tempFile(file).isEmpty());
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"), 0, extName);
    QVERIFY(scan());

    QStringList expectedPaths;
    for (const QString &file : expected)
        expectedPaths.append(QString(m_temp + QLatin1Char('/') + file).replace(QLatin1Char('/'), QLatin1Char('\\')));
    QCOMPARE(m_worker->foundFiles(rule), expectedPaths);
    QCOMPARE(m_worker->findingCount(), expected.size());
}

void TestObjDiskClean::rulesNamingNoPlaceOnTargetAreSkipped_data()
{
    QTest::addColumn<QString>("trashPath");
    QTest::addColumn<int>("found");

    // The fixture holds junk at C:\Junk of the target and at Junk in the program folder: an unset variable
    // dropped from "%X%\Junk" would leave "\Junk", read on the target's root or the host, and
    // "C:\%X%Junk" would become C:\Junk.
    QTest::newRow("the junk folder itself") << "C:\\Junk" << 1;
    QTest::newRow("unset variable") << "%NO_SUCH_VARIABLE%\\Junk" << 0;
    QTest::newRow("unset variable alone") << "%NO_SUCH_VARIABLE%" << 0;
    QTest::newRow("unset variable inside") << "C:\\%NO_SUCH_VARIABLE%Junk" << 0;
    QTest::newRow("empty variable name") << "%%\\Junk" << 0;
    QTest::newRow("drive that is not the target's") << "D:\\Junk" << 0;
    QTest::newRow("relative folder") << "Junk" << 0;
    QTest::newRow("rooted without drive") << "\\Junk" << 0;
}

void TestObjDiskClean::rulesNamingNoPlaceOnTargetAreSkipped()
{
    QFETCH(QString, trashPath);
    QFETCH(int, found);

    QVERIFY(m_target->addFile(QStringLiteral("C:\\Junk\\a.tmp")));
    QVERIFY(QDir().mkpath(QStringLiteral("Junk")));
    QFile hostJunk(QStringLiteral("Junk/a.tmp"));
    QVERIFY(hostJunk.open(QIODevice::WriteOnly));
    hostJunk.close();

    TDiskScanInfo *rule = addRule(trashPath);
    QVERIFY(scan());
    QCOMPARE(m_page->statuses, (StatusList{{0, 1}, {1, 0}, {2, 1}}));
    QCOMPARE(m_worker->foundFiles(rule).size(), found);
    QCOMPARE(rule->nFileCount, found);
    QCOMPARE(m_worker->findingCount(), found);
    if (found)
        QCOMPARE(m_worker->foundFiles(rule).first(), QStringLiteral("C:\\Junk\\a.tmp"));
    QVERIFY(QFile::exists(QStringLiteral("Junk/a.tmp")));
    QVERIFY(QDir(QStringLiteral("Junk")).removeRecursively());
}

void TestObjDiskClean::folderNamesWithPercentSignsAreLiteral()
{
    // Only the rule's own folder holds a variable; a folder found on disk is walked by its name as it is.
    QVERIFY(m_target->addFile(QStringLiteral("C:\\Windows\\a.tmp"), "precious"));
    const QString literal = tempFile(QStringLiteral("%SystemRoot%/a.tmp"));
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"));

    QVERIFY(scan());
    QCOMPARE(m_worker->foundFiles(rule), QStringList{literal});
    QVERIFY(clean());
    QCOMPARE(int(m_worker->finding(0)->outcome()), 1);
    QVERIFY(!QFile::exists(tempHost(QStringLiteral("%SystemRoot%/a.tmp"))));
    QVERIFY(QFile::exists(m_target->hostPath(QStringLiteral("C:\\Windows\\a.tmp"))));
}

void TestObjDiskClean::twoScansGiveSameTotals()
{
    tempFile(QStringLiteral("a.tmp"), QByteArray(1500, 'a'));
    tempFile(QStringLiteral("sub/b.tmp"), QByteArray(2500, 'b'));
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"));

    QVERIFY(scan());
    const int count = m_worker->findingCount();
    const double size = m_worker->junkSizeMB();
    const QStringList first = recordedPaths();
    QVERIFY(scan());

    QCOMPARE(count, 2);
    QCOMPARE(m_worker->findingCount(), count);
    QCOMPARE(m_worker->junkSizeMB(), size);
    QCOMPARE(rule->nFileCount, 2);
    QCOMPARE(m_worker->foundFiles(rule).size(), 2);
    QCOMPARE(recordedPaths(), first);
}

void TestObjDiskClean::filesChangedWithinADayAreNotJunk_data()
{
    QTest::addColumn<qint64>("mtimeAgeSeconds");   // how far back the file's modification time is set
    QTest::addColumn<int>("minAgeSeconds");        // the scan's junk age
    QTest::addColumn<QByteArray>("runMinAge");     // FIXWARDEN_JUNK_MIN_AGE; empty: not set
    QTest::addColumn<bool>("junk");

    // The files arrive now, as an unpacker or a copy writes them: the modification time is set to the
    // source's, the change and creation times are the moment of arrival. What counts is the latest of the
    // three, so a payload unpacked a moment ago is no junk however old its modification time says it is.
    QTest::newRow("unpacked now, dated two days back") << qint64(2 * 86400) << 86400 << QByteArray() << false;
    QTest::newRow("unpacked now, dated a day and a minute back") << qint64(86400 + 60) << 86400 << QByteArray() << false;
    QTest::newRow("unpacked now, dated years back") << qint64(10 * 365 * 86400) << 86400 << QByteArray() << false;
    QTest::newRow("a minute short of a day") << qint64(86400 - 60) << 86400 << QByteArray() << false;
    QTest::newRow("just written") << qint64(0) << 86400 << QByteArray() << false;
    // Past the junk age (none here), the file is junk whatever its modification time.
    QTest::newRow("dated two days back, no junk age") << qint64(2 * 86400) << 0 << QByteArray() << true;
    QTest::newRow("just written, no junk age") << qint64(0) << 0 << QByteArray() << true;
    // A run told its own junk age, over the program's (the demo, whose files all arrived a moment ago).
    QTest::newRow("unpacked now, any age for this run") << qint64(2 * 86400) << 86400 << QByteArray("0") << true;
    QTest::newRow("unpacked now, an hour for this run") << qint64(2 * 86400) << 0 << QByteArray("3600") << false;
    // The latest time is the one ahead of the clock: still in the future, so not older than anything.
    QTest::newRow("dated ahead of the clock") << qint64(-3600) << 0 << QByteArray() << false;
}

// An installation in progress or a file just opened from an archive is still in use: whatever the rule
// says, the scan leaves it out, at any depth, and so the clean never reaches it.
void TestObjDiskClean::filesChangedWithinADayAreNotJunk()
{
    QFETCH(qint64, mtimeAgeSeconds);
    QFETCH(int, minAgeSeconds);
    QFETCH(QByteArray, runMinAge);
    QFETCH(bool, junk);

    const QString file = tempFile(QStringLiteral("setup/part.tmp"));
    // Set as an unpacker does: utimensat on the new file's name (its change time becomes now).
    const qint64 when = QDateTime::currentSecsSinceEpoch() - mtimeAgeSeconds;
    const timespec times[2] = {{time_t(when), 0}, {time_t(when), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(tempHost(QStringLiteral("setup/part.tmp"))).constData(), times, 0),
             0);
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"));
    Timing::setForTests(Timing::JunkMinAge, minAgeSeconds * 1000);
    if (!runMinAge.isEmpty())
        qputenv("FIXWARDEN_JUNK_MIN_AGE", runMinAge);
    const bool scanned = scan();
    qunsetenv("FIXWARDEN_JUNK_MIN_AGE");
    Timing::setForTests(Timing::JunkMinAge, 0);
    QVERIFY(scanned);

    QCOMPARE(m_worker->foundFiles(rule), junk ? QStringList{file} : QStringList());
}

void TestObjDiskClean::statusSequences_data()
{
    QTest::addColumn<int>("rules");
    QTest::addColumn<StatusList>("scanStatuses");
    QTest::addColumn<StatusList>("cleanStatuses");

    QTest::newRow("no rules") << 0 << StatusList{{0, 0}, {2, 0}} << StatusList{{10, 0}, {12, 0}};
    QTest::newRow("one rule") << 1 << StatusList{{0, 1}, {1, 0}, {2, 1}} << StatusList{{10, 1}, {11, 0}, {12, 1}};
    QTest::newRow("three rules") << 3 << StatusList{{0, 3}, {1, 0}, {1, 1}, {1, 2}, {2, 3}}
                                 << StatusList{{10, 3}, {11, 0}, {11, 1}, {11, 2}, {12, 3}};
}

void TestObjDiskClean::statusSequences()
{
    QFETCH(int, rules);
    QFETCH(StatusList, scanStatuses);
    QFETCH(StatusList, cleanStatuses);

    tempFile(QStringLiteral("a.tmp"));
    for (int i = 0; i < rules; ++i)
        addRule(i == 1 ? QStringLiteral("C:\\Missing") : QStringLiteral("%TEMP%"));

    QVERIFY(scan());
    QCOMPARE(m_page->statuses, scanStatuses);
    QVERIFY(clean());
    QCOMPARE(m_page->statuses, cleanStatuses);
    QCOMPARE(m_worker->isWorking(), false);
}

void TestObjDiskClean::dumpFileForm()
{
    const QString a = tempFile(QStringLiteral("a.tmp"));
    const QString b = tempFile(QStringLiteral("sub/b.tmp"));
    addRule(QStringLiteral("%TEMP%"), 1, QString(), QStringLiteral("临时文件"));
    addRule(QStringLiteral("C:\\Missing"), 1, QString(), QStringLiteral("empty"));

    // A dump of an earlier, longer run must not survive past the new end.
    QFile old(QStringLiteral("dumpFile.txt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4096, 'x'));
    old.close();

    QVERIFY(scan());
    const QString bar(51, QLatin1Char('='));
    const QString text = bar + "\n=========临时文件=============\n" + a + "\n" + b + "\n" + bar + "\n"
                       + bar + "\n=========empty=============\n" + bar + "\n";
    QFile dump(QStringLiteral("dumpFile.txt"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    // UTF-8 with its byte order mark, whatever the locale: the Chinese heading survives on every Windows.
    QCOMPARE(dump.readAll(), QByteArray("\xEF\xBB\xBF") + text.toUtf8());
}

void TestObjDiskClean::rulesFromDatabase()
{
    // The rules the program runs: read from dedazada.db in the program folder for the target's version.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(QStringLiteral("dedazada.db"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral(
            "create table disk_scan_info (platform_id int, platform_name text, platform_cpu int, desc_cn text,"
            " desc_en text, trash_path text, ext_name text, clean_all_flag int)")));
        QVERIFY(query.exec(QStringLiteral(
            "create table reg_scan_info (platform_id int, platform_name text, platform_cpu int, err_type int,"
            " desc_cn text, desc_en text, reg_path text)")));
        QVERIFY(query.exec(QStringLiteral(
            "insert into disk_scan_info values (61, 'Windows 7', 1, 'temp', 'Temporary files', '%TEMP%', '*.tmp', 0),"
            " (51, 'Windows XP', 0, 'xp', 'XP files', 'C:\\Junk', '', 1)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    QVERIFY(m_target->addFile(QStringLiteral("C:\\Junk\\xp.tmp")));
    const QString a = tempFile(QStringLiteral("a.tmp"));
    tempFile(QStringLiteral("b.txt"));

    CDiskScanConfig::releaseInstance();
    CDiskScanConfig::setVersionCodeForTests([] { return 611; });
    // Loaded on the GUI thread before the worker runs, as the main window does.
    QCOMPARE(CDiskScanConfig::instance()->diskScanInfoList()->size(), 1);
    ObjDiskClean::setRuleListForTests(nullptr);
    QVERIFY(scan());
    CDiskScanConfig::setVersionCodeForTests({});

    QCOMPARE(m_page->statuses, (StatusList{{0, 1}, {1, 0}, {2, 1}}));
    QCOMPARE(recordedPaths(), QStringList{a});
    QCOMPARE(m_page->scannedSections, QStringList{QStringLiteral("Temporary files")});
    CDiskScanConfig::releaseInstance();
    QFile::remove(QStringLiteral("dedazada.db"));
}

void TestObjDiskClean::logLines()
{
    tempFile(QStringLiteral("a.tmp"));
    addRule(QStringLiteral("%TEMP%"));
    FileLogger *log = FileLogger::instance();
    auto logged = [] {
        QFile file(QStringLiteral("dedazada-log.txt"));
        QList<QByteArray> texts;
        if (!file.open(QIODevice::ReadOnly))
            return texts;
        // "[DEBUG][yyyy-MM-dd hh:mm:ss]" before each text.
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                texts.append(line.startsWith("[DEBUG][") ? line.mid(28) : line);
        }
        return texts;
    };

    // Debug lines only: a file at level 2 (info and worse) stays empty.
    log->setLevel(2);
    log->reopenForTests();
    const bool scannedQuietly = scan();
    log->setLevel(3);   // the program's level since the categories decide
    QVERIFY(scannedQuietly);
    QVERIFY(logged().isEmpty());

    log->reopenForTests();
    const bool scanned = scan();
    QVERIFY(scanned);
    const QList<QByteArray> expected{
        "......ObjDiskClean::scanAllErrors()......",
        "......ObjDiskClean::scanAllTrashFiles()......",
        QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral("......开始逐个路径扫描垃圾文件......")),
        "......ObjDiskClean::scanTrashFilesInPath......",
        "%TEMP%",
    };
    QCOMPARE(logged(), expected);
}

void TestObjDiskClean::stopDuringScan()
{
    const QString a = tempFile(QStringLiteral("a.tmp"));
    const QString b = tempFile(QStringLiteral("b.tmp"));
    tempFile(QStringLiteral("sub/c.tmp"));
    QVERIFY(m_target->addFile(QStringLiteral("C:\\Junk\\d.tmp")));
    TDiskScanInfo *first = addRule(QStringLiteral("%TEMP%"), 1, QString(), QStringLiteral("first"));
    TDiskScanInfo *second = addRule(QStringLiteral("C:\\Junk"), 1, QString(), QStringLiteral("second"));

    // The page's stop arrives while the first file is shown: the folder being listed is finished, the walk
    // ends at the next folder, and the second rule is never begun.
    m_page->atFirstRecorded = [this] { m_worker->stop(); };
    QVERIFY(scan());

    QCOMPARE(m_page->statuses, (StatusList{{0, 2}, {1, 0}, {2, 1}}));
    QCOMPARE(m_worker->foundFiles(first), (QStringList{a, b}));
    QVERIFY(m_worker->foundFiles(second).isEmpty());
    QCOMPARE(m_worker->findingCount(), 2);
    QFile dump(QStringLiteral("dumpFile.txt"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(dump.readAll());
    QVERIFY(text.contains(a + "\n" + b + "\n"));
    QVERIFY(text.contains(QStringLiteral("=========second=============\n")));

    // The next scan starts afresh and runs to the end.
    m_page->atFirstRecorded = nullptr;
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 4);
}

void TestObjDiskClean::destroyWhileBlockedInEmission()
{
    tempFile(QStringLiteral("a.tmp"));
    addRule(QStringLiteral("%TEMP%"));

    // The worker announces the scan and waits for the page; the page's thread, without running its events,
    // destroys the worker. The wait must not hang. A direct connection made before the page's tells when
    // the announcement is under way.
    std::atomic<bool> announcing{false};
    m_worker->disconnect(m_page.get());
    connect(m_worker, &ScanWorker::statusChanged, m_worker, [&announcing] { announcing.store(true); },
            Qt::DirectConnection);
    m_page->attach(m_worker);
    QMetaObject::invokeMethod(m_worker, &ScanWorker::startScan, Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    while (!announcing.load() && timer.elapsed() < 10000)
        QThread::msleep(1);
    QVERIFY(announcing.load());
    QThread::msleep(50);
    QVERIFY(m_page->statuses.isEmpty());
    QCOMPARE(m_worker->isWorking(), true);

    m_worker = nullptr;
    m_ownedWorker.reset();
    QVERIFY(!m_page->statuses.isEmpty());
    QCOMPARE(m_page->statuses.first(), Status(0, 1));

    // A fresh worker after the reset runs as the first did.
    m_ownedWorker = startWorker<ObjDiskClean>();
    m_worker = m_ownedWorker.get();
    m_page->attach(m_worker);
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 1);
}

QTEST_MAIN(TestObjDiskClean)
#include "tst_objdiskclean.moc"
