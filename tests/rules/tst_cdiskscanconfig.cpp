// The rule set: which variant each version code builds, what it loads from dedazada.db, and how it copes
// with a database that is missing, damaged or short of a table or column.

#include "core/engine.h"
#include "core/filelogger.h"
#include "core/global.h"
#include "core/loghandler.h"
#include "rules/cdiskscanconfig.h"
#include "rules/diskscanconfigvariants.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Builds a small rule database in the current folder through its own connection, so the default connection
// stays the rule set's.
class RuleDb final {
public:
    // Each object opens its own named connection, "ruledb-1", "ruledb-2" and so on, so two
    // builders in one test never collide, and the rule set's default connection is left untouched.
    explicit RuleDb(const QString &path = QStringLiteral("dedazada.db"))
        : m_name(QStringLiteral("ruledb-%1").arg(++s_counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    }
    // Closes and removes the named connection; tests that build their rows inside a block rely on
    // this so that the file is closed before the rule set opens it.
    ~RuleDb()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Returns whether the statement ran, for QVERIFY; on failure it also writes the SQL and the
    // driver's error text as a warning, so a failed setup can be told from a failed rule load.
    bool exec(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning() << sql << query.lastError().text();
        return ok;
    }
    // Column order matches the positional values in addDisk and the column list the disk query is
    // expected to select.
    bool createDiskTable()
    {
        return exec(QStringLiteral("create table disk_scan_info(platform_id integer, platform_name text, "
                                   "platform_cpu integer, desc_cn text, desc_en text, trash_path text, "
                                   "ext_name text, clean_all_flag integer)"));
    }
    bool createRegTable()
    {
        return exec(QStringLiteral("create table reg_scan_info(platform_id integer, platform_name text, "
                                   "platform_cpu integer, err_type integer, desc_cn text, desc_en text, "
                                   "reg_path text)"));
    }
    // The platform name is derived from the id, e.g. id 61 gives "Windows 61", which
    // instanceLoadsOwnPairInOrder checks; the extension defaults to "*.tmp" and the clean-all flag
    // to 0.
    bool addDisk(int id, int cpu, const QString &path, const QString &ext = QStringLiteral("*.tmp"), int all = 0)
    {
        // The first arg fills both %1 places, and arg(path, ext) fills %3 and %4 in one pass.
        return exec(QStringLiteral("insert into disk_scan_info values(%1, 'Windows %1', %2, '临时文件', "
                                   "'Temp files', '%3', '%4', %5)")
                        .arg(id).arg(cpu).arg(path, ext).arg(all));
    }
    // The Chinese and English descriptions are fixed, so tests only vary the id, cpu, error type
    // and key.
    bool addReg(int id, int cpu, int errType, const QString &key)
    {
        return exec(QStringLiteral("insert into reg_scan_info values(%1, 'Windows %1', %2, %3, '共享DLL', "
                                   "'Shared DLLs', '%4')")
                        .arg(id).arg(cpu).arg(errType).arg(key));
    }

private:
    // Shared by all instances, only to keep connection names distinct within the run.
    static int s_counter;
    QString m_name;
};
int RuleDb::s_counter = 0;

// Returns the class name of the first variant the object can be cast to, or an empty string if
// none matches, so tests compare plain names instead of types.
QString variantName(CDiskScanConfig *config)
{
// Each use expands to a dynamic_cast test that returns the stringified class name on success.
#define FW_VARIANT(cls) if (dynamic_cast<cls *>(config)) return QStringLiteral(#cls);
    FW_VARIANT(CWinXpX86DiskScanConfig)
    FW_VARIANT(CWinXpX64DiskScanConfig)
    FW_VARIANT(CWinVistaX86DiskScanConfig)
    FW_VARIANT(CWinVistaX64DiskScanConfig)
    FW_VARIANT(CWin7X86DiskScanConfig)
    FW_VARIANT(CWin7X64DiskScanConfig)
    FW_VARIANT(CWin8X86DiskScanConfig)
    FW_VARIANT(CWin8X64DiskScanConfig)
    FW_VARIANT(CWin81X86DiskScanConfig)
    FW_VARIANT(CWin81X64DiskScanConfig)
    FW_VARIANT(CWin10X86DiskScanConfig)
    FW_VARIANT(CWin10X64DiskScanConfig)
    FW_VARIANT(CWin11X64DiskScanConfig)
#undef FW_VARIANT
    return QString();
}

} // namespace

// Drives the rule set through its singleton and a test hook for the version code; each test runs
// in a fresh temporary folder that holds the rule database and the log file it reads back.
class TestCDiskScanConfig final : public QObject {
    Q_OBJECT

private:
    // Reads the log file of the current folder and returns each line without its two bracketed
    // prefixes.
    QStringList logLines() const;
    // Installs a hook that makes the rule set see a fixed version code instead of the detected
    // one; cleanup clears it.
    void useVersionCode(int code) { CDiskScanConfig::setVersionCodeForTests([code] { return code; }); }

    // Fresh per test; it is made the current folder, so the relative names "dedazada.db" and
    // "dedazada-log.txt" resolve inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Saved once, so cleanup can leave the temporary folder before it is deleted.
    QString m_oldCwd;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void versionCodePicksVariant_data();
    void versionCodePicksVariant();
    void win7X64QueryTexts();
    void variantFollowsTargetWindows_data();
    void variantFollowsTargetWindows();
    void instanceLoadsOwnPairInOrder();
    void secondInstanceDoesNotReadAgain();
    void releaseThenInstanceReadsAgain();
    void firstCallsFromSeveralThreadsShareOneLoad();
    void missingRegistryTableStillLoadsDisk();
    void missingDiskTableStillLoadsRegistry();
    void outOfRangeErrTypeLoaded();
    void unusableDatabaseGivesEmptyLists_data();
    void unusableDatabaseGivesEmptyLists();
    void nullAndMissingColumnsReadEmpty();
};

void TestCDiskScanConfig::initTestCase()
{
    QVERIFY2(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")), "the QSQLITE driver is missing");
    // The log file is decoded as GBK in logLines, so every log check depends on this codec.
    QVERIFY2(QTextCodec::codecForName("GBK"), "no GBK codec");
    m_oldCwd = QDir::currentPath();
    // The program's own way to the log file: the rule loader's lines reach it through the categories.
    LogHandler::install(LogHandler::Terminal::Qt);
}

void TestCDiskScanConfig::init()
{
    // Replacing the folder per test means no database or log survives from an earlier test.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    Global::strCurrentPath = m_dir->path(); // the rule database is read from the shipped files' folder
    FileLogger::instance()->setLevel(3);
    // Reopens the log in the new current folder, so logLines sees only this test's lines.
    FileLogger::instance()->reopenForTests();
}

void TestCDiskScanConfig::cleanup()
{
    // Drops the singleton so the next test builds and loads a new one under its own version code.
    CDiskScanConfig::releaseInstance();
    CDiskScanConfig::setVersionCodeForTests({});
    resetEngineForTests();
    FileLogger::instance()->setLevel(2);
    // The folder is left and the log reopened outside it before m_dir is reset, so the temporary
    // folder is no longer in use when it is removed.
    QDir::setCurrent(m_oldCwd);
    FileLogger::instance()->reopenForTests();
    m_dir.reset();
}

QStringList TestCDiskScanConfig::logLines() const
{
    QFile file(QStringLiteral("dedazada-log.txt"));
    // No log file yields an empty list, which the callers treat as "nothing logged".
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Splitting on '\n' with SkipEmptyParts drops blank lines, including the one after the final
    // newline.
    const QString text = QTextCodec::codecForName("GBK")->toUnicode(file.readAll());
    QStringList lines;
    // Each line is "[DEBUG][yyyy-mm-dd hh:mm:ss]text": keep the text.
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << line.mid(line.indexOf(QLatin1Char(']'), line.indexOf(QLatin1Char(']')) + 1) + 1);
    // The inner indexOf finds the first ']', the outer one the second; if a line has fewer than
    // two ']', one of the lookups returns -1, the sum becomes 0 and the whole line is kept.
    return lines;
}

void TestCDiskScanConfig::versionCodePicksVariant_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("platformId");
    QTest::addColumn<int>("platformCpu");
    QTest::addColumn<bool>("fallback");

    // In each row the platform id is the code divided by ten and the cpu is its last digit, e.g.
    // 611 gives id 61 and cpu 1; every code the rule set does not know falls back to id 51, cpu 0.
    QTest::newRow("XP 32-bit") << 510 << "CWinXpX86DiskScanConfig" << 51 << 0 << false;
    QTest::newRow("XP 64-bit") << 521 << "CWinXpX64DiskScanConfig" << 52 << 1 << false;
    QTest::newRow("Vista 32-bit") << 600 << "CWinVistaX86DiskScanConfig" << 60 << 0 << false;
    QTest::newRow("Vista 64-bit") << 601 << "CWinVistaX64DiskScanConfig" << 60 << 1 << false;
    QTest::newRow("7 32-bit") << 610 << "CWin7X86DiskScanConfig" << 61 << 0 << false;
    QTest::newRow("7 64-bit") << 611 << "CWin7X64DiskScanConfig" << 61 << 1 << false;
    QTest::newRow("8 32-bit") << 620 << "CWin8X86DiskScanConfig" << 62 << 0 << false;
    QTest::newRow("8 64-bit") << 621 << "CWin8X64DiskScanConfig" << 62 << 1 << false;
    QTest::newRow("8.1 32-bit") << 630 << "CWin81X86DiskScanConfig" << 63 << 0 << false;
    QTest::newRow("8.1 64-bit") << 631 << "CWin81X64DiskScanConfig" << 63 << 1 << false;
    QTest::newRow("10 32-bit") << 1000 << "CWin10X86DiskScanConfig" << 100 << 0 << false;
    QTest::newRow("10 64-bit") << 1001 << "CWin10X64DiskScanConfig" << 100 << 1 << false;
    QTest::newRow("11 64-bit") << 1101 << "CWin11X64DiskScanConfig" << 110 << 1 << false;
    // There is no 32-bit Windows 11: such a code is unknown.
    QTest::newRow("11 32-bit") << 1100 << "CWinXpX86DiskScanConfig" << 51 << 0 << true;
    // Code 520 falls back although 521 is the known XP 64-bit code: only listed code values pick a
    // variant.
    QTest::newRow("Server 2003") << 520 << "CWinXpX86DiskScanConfig" << 51 << 0 << true;
    QTest::newRow("above 10") << 1002 << "CWinXpX86DiskScanConfig" << 51 << 0 << true;
    QTest::newRow("XP 32-bit code with width 1") << 511 << "CWinXpX86DiskScanConfig" << 51 << 0 << true;
    QTest::newRow("Windows 2000") << 500 << "CWinXpX86DiskScanConfig" << 51 << 0 << true;
    // A code of 0 takes the same default as any other unknown code.
    QTest::newRow("unreadable version") << 0 << "CWinXpX86DiskScanConfig" << 51 << 0 << true;
}

void TestCDiskScanConfig::versionCodePicksVariant()
{
    QFETCH(int, code);
    QFETCH(QString, variant);
    QFETCH(int, platformId);
    QFETCH(int, platformCpu);
    QFETCH(bool, fallback);

    // The hook must be set before the first instance() call, because the variant is chosen when
    // the singleton is created.
    useVersionCode(code);
    CDiskScanConfig *config = CDiskScanConfig::instance();
    QVERIFY(config);
    QCOMPARE(variantName(config), variant);

    // The where clause is the only part that varies, e.g. code 1001 appends " where
    // platform_id=100 and platform_cpu=1".
    const QString filter = QStringLiteral(" where platform_id=%1 and platform_cpu=%2").arg(platformId).arg(platformCpu);
    // The expected texts match exactly, including the two spaces before "from".
    QCOMPARE(config->getQuerySql(true),
             QStringLiteral("select platform_id,platform_name,platform_cpu, desc_cn,desc_en,trash_path,ext_name,"
                            "clean_all_flag  from disk_scan_info") + filter);
    QCOMPARE(config->getQuerySql(false),
             QStringLiteral("select platform_id,platform_name,platform_cpu, err_type,desc_cn,desc_en,reg_path  "
                            "from reg_scan_info") + filter);

    // A fallback logs its own line naming the default XP 32-bit variant; a known code logs the
    // chosen class name.
    const QString expectedLine = fallback
        ? QStringLiteral("......未知系统，使用默认，创建CWinXpX86DiskScanConfig，初始化垃圾扫描信息......")
        : QStringLiteral("......创建%1，初始化垃圾扫描信息......").arg(variant);
    const QStringList lines = logLines();
    QVERIFY2(!lines.isEmpty(), "nothing logged");
    // The creation line must be the first one logged, ahead of any line from the loaders.
    QCOMPARE(lines.first(), expectedLine);
}

void TestCDiskScanConfig::win7X64QueryTexts()
{
    // Built directly, not through instance(), so the query text is shown to depend only on the
    // class, with no version code or hook involved.
    CWin7X64DiskScanConfig config;
    QCOMPARE(config.getQuerySql(true),
             QStringLiteral("select platform_id,platform_name,platform_cpu, desc_cn,desc_en,trash_path,ext_name,"
                            "clean_all_flag  from disk_scan_info where platform_id=61 and platform_cpu=1"));
    QCOMPARE(config.getQuerySql(false),
             QStringLiteral("select platform_id,platform_name,platform_cpu, err_type,desc_cn,desc_en,reg_path  "
                            "from reg_scan_info where platform_id=61 and platform_cpu=1"));
}

void TestCDiskScanConfig::variantFollowsTargetWindows_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("variant");
    QTest::newRow("XP Home SP3") << int(TargetBuilder::WindowsXPHomeSP3x86) << "CWinXpX86DiskScanConfig";
    QTest::newRow("7 Professional 64-bit") << int(TargetBuilder::Windows7ProSP1x64) << "CWin7X64DiskScanConfig";
    // Server 2008 R2 gets the Windows 7 64-bit rules.
    QTest::newRow("Server 2008 R2") << int(TargetBuilder::WindowsServer2008R2) << "CWin7X64DiskScanConfig";
    // Without the kernel32 copy of an earlier run, 8.1 and 10 report 6.2 and get the Windows 8 rules.
    QTest::newRow("8.1 first run") << int(TargetBuilder::Windows81x64) << "CWin8X64DiskScanConfig";
    QTest::newRow("10 first run") << int(TargetBuilder::Windows10Homex64) << "CWin8X64DiskScanConfig";
}

// Without the test hook the code is the one start-up detected, here over a mounted target.
void TestCDiskScanConfig::variantFollowsTargetWindows()
{
    // Without the version hook, the code comes from the engine's own detection over a target built
    // by TargetBuilder.
    QFETCH(int, preset);
    QFETCH(QString, variant);
    QTemporaryDir target;
    QVERIFY(target.isValid());
    TargetBuilder builder(target.path());
    builder.useWindows(TargetBuilder::Preset(preset));
    QVERIFY(builder.write());
    builder.activate();
    startEngine(m_dir->path());
    // The variant is captured and the singleton and target are torn down before QCOMPARE, because
    // a failed comparison returns at once and would leave the target active.
    const QString chosen = variantName(CDiskScanConfig::instance());
    CDiskScanConfig::releaseInstance();
    TargetBuilder::deactivate();
    QCOMPARE(chosen, variant);
}

void TestCDiskScanConfig::instanceLoadsOwnPairInOrder()
{
    {
        // Rows are built inside a block so the connection is closed before the rule set reads the
        // file.
        RuleDb db;
        QVERIFY(db.createDiskTable());
        QVERIFY(db.createRegTable());
        QVERIFY(db.addDisk(61, 1, QStringLiteral("%TEMP%"), QStringLiteral("*"), 1));
        // This row and the next differ from the wanted pair only in cpu or id, so they must be
        // filtered out.
        QVERIFY(db.addDisk(61, 0, QStringLiteral("%SystemRoot%\\Temp32")));   // other width
        QVERIFY(db.addDisk(60, 1, QStringLiteral("%SystemRoot%\\Vista")));    // other version
        QVERIFY(db.addDisk(61, 1, QStringLiteral("%SystemRoot%\\Prefetch"), QStringLiteral("*.pf;*.tmp")));
        QVERIFY(db.addReg(61, 1, 3, QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run")));
        QVERIFY(db.addReg(62, 1, 1, QStringLiteral("HKLM\\Other")));
        QVERIFY(db.addReg(61, 1, 1, QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared")));
    }
    // Code 611 selects platform 61, cpu 1, so two disk rows and two registry rows should match.
    useVersionCode(611);
    CDiskScanConfig *config = CDiskScanConfig::instance();

    const QList<TDiskScanInfo *> &disk = *config->diskScanInfoList();
    // Only matching rows are kept, in table order, so the two rows with id 61 and cpu 1 come back
    // in insert order.
    QCOMPARE(disk.size(), 2);
    QCOMPARE(disk[0]->trash_path, QStringLiteral("%TEMP%"));
    QCOMPARE(disk[0]->clean_all_flag, 1);
    QCOMPARE(disk[0]->platform_id, 61);
    QCOMPARE(disk[0]->platform_cpu, 1);
    QCOMPARE(disk[0]->platform_name, QStringLiteral("Windows 61"));
    QCOMPARE(disk[0]->desc_cn, QStringLiteral("临时文件"));
    QCOMPARE(disk[0]->desc_en, QStringLiteral("Temp files"));
    QCOMPARE(disk[1]->trash_path, QStringLiteral("%SystemRoot%\\Prefetch"));
    QCOMPARE(disk[1]->ext_name, QStringLiteral("*.pf;*.tmp"));
    QCOMPARE(disk[1]->clean_all_flag, 0);
    // Counters of each loaded disk rule start at zero.
    for (const TDiskScanInfo *info : disk) {
        QCOMPARE(info->dTotalSizeMB, 0.0);
        QCOMPARE(info->nFileCount, 0);
    }

    const QList<TRegScanInfo *> &reg = *config->regScanInfoList();
    QCOMPARE(reg.size(), 2);
    QCOMPARE(reg[0]->err_type, 3);
    QCOMPARE(reg[0]->reg_path, QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
    QCOMPARE(reg[0]->desc_cn, QStringLiteral("共享DLL"));
    QCOMPARE(reg[1]->err_type, 1);
    QCOMPARE(reg[1]->reg_path, QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared"));
    // A freshly loaded registry rule carries no errors yet.
    QVERIFY(reg[1]->lstErrors.isEmpty());

    // Registry rules are read before disk rules.
    const QStringList lines = logLines();
    const int regAt = lines.indexOf(QStringLiteral("......CDiskScanConfig::loadRegScanConfigFromDb......"));
    const int diskAt = lines.indexOf(QStringLiteral("......CDiskScanConfig::loadDiskScanConfigFromDb......"));
    QVERIFY(regAt >= 0);
    // The registry loader's line must come before the disk loader's.
    QVERIFY(diskAt > regAt);
}

void TestCDiskScanConfig::secondInstanceDoesNotReadAgain()
{
    // The connection stays open here so rows can be added after the first load.
    RuleDb db;
    QVERIFY(db.createDiskTable());
    QVERIFY(db.createRegTable());
    QVERIFY(db.addDisk(100, 1, QStringLiteral("%TEMP%")));
    QVERIFY(db.addReg(100, 1, 2, QStringLiteral("HKCU\\Software")));
    useVersionCode(1001);
    CDiskScanConfig *first = CDiskScanConfig::instance();
    QCOMPARE(first->diskScanInfoList()->size(), 1);

    // Rows added later and a changed version code must not reach the same run's rule set.
    QVERIFY(db.addDisk(100, 1, QStringLiteral("%SystemRoot%\\Temp")));
    QVERIFY(db.addReg(100, 1, 2, QStringLiteral("HKCU\\Software\\More")));
    // A new code after creation must not change the variant, which stays the Windows 10 64-bit one
    // picked from 1001.
    useVersionCode(611);
    CDiskScanConfig *second = CDiskScanConfig::instance();
    QCOMPARE(second, first);
    QCOMPARE(variantName(second), QStringLiteral("CWin10X64DiskScanConfig"));
    QCOMPARE(second->diskScanInfoList()->size(), 1);
    QCOMPARE(second->regScanInfoList()->size(), 1);
    // A single disk-loader line in the log shows the second call read nothing.
    QCOMPARE(logLines().count(QStringLiteral("......CDiskScanConfig::loadDiskScanConfigFromDb......")), 1);
}

void TestCDiskScanConfig::releaseThenInstanceReadsAgain()
{
    RuleDb db;
    QVERIFY(db.createDiskTable());
    QVERIFY(db.createRegTable());
    QVERIFY(db.addDisk(51, 0, QStringLiteral("%TEMP%")));
    useVersionCode(510);
    QCOMPARE(CDiskScanConfig::instance()->diskScanInfoList()->size(), 1);
    // After release the next instance() builds a new object and reads the database again; the hook
    // still gives 510.
    CDiskScanConfig::releaseInstance();

    QVERIFY(db.addDisk(51, 0, QStringLiteral("%SystemRoot%\\Temp")));
    QCOMPARE(CDiskScanConfig::instance()->diskScanInfoList()->size(), 2);
}

// The workers may ask for the rule set before the window does: whoever asks first loads it, once, and
// every thread gets the same object with whole lists; no connection crosses threads.
void TestCDiskScanConfig::firstCallsFromSeveralThreadsShareOneLoad()
{
    RuleDb db;
    QVERIFY(db.createDiskTable());
    QVERIFY(db.createRegTable());
    // With 50 disk rows, a thread that saw a half-filled list would report fewer than 50.
    for (int i = 0; i < 50; ++i)
        QVERIFY(db.addDisk(100, 1, QStringLiteral("%TEMP%\\d%1").arg(i)));
    QVERIFY(db.addReg(100, 1, 2, QStringLiteral("HKCU\\Software")));
    useVersionCode(1001);

    QVector<CDiskScanConfig *> seen(4, nullptr);
    QVector<int> diskSizes(4, 0);
    QVector<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes only its own slot in seen and diskSizes, so the vectors need no lock.
        threads.append(QThread::create([t, &seen, &diskSizes] {
            seen[t] = CDiskScanConfig::instance();
            diskSizes[t] = seen[t]->diskScanInfoList()->size();
        }));
    }
    for (QThread *thread : qAsConst(threads))
        thread->start();
    for (QThread *thread : qAsConst(threads)) {
        // A thread stuck for 30 seconds fails the test instead of hanging it.
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    for (int t = 0; t < 4; ++t) {
        QCOMPARE(seen[t], seen[0]);
        QCOMPARE(diskSizes[t], 50);
    }
    // The main thread gets the same object as the workers, and the log holds exactly one disk
    // load.
    QCOMPARE(CDiskScanConfig::instance(), seen[0]);
    QCOMPARE(logLines().count(QStringLiteral("......CDiskScanConfig::loadDiskScanConfigFromDb......")), 1);
}

void TestCDiskScanConfig::missingRegistryTableStillLoadsDisk()
{
    {
        // Only the disk table exists, so the registry query must fail on its own.
        RuleDb db;
        QVERIFY(db.createDiskTable());
        QVERIFY(db.addDisk(61, 1, QStringLiteral("%TEMP%")));
    }
    useVersionCode(611);
    CDiskScanConfig *config = CDiskScanConfig::instance();
    QVERIFY(config->regScanInfoList()->isEmpty());
    QCOMPARE(config->diskScanInfoList()->size(), 1);
    QCOMPARE(config->diskScanInfoList()->first()->trash_path, QStringLiteral("%TEMP%"));

    bool sawError = false;
    // The failure line starts with the SQL error prefix and names the missing table.
    for (const QString &line : logLines())
        sawError = sawError || (line.startsWith(QStringLiteral("SQL执行错误：")) && line.contains(QStringLiteral("reg_scan_info")));
    QVERIFY2(sawError, "the failed registry query was not logged");
}

void TestCDiskScanConfig::missingDiskTableStillLoadsRegistry()
{
    {
        RuleDb db;
        QVERIFY(db.createRegTable());
        QVERIFY(db.addReg(61, 1, 6, QStringLiteral("HKLM\\SOFTWARE\\Folders")));
    }
    useVersionCode(611);
    CDiskScanConfig *config = CDiskScanConfig::instance();
    QVERIFY(config->diskScanInfoList()->isEmpty());
    QCOMPARE(config->regScanInfoList()->size(), 1);
    // Calling the disk loader again reports failure through its return value, and its error line
    // is the last one logged.
    QVERIFY(!config->loadDiskScanConfigFromDb(config->getQuerySql(true)));
    QVERIFY(logLines().last().contains(QStringLiteral("disk_scan_info")));
}

void TestCDiskScanConfig::outOfRangeErrTypeLoaded()
{
    {
        RuleDb db;
        QVERIFY(db.createRegTable());
        // Error types 9, 0 and 8 are stored and read back unchanged and in insert order.
        QVERIFY(db.addReg(62, 0, 9, QStringLiteral("HKLM\\A")));
        QVERIFY(db.addReg(62, 0, 0, QStringLiteral("HKLM\\B")));
        QVERIFY(db.addReg(62, 0, 8, QStringLiteral("HKLM\\C")));
    }
    // Code 620 selects platform 62, cpu 0, the pair these rows use.
    useVersionCode(620);
    const QList<TRegScanInfo *> &reg = *CDiskScanConfig::instance()->regScanInfoList();
    QCOMPARE(reg.size(), 3);
    QCOMPARE(reg[0]->err_type, 9);
    QCOMPARE(reg[1]->err_type, 0);
    QCOMPARE(reg[2]->err_type, 8);
}

void TestCDiskScanConfig::unusableDatabaseGivesEmptyLists_data()
{
    QTest::addColumn<QByteArray>("content");    // empty: no file at all
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<QString>("expectedLog");

    // "missing" and "empty file" both carry empty content; the data tag tells them apart in the
    // test.
    QTest::newRow("missing") << QByteArray() << false << "......database open fail......";
    QTest::newRow("not a database") << QByteArray("this is not an SQLite file\n").repeated(200) << false
                                    << "SQL执行错误：";
    QTest::newRow("empty file") << QByteArray("") << false << "SQL执行错误：";
    // A folder named like the database fails at open, like a missing file.
    QTest::newRow("folder in its place") << QByteArray() << true << "......database open fail......";
}

void TestCDiskScanConfig::unusableDatabaseGivesEmptyLists()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, isFolder);
    QFETCH(QString, expectedLog);

    // The file is written for every row but "missing" and the folder case.
    const bool makeFile = !isFolder && QByteArray(QTest::currentDataTag()) != "missing";
    if (makeFile) {
        QFile file(QStringLiteral("dedazada.db"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    if (isFolder)
        QVERIFY(QDir().mkdir(QStringLiteral("dedazada.db")));

    useVersionCode(611);
    CDiskScanConfig *config = CDiskScanConfig::instance();
    // Even with an unusable database, instance() still returns an object, with both lists empty.
    QVERIFY(config);
    QVERIFY(config->diskScanInfoList()->isEmpty());
    QVERIFY(config->regScanInfoList()->isEmpty());
    QVERIFY(!config->loadDiskScanConfigFromDb(config->getQuerySql(true)));

    bool sawLine = false;
    for (const QString &line : logLines())
        sawLine = sawLine || line.startsWith(expectedLog);
    // On failure the whole log is printed, to show which line appeared instead.
    QVERIFY2(sawLine, qPrintable(logLines().join(QLatin1Char('\n'))));
    // The rules are only read: a missing database is not created as an empty one.
    if (!makeFile && !isFolder)
        QVERIFY(!QFile::exists(QStringLiteral("dedazada.db")));
    // The file's bytes must be unchanged, so the loader wrote nothing to it.
    if (makeFile) {
        QFile file(QStringLiteral("dedazada.db"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

void TestCDiskScanConfig::nullAndMissingColumnsReadEmpty()
{
    {
        RuleDb db;
        QVERIFY(db.createDiskTable());
        QVERIFY(db.createRegTable());
        // NULLs in every column but the id, cpu and path.
        QVERIFY(db.exec(QStringLiteral("insert into disk_scan_info values(61, NULL, 1, NULL, NULL, '%TEMP%', NULL, NULL)")));
        QVERIFY(db.exec(QStringLiteral("insert into reg_scan_info values(61, NULL, 1, NULL, NULL, NULL, 'HKCU\\Software')")));
    }
    useVersionCode(611);
    CDiskScanConfig *config = CDiskScanConfig::instance();
    QCOMPARE(config->diskScanInfoList()->size(), 1);
    const TDiskScanInfo *disk = config->diskScanInfoList()->first();
    QCOMPARE(disk->trash_path, QStringLiteral("%TEMP%"));
    QVERIFY(disk->platform_name.isEmpty());
    QVERIFY(disk->ext_name.isEmpty());
    // A NULL integer column reads as 0 and a NULL text column as an empty string.
    QCOMPARE(disk->clean_all_flag, 0);
    QCOMPARE(config->regScanInfoList()->size(), 1);
    const TRegScanInfo *reg = config->regScanInfoList()->first();
    QCOMPARE(reg->err_type, 0);
    QVERIFY(reg->desc_en.isEmpty());
    QCOMPARE(reg->reg_path, QStringLiteral("HKCU\\Software"));

    // A query that names fewer columns: the rest read as 0 and "".
    QVERIFY(config->loadDiskScanConfigFromDb(QStringLiteral("select trash_path from disk_scan_info")));
    QCOMPARE(config->diskScanInfoList()->size(), 2);
    const TDiskScanInfo *partial = config->diskScanInfoList()->last();
    QCOMPARE(partial->trash_path, QStringLiteral("%TEMP%"));
    // Columns the query does not select read as 0 for numbers and empty for text.
    QCOMPARE(partial->platform_id, 0);
    QCOMPARE(partial->platform_cpu, 0);
    QVERIFY(partial->desc_cn.isEmpty());
}

QTEST_GUILESS_MAIN(TestCDiskScanConfig)
#include "tst_cdiskscanconfig.moc"
