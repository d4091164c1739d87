// The disk and registry workers on the running Windows (under Wine: the prefix's drive C: and registry),
// through the Win32 backend, with the shipped rules the program's rule database holds for the Windows it
// detects. Each case plants files or registry entries of its own with unique names where one shipped rule
// looks, runs that rule alone, and removes everything it planted afterwards.
//
// Left out because Wine cannot show them: a junction or mount point inside the junk (Wine refuses
// FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED and its CreateSymbolicLinkW creates nothing), and a
// Unix symbolic link in the prefix, which Wine presents to Windows programs as a plain folder.

#include "core/envexpand.h"
#include "core/filelogger.h"
#include "core/global.h"
#include "support/testedition.h"
#include "util/timing.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "registry/regbackup.h"
#include "registry/registerop.h"
#include "rules/cdiskscanconfig.h"
#include "workers/scanfinding.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "windows/testservice.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>

using platform::RegRoot;

namespace {

// How old a planted file is to the junk age, which the scan reads as the latest of a file's write, creation
// and change times. Wine ties the change time to the moment the file was written, so:
//   Aged      older than the junk age: its write time set back three days, and the junk age, shortened for
//             the case, waited out after planting;
//   Fresh     younger than it: its write time set a day ahead, so that no scan is slow enough to age it;
//   Unpacked  written just now with the write, access and creation times an archive gave it (three days
//             ago), under the full junk age of a day: as new as its unpacking. Not in a case with Aged files.
enum class Age { Aged, Fresh, Unpacked };

// A file planted for a disk rule: its place below the rule's folder ("%1" is the case's unique tag), its
// age, whether the test holds it open during the clean, and whether the rule must find it.
struct PlantedFile {
    QString relative;
    Age age;
    bool inUse;
    bool found;
};

// An entry planted for a registry rule. key: a subkey of the rule's key ("" for the key itself); name: the
// value written there (none for an empty subkey, type RegNone). The finding is the subkey's name for the
// checks that judge subkeys, else the value's name. "%1" is the case's unique tag, "%2" the test's own
// folder in Windows form, where kept.exe, kept.dll, zero.dll and "My Tools\tool.exe" exist, "%3" the name of
// a program the test keeps in SysWOW64 only (64-bit Windows).
struct PlantedEntry {
    QString key;
    QString name;
    quint32 type;
    QString data;
    bool stale;
};

const qint64 kDayMs = 24 * 60 * 60 * 1000;
// The junk age of the cases with aged files, waited out after planting.
const int kShortJunkAgeMs = 1500;

QString uniqueTag()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QString windowsForm(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The topmost folder of path that does not exist yet: what the test creates, and removes again.
QString firstMissingFolder(const QString &path)
{
    QString missing;
    for (QString folder = QDir::cleanPath(path); !QFileInfo::exists(folder);) {
        missing = folder;
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    return missing;
}

// The same for a registry key.
QString firstMissingKey(RegRoot root, const QString &path)
{
    QString missing;
    platform::RegKeyData data;
    for (QString key = path; !key.isEmpty() && !platform::registry().readKey(root, key, &data);) {
        missing = key;
        key = key.left(qMax(0, key.lastIndexOf(QLatin1Char('\\'))));
    }
    return missing;
}

using platform::findValue;

QByteArray valueData(quint32 type, const QString &text)
{
    if (type == platform::RegDword) {
        const quint32 number = text.toUInt();
        return QByteArray(reinterpret_cast<const char *>(&number), sizeof number);
    }
    QByteArray bytes(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
    return bytes;
}

// What is wrong with the dump a scan left in the program folder: it must be UTF-8 with its byte order mark
// and hold the rule's Chinese heading as written (the Windows code page of the test, as of most machines,
// has no Chinese characters). Empty when nothing is.
QString dumpFault(const QString &fileName, const QString &heading)
{
    if (std::none_of(heading.cbegin(), heading.cend(), [](QChar ch) { return ch.unicode() > 0x7f; }))
        return QStringLiteral("the rule's heading \"%1\" proves nothing: it has no Chinese").arg(heading);
    QFile dump(fileName);
    if (!dump.open(QIODevice::ReadOnly))
        return QStringLiteral("no %1").arg(fileName);
    const QByteArray bytes = dump.readAll();
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("%1 does not start with UTF-8's byte order mark").arg(fileName);
    const QString text = QString::fromUtf8(bytes.mid(3));
    if (!text.contains(heading))
        return QStringLiteral("%1 lacks the heading \"%2\": %3").arg(fileName, heading, text.left(300));
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(QVector<PlantedFile>)
Q_DECLARE_METATYPE(QVector<PlantedEntry>)

class TestWinWorkers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void diskRule_data();
    void diskRule();
    void registryRule_data();
    void registryRule();
    void updateDownloadsKeptWhileUpdateRuns();
    void restoreTakesBackWhatItWroteWhenAWriteFails();

private:
    // Waits for a worker's status code, connected the way the PC scan page connects it.
    // Starts a run of the worker and waits for its end status.
    bool runUntil(ScanWorker *worker, void (ScanWorker::*start)(), WorkStatus endStatus);

    QTemporaryDir m_dir;
    QString m_programDir;
    QString m_ownFolder;      // Qt form; holds the files the registry cases' sane entries name
    QString m_wow64Only;      // Qt form; a program of the test's own in SysWOW64, empty on 32-bit Windows
    QList<TDiskScanInfo *> m_diskRules;
    QList<TRegScanInfo *> m_regRules;
};

bool TestWinWorkers::runUntil(ScanWorker *worker, void (ScanWorker::*start)(), WorkStatus endStatus)
{
    bool ended = false;
    const QMetaObject::Connection connection = connect(worker, &ScanWorker::statusChanged, this,
                                                       [&ended, endStatus](WorkStatus status, int) {
        if (status == endStatus)
            ended = true;
    }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(worker, start, Qt::QueuedConnection);
    const bool done = QTest::qWaitFor([&ended] { return ended; }, 60000);
    disconnect(connection);
    QCoreApplication::processEvents();   // the queued hand-overs sent before the end
    return done;
}

void TestWinWorkers::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("fixwarden.*.debug=false\ndefault.debug=false"));
    QVERIFY(m_dir.isValid());
    // The log file is opened once per process in the folder current at its first line and held open for
    // good; opened here, it stays in the test's working folder and the temporary folder can be removed.
    FileLogger::instance();
    // A program folder of the test's own with the shipped rule database: settings, dumps and the registry
    // backup land there, not beside the built program.
    m_programDir = m_dir.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(m_programDir));
    QVERIFY(QFile::copy(QStringLiteral(FIXWARDEN_PROGRAM_DIR "/dedazada.db"), m_programDir + "/dedazada.db"));
    // The running Windows' edition picks the rules, as at the program's start; the program folder is the
    // data folder too.
    Global::setDataFolder(m_programDir);
    startEngine(m_programDir);
    QVERIFY2(engineRefusal().isEmpty(), qPrintable(engineRefusal()));
    QCOMPARE(QDir::currentPath(), QDir(m_programDir).absolutePath());
    TestEdition::useDataPath(m_dir.filePath(QStringLiteral("shared")));
    Timing::restoreDefaults();
    Timing::setForTests(Timing::WorkerPacing, 0);
    // The junk age is in force: the cases that plant aged junk shorten it and wait it out, the others keep it,
    // and a fresh file must be left alone.
    QVERIFY(Timing::ms(Timing::JunkMinAge) >= 60 * 60 * 1000);

    CDiskScanConfig *config = CDiskScanConfig::instance();
    QVERIFY2(!config->diskScanInfoList()->isEmpty() && !config->regScanInfoList()->isEmpty(),
             qPrintable(QStringLiteral("no shipped rules for version code %1").arg(engineEdition().versionCode)));
    qInfo("version code %d: %d disk rules, %d registry rules", engineEdition().versionCode,
          int(config->diskScanInfoList()->size()), int(config->regScanInfoList()->size()));

    m_ownFolder = m_dir.filePath(QStringLiteral("files"));
    for (const char *name : {"kept.exe", "kept.dll", "zero.dll", "My Tools/tool.exe"}) {
        const QString path = m_ownFolder + QLatin1Char('/') + QLatin1String(name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MZ");
    }

    platform::SystemInfo &system = platform::current().system();
    if (system.isNative64()) {
        const QString systemFolder = QDir::fromNativeSeparators(system.systemDirectory());
        m_wow64Only = QFileInfo(systemFolder).path() + QStringLiteral("/SysWOW64/fw-%1-only32.exe").arg(uniqueTag());
        QFile file(m_wow64Only);
        QVERIFY2(file.open(QIODevice::NewOnly), qPrintable(m_wow64Only));
        file.write("MZ");
    }
}

void TestWinWorkers::cleanupTestCase()
{
    if (!m_wow64Only.isEmpty())
        QFile::remove(m_wow64Only);
    ObjDiskClean::setRuleListForTests(nullptr);
    ObjRegRepair::setRuleListForTests(nullptr);
    CDiskScanConfig::releaseInstance();
    Timing::restoreDefaults();
    QDir::setCurrent(QDir::tempPath());
}

// ---- disk -------------------------------------------------------------------------------------------------

void TestWinWorkers::diskRule_data()
{
    QTest::addColumn<QString>("rule");          // the shipped rule's desc_en
    QTest::addColumn<QVector<PlantedFile>>("files");

    // The rules that take every file walk into a folder of the test's own below theirs, at every depth.
    // A file held open without delete sharing (as Qt opens files) is found, fails to delete and stays.
    const QVector<PlantedFile> everything = {
        {QStringLiteral("fw-%1/a.tmp"), Age::Aged, false, true},
        {QStringLiteral("fw-%1/Deep/Deeper/b.log"), Age::Aged, false, true},
        {QStringLiteral("fw-%1/Deep/fresh.tmp"), Age::Fresh, false, false},
        {QStringLiteral("fw-%1/busy.tmp"), Age::Aged, true, true},
    };
    // The user's temporary folder as the rule of this edition names it (%TEMP% on XP, %LOCALAPPDATA%\Temp
    // after; Wine keeps its TEMP elsewhere, so there the rule's folder is created by the test).
    QTest::newRow("user temporary files") << QStringLiteral("User temporary files") << everything;
    QTest::newRow("windows temporary files") << QStringLiteral("Windows temporary files") << everything;
    // An installer unpacked a minute ago keeps the dates of its archive, and is no junk for a day.
    QTest::newRow("user temporary files, just unpacked") << QStringLiteral("User temporary files")
                                                         << QVector<PlantedFile>{
        {QStringLiteral("fw-%1/setup.exe"), Age::Unpacked, false, false},
        {QStringLiteral("fw-%1/Payload/data.cab"), Age::Unpacked, false, false},
        {QStringLiteral("fw-%1/Payload/fresh.tmp"), Age::Fresh, false, false},
    };

    // A filtered rule matches names ignoring case and filters folders too: a folder that is no *.dmp is not
    // entered. Its files lie directly in the rule's folder, so they carry the tag in their names.
    QTest::newRow("mini dumps, *.dmp at the top") << QStringLiteral("System mini dumps") << QVector<PlantedFile>{
        {QStringLiteral("fw-%1.dmp"), Age::Aged, false, true},
        {QStringLiteral("FW-%1-UPPER.DMP"), Age::Aged, false, true},
        {QStringLiteral("fw-%1.txt"), Age::Aged, false, false},
        {QStringLiteral("fw-%1-sub/inner.dmp"), Age::Aged, false, false},
        {QStringLiteral("fw-%1-new.dmp"), Age::Fresh, false, false},
    };
}

void TestWinWorkers::diskRule()
{
    QFETCH(QString, rule);
    QFETCH(QVector<PlantedFile>, files);

    TDiskScanInfo *info = nullptr;
    for (TDiskScanInfo *candidate : *CDiskScanConfig::instance()->diskScanInfoList()) {
        if (candidate->desc_en == rule)
            info = candidate;
    }
    QVERIFY2(info, qPrintable(QStringLiteral("no shipped rule \"%1\" for this Windows").arg(rule)));
    QString folder = info->trash_path;
    QVERIFY2(expandEnvVariable(folder), qPrintable(info->trash_path));
    folder = QDir::cleanPath(QDir::fromNativeSeparators(folder));

    // Everything planted goes again, whatever the outcome: the planted files and folders, and the rule's
    // folder itself when the test created it.
    const QString tag = uniqueTag();
    const QString createdFolder = firstMissingFolder(folder);
    QStringList plantedTops;
    QFile busy;
    const auto removePlanted = qScopeGuard([&] {
        busy.close();
        for (const QString &top : qAsConst(plantedTops)) {
            if (QFileInfo(top).isDir())
                QDir(top).removeRecursively();
            else
                QFile::remove(top);
        }
        if (!createdFolder.isEmpty())
            QDir(createdFolder).removeRecursively();
    });

    const auto ofAge = [&files](Age age) {
        return std::any_of(files.cbegin(), files.cend(), [age](const PlantedFile &f) { return f.age == age; });
    };
    const bool aged = ofAge(Age::Aged);
    const bool unpacked = ofAge(Age::Unpacked);
    QVERIFY(!(aged && unpacked));
    const int fullJunkAge = Timing::ms(Timing::JunkMinAge);
    const auto restoreJunkAge = qScopeGuard([fullJunkAge] { Timing::setForTests(Timing::JunkMinAge, fullJunkAge); });
    if (aged)
        Timing::setForTests(Timing::JunkMinAge, kShortJunkAgeMs);

    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addMSecs(-3 * kDayMs);
    const QDateTime ahead = QDateTime::currentDateTimeUtc().addMSecs(kDayMs);
    QStringList paths;
    for (const PlantedFile &planted : qAsConst(files)) {
        const QString relative = planted.relative.arg(tag);
        const QString path = folder + QLatin1Char('/') + relative;
        paths << path;
        const QString top = folder + QLatin1Char('/') + relative.section(QLatin1Char('/'), 0, 0);
        if (!plantedTops.contains(top))
            plantedTops << top;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        // Written out before the time is set: a write still buffered would make the file new again.
        QVERIFY(file.write("junk " + relative.toUtf8()) > 0 && file.flush());
        switch (planted.age) {
        case Age::Aged:
            QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
            break;
        case Age::Fresh:
            QVERIFY(file.setFileTime(ahead, QFileDevice::FileModificationTime));
            break;
        case Age::Unpacked:
            QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
            QVERIFY(file.setFileTime(longAgo, QFileDevice::FileAccessTime));
            QVERIFY(file.setFileTime(longAgo, QFileDevice::FileBirthTime));
            break;
        }
    }
    // The aged files' change time is the moment they were written: the shortened junk age is waited out.
    if (aged) {
        const qint64 plantedAt = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(QTest::qWaitFor([plantedAt] {
            return QDateTime::currentMSecsSinceEpoch() > plantedAt + kShortJunkAgeMs + 100;
        }, 10000));
    }

    m_diskRules = {info};
    ObjDiskClean::setRuleListForTests(&m_diskRules);
    std::unique_ptr<ObjDiskClean> ownedWorker = startWorker<ObjDiskClean>();
    ObjDiskClean *worker = ownedWorker.get();
    const auto dropWorker = qScopeGuard([&ownedWorker] {
        ownedWorker.reset();
        ObjDiskClean::setRuleListForTests(nullptr);
    });
    // The names the scan records and shows: Windows' own form of the planted paths.
    QStringList named;
    for (const QString &path : qAsConst(paths))
        named << QDir::toNativeSeparators(path);
    QStringList shown;
    connect(worker, &ScanWorker::itemScanned, this,
            [&shown, &rule](const QString &desc, const QString &path) {
                if (desc == rule)
                    shown << path;
            }, Qt::BlockingQueuedConnection);
    QVERIFY(runUntil(worker, &ScanWorker::startScan, WorkStatus::ScanFinished));

    for (int i = 0; i < files.size(); ++i) {
        const bool found = worker->foundFiles(info).contains(named.at(i), Qt::CaseInsensitive);
        QVERIFY2(found == files.at(i).found, qPrintable(QStringLiteral("%1 %2 by the scan; recorded: %3")
                                                            .arg(named.at(i), found ? "found" : "not found",
                                                                 worker->foundFiles(info).join(QLatin1String(", ")))));
        QCOMPARE(shown.contains(named.at(i), Qt::CaseInsensitive), found);
    }
    const QString dumpProblem = dumpFault(QStringLiteral("dumpFile.txt"), info->desc_cn);
    QVERIFY2(dumpProblem.isEmpty(), qPrintable(dumpProblem));

    // The clean deletes exactly the findings it is given: anything of the Windows' own the rule found (an
    // old file in a prefix used before) is left out, so the test deletes only what it planted.
    for (int i = 0; ScanFinding *finding = worker->finding(i); ++i)
        finding->setSelected(named.contains(finding->name(), Qt::CaseInsensitive));

    for (int i = 0; i < files.size(); ++i) {
        if (files.at(i).inUse) {
            busy.setFileName(paths.at(i));
            QVERIFY(busy.open(QIODevice::ReadOnly));
        }
    }
    QHash<QString, int> outcomes;
    connect(worker, &ScanWorker::findingResolved, this, [&outcomes](ScanFinding *item) {
        outcomes.insert(item->name().toLower(), int(item->outcome()));
    }, Qt::BlockingQueuedConnection);
    QVERIFY(runUntil(worker, &ScanWorker::startRepair, WorkStatus::RepairFinished));
    busy.close();

    for (int i = 0; i < files.size(); ++i) {
        const PlantedFile &planted = files.at(i);
        const bool deleted = planted.found && !planted.inUse;
        QVERIFY2(QFileInfo::exists(paths.at(i)) != deleted,
                 qPrintable(QStringLiteral("%1 should be %2").arg(paths.at(i), deleted ? "gone" : "kept")));
        if (planted.found)
            QCOMPARE(outcomes.value(named.at(i).toLower(), -1), deleted ? 1 : 2);
        else
            QVERIFY(!outcomes.contains(named.at(i).toLower()));
    }
}

// ---- registry ---------------------------------------------------------------------------------------------

void TestWinWorkers::registryRule_data()
{
    QTest::addColumn<int>("check");             // the shipped rule's err_type
    QTest::addColumn<QString>("key");           // and its reg_path
    QTest::addColumn<QVector<PlantedEntry>>("entries");

    using platform::RegDword;
    using platform::RegExpandSz;
    using platform::RegNone;
    using platform::RegSz;

    // Command lines: a program that is gone, quoted or named through a variable, against one that is there,
    // quoted or unquoted with a blank in its folder (cut where Windows would cut it).
    QVector<PlantedEntry> run{
               {{}, QStringLiteral("FwWinWorkers %1 gone"), RegSz, QStringLiteral("\"%2\\gone.exe\" /min"), true},
               {{}, QStringLiteral("FwWinWorkers %1 gone variable"), RegExpandSz,
                QStringLiteral("%SystemRoot%\\fw-%1-gone.exe -x"), true},
               {{}, QStringLiteral("FwWinWorkers %1 kept"), RegSz, QStringLiteral("\"%2\\kept.exe\" /min"), false},
               {{}, QStringLiteral("FwWinWorkers %1 kept unquoted"), RegSz,
                QStringLiteral("%2\\My Tools\\tool.exe -x -y"), false},
           };
    // A 32-bit program's system32 is SysWOW64 on 64-bit Windows: its entry names a program that is there.
    if (platform::current().system().isNative64()) {
        run.append({{}, QStringLiteral("FwWinWorkers %1 kept 32-bit"), RegExpandSz,
                    QStringLiteral("%SystemRoot%\\system32\\%3 /background"), false});
    }
    QTest::newRow("startup programs (user)")
        << 3 << QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run") << run;
    // Value names that are program paths.
    QTest::newRow("program compatibility settings (user)")
        << 2 << QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers")
        << QVector<PlantedEntry>{
               {{}, QStringLiteral("%2\\fw-%1-gone.exe"), RegSz, QStringLiteral("~ WINXPSP3"), true},
               {{}, QStringLiteral("%2\\kept.exe"), RegSz, QStringLiteral("~ WINXPSP3"), false},
           };
    // Shared library counts: a file that is gone, a count of 0, against a counted file that is there.
    QTest::newRow("shared DLL references")
        << 1 << QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs")
        << QVector<PlantedEntry>{
               {{}, QStringLiteral("%2\\fw-%1-gone.dll"), RegDword, QStringLiteral("1"), true},
               {{}, QStringLiteral("%2\\zero.dll"), RegDword, QStringLiteral("0"), true},
               {{}, QStringLiteral("%2\\kept.dll"), RegDword, QStringLiteral("2"), false},
           };
    // Subkeys naming a program: the stale one goes whole, with every value it holds.
    QTest::newRow("invalid application paths")
        << 7 << QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths")
        << QVector<PlantedEntry>{
               {QStringLiteral("fwwinworkers-%1-gone.exe"), QString(), RegSz, QStringLiteral("%2\\fw-%1-gone.exe"), true},
               {QStringLiteral("fwwinworkers-%1-gone.exe"), QStringLiteral("Path"), RegSz, QStringLiteral("%2"), true},
               {QStringLiteral("fwwinworkers-%1-kept.exe"), QString(), RegSz, QStringLiteral("%2\\kept.exe"), false},
           };
    // Vendor keys left without any value, against one that still holds one.
    QTest::newRow("leftover uninstall entries (user)")
        << 8 << QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")
        << QVector<PlantedEntry>{
               {QStringLiteral("FwWinWorkers-%1-Leftover"), QString(), RegNone, QString(), true},
               {QStringLiteral("FwWinWorkers-%1-Installed"), QStringLiteral("DisplayName"), RegSz,
                QStringLiteral("FixWarden test"), false},
           };
}

void TestWinWorkers::registryRule()
{
    QFETCH(int, check);
    QFETCH(QString, key);
    QFETCH(QVector<PlantedEntry>, entries);

    TRegScanInfo *info = nullptr;
    for (TRegScanInfo *candidate : *CDiskScanConfig::instance()->regScanInfoList()) {
        if (candidate->err_type == check && candidate->reg_path.compare(key, Qt::CaseInsensitive) == 0)
            info = candidate;
    }
    QVERIFY2(info, qPrintable(QStringLiteral("no shipped rule %1 for %2 on this Windows").arg(check).arg(key)));
    RegRoot root;
    const int slash = key.indexOf(QLatin1Char('\\'));
    QVERIFY(CRegisterOP::rootFromName(key.left(slash), &root));
    const QString ruleKey = key.mid(slash + 1);
    const bool judgesSubKeys = check == 4 || check == 7 || check == 8;

    const QString tag = uniqueTag();
    const QString own = windowsForm(m_ownFolder);
    platform::Registry &registry = platform::registry();
    // Everything planted goes again, whatever the outcome, and the rule's key too when the test created it.
    const QString createdKey = firstMissingKey(root, ruleKey);
    QVector<PlantedEntry> planted;
    const auto removePlanted = qScopeGuard([&] {
        for (const PlantedEntry &entry : qAsConst(planted)) {
            if (!entry.key.isEmpty())
                registry.deleteKey(root, ruleKey + QLatin1Char('\\') + entry.key);
            else
                registry.deleteValue(root, ruleKey, entry.name);
        }
        if (!createdKey.isEmpty())
            registry.deleteKey(root, createdKey);
    });

    for (PlantedEntry entry : qAsConst(entries)) {
        for (QString *text : {&entry.key, &entry.name, &entry.data})
            text->replace(QLatin1String("%1"), tag).replace(QLatin1String("%2"), own)
                .replace(QLatin1String("%3"), QFileInfo(m_wow64Only).fileName());
        planted << entry;
        const QString path = entry.key.isEmpty() ? ruleKey : ruleKey + QLatin1Char('\\') + entry.key;
        if (entry.type == platform::RegNone)
            QVERIFY(registry.createKey(root, path));
        else
            QVERIFY(registry.setValue(root, path, entry.name, entry.type, valueData(entry.type, entry.data)));
    }
    const auto finding = [judgesSubKeys](const PlantedEntry &entry) {
        return judgesSubKeys ? entry.key : entry.name;
    };

    m_regRules = {info};
    ObjRegRepair::setRuleListForTests(&m_regRules);
    std::unique_ptr<ObjRegRepair> ownedWorker = startWorker<ObjRegRepair>();
    ObjRegRepair *worker = ownedWorker.get();
    const auto dropWorker = qScopeGuard([&ownedWorker] {
        ownedWorker.reset();
        ObjRegRepair::setRuleListForTests(nullptr);
    });
    QStringList announced;
    connect(worker, &ScanWorker::findingRecorded, this,
            [&announced](ScanFinding *finding) { announced << finding->name(); }, Qt::BlockingQueuedConnection);
    QVERIFY(runUntil(worker, &ScanWorker::startScan, WorkStatus::ScanFinished));
    const QString dumpProblem = dumpFault(QStringLiteral("dumpReg.txt"), info->desc_cn);
    QVERIFY2(dumpProblem.isEmpty(), qPrintable(dumpProblem));

    QStringList ours;
    for (const PlantedEntry &entry : qAsConst(planted)) {
        const bool found = info->lstErrors.contains(finding(entry));
        QVERIFY2(found == entry.stale, qPrintable(QStringLiteral("\"%1\" %2 by the scan; found: %3")
                 .arg(finding(entry), found ? "found" : "not found", info->lstErrors.join(QLatin1String(" | ")))));
        QCOMPARE(announced.contains(finding(entry)), found);
        if (found && !ours.contains(finding(entry)))
            ours << finding(entry);
    }
    // The clean deletes exactly the findings it is given: anything of the Windows' own the rule found is
    // left out, so the test deletes only what it planted.
    for (int i = 0; ScanFinding *finding = worker->finding(i); ++i)
        finding->setSelected(ours.contains(finding->name()));

    QHash<QString, int> outcomes;
    connect(worker, &ScanWorker::findingResolved, this,
            [&outcomes](ScanFinding *item) { outcomes.insert(item->name(), int(item->outcome())); });
    QVERIFY(runUntil(worker, &ScanWorker::startRepair, WorkStatus::RepairFinished));
    QVERIFY2(worker->lastCleanError().isEmpty(), qPrintable(worker->lastCleanError()));

    // Stale entries gone, sane ones kept as they were.
    const auto present = [&](const PlantedEntry &entry) {
        platform::RegKeyData data;
        const QString path = entry.key.isEmpty() ? ruleKey : ruleKey + QLatin1Char('\\') + entry.key;
        if (!registry.readKey(root, path, &data))
            return false;
        if (entry.type == platform::RegNone)
            return true;
        const platform::RegValue *value = findValue(data, entry.name);
        return value && value->type == entry.type && value->data == valueData(entry.type, entry.data);
    };
    for (const PlantedEntry &entry : qAsConst(planted)) {
        QVERIFY2(present(entry) != entry.stale,
                 qPrintable(QStringLiteral("\"%1\" should be %2").arg(finding(entry), entry.stale ? "gone" : "kept")));
        QCOMPARE(outcomes.value(finding(entry), -1), entry.stale ? 1 : -1);
    }

    // The backup written before the deletions holds the stale entries and nothing of the sane ones, and
    // puts the stale ones back as they were.
    const QString backupPath = worker->lastBackupPath();
    QVERIFY(!backupPath.isEmpty());
    QVERIFY2(QFileInfo(backupPath).absolutePath() == QDir(m_programDir).filePath(QStringLiteral("RegBackup")),
             qPrintable(backupPath));
    QFile backupFile(backupPath);
    QVERIFY(backupFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = backupFile.readAll();
    QVERIFY(bytes.startsWith("\xff\xfe"));
    const QString text = QString::fromUtf16(reinterpret_cast<const ushort *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    for (const PlantedEntry &entry : qAsConst(planted)) {
        const QString path = entry.key.isEmpty() ? ruleKey : ruleKey + QLatin1Char('\\') + entry.key;
        const QString header = QLatin1Char('[') + CRegisterOP::rootLongName(root) + QLatin1Char('\\') + path + QLatin1Char(']');
        const bool inBackup = entry.type == platform::RegNone || !entry.key.isEmpty()
            ? text.contains(header + QLatin1String("\r\n"))
            : text.contains(RegBackup::valueLine(entry.name, entry.type, valueData(entry.type, entry.data)));
        QVERIFY2(inBackup == entry.stale, qPrintable(QStringLiteral("\"%1\" %2 the backup:\n%3")
                 .arg(finding(entry), inBackup ? "in" : "not in", text)));
    }
    QString reason;
    QVERIFY2(RegBackup::restore(backupPath, {CRegisterOP::rootLongName(root) + QLatin1Char('\\') + ruleKey}, &reason),
             qPrintable(reason));
    for (const PlantedEntry &entry : qAsConst(planted))
        QVERIFY2(present(entry), qPrintable(QStringLiteral("\"%1\" not back after the restore").arg(finding(entry))));
}

// ---- Windows Update ---------------------------------------------------------------------------------------

// While Windows Update's service runs it may be installing what it downloaded: its download folder is left
// out of the scan, and a clean finds the downloads kept when the service started since the scan. The
// service is a real one in the service manager, installed under Windows Update's name for the test.
void TestWinWorkers::updateDownloadsKeptWhileUpdateRuns()
{
    const QString rule = QStringLiteral("Windows Update download cache");
    TDiskScanInfo *info = nullptr;
    for (TDiskScanInfo *candidate : *CDiskScanConfig::instance()->diskScanInfoList()) {
        if (candidate->desc_en == rule)
            info = candidate;
    }
    QVERIFY2(info, "no shipped rule for Windows Update's downloads");
    QString folder = info->trash_path;
    QVERIFY(expandEnvVariable(folder));
    folder = QDir::cleanPath(QDir::fromNativeSeparators(folder));

    std::wstring program = QStringLiteral(FIXWARDEN_TEST_SERVICE).toStdWString();
    std::replace(program.begin(), program.end(), L'/', L'\\');
    TestService service(L"wuauserv", program);
    QVERIFY2(service.isInstalled(), qPrintable(QStringLiteral("CreateService wuauserv: error %1 (is one there "
                                                              "already?)").arg(service.error())));

    const QString createdFolder = firstMissingFolder(folder);
    const QString path = folder + QStringLiteral("/fw-%1.cab").arg(uniqueTag());
    const auto removePlanted = qScopeGuard([&] {
        QFile::remove(path);
        if (!createdFolder.isEmpty())
            QDir(createdFolder).removeRecursively();
    });
    QVERIFY(QDir().mkpath(folder));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("cab") > 0 && file.flush());
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addMSecs(-3 * kDayMs),
                                 QFileDevice::FileModificationTime));
    }
    const int fullJunkAge = Timing::ms(Timing::JunkMinAge);
    const auto restoreJunkAge = qScopeGuard([fullJunkAge] { Timing::setForTests(Timing::JunkMinAge, fullJunkAge); });
    Timing::setForTests(Timing::JunkMinAge, kShortJunkAgeMs);
    const qint64 plantedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(QTest::qWaitFor([plantedAt] {
        return QDateTime::currentMSecsSinceEpoch() > plantedAt + kShortJunkAgeMs + 100;
    }, 10000));

    m_diskRules = {info};
    ObjDiskClean::setRuleListForTests(&m_diskRules);
    std::unique_ptr<ObjDiskClean> ownedWorker = startWorker<ObjDiskClean>();
    ObjDiskClean *worker = ownedWorker.get();
    const auto dropWorker = qScopeGuard([&ownedWorker] {
        ownedWorker.reset();
        ObjDiskClean::setRuleListForTests(nullptr);
    });
    const QString named = QDir::toNativeSeparators(path);

    // Running: the folder is not walked, and the results say why.
    QVERIFY(service.start());
    QVERIFY(runUntil(worker, &ScanWorker::startScan, WorkStatus::ScanFinished));
    QVERIFY2(!worker->foundFiles(info).contains(named, Qt::CaseInsensitive),
             qPrintable(worker->foundFiles(info).join(", ")));
    QVERIFY2(worker->skippedRules().join(QLatin1Char('\n')).contains(QLatin1String("Windows Update is running")),
             qPrintable(worker->skippedRules().join(QLatin1Char('\n'))));

    // Stopped: the download is junk like any other.
    QVERIFY(service.stop());
    QVERIFY(runUntil(worker, &ScanWorker::startScan, WorkStatus::ScanFinished));
    QVERIFY2(worker->foundFiles(info).contains(named, Qt::CaseInsensitive),
             qPrintable(worker->foundFiles(info).join(", ")));
    QVERIFY(worker->skippedRules().isEmpty());

    // Started again before the clean: the download stays, and its finding says why it was not deleted.
    for (int i = 0; ScanFinding *finding = worker->finding(i); ++i)
        finding->setSelected(finding->name().compare(named, Qt::CaseInsensitive) == 0);
    QVERIFY(service.start());
    QVERIFY(runUntil(worker, &ScanWorker::startRepair, WorkStatus::RepairFinished));
    QVERIFY(QFileInfo::exists(path));
    bool settled = false;
    for (int i = 0; ScanFinding *finding = worker->finding(i); ++i) {
        if (finding->name().compare(named, Qt::CaseInsensitive) != 0)
            continue;
        settled = true;
        QCOMPARE(finding->outcome(), FindingOutcome::Failed);
        QVERIFY2(finding->failureReason().contains(QLatin1String("Windows Update is running")),
                 qPrintable(finding->failureReason()));
    }
    QVERIFY(settled);
}

// ---- restoring a registry backup -----------------------------------------------------------------------

// The running Windows writes each change through at once, so a restore that fails half-way takes back what
// it wrote: the value it overwrote has its old data again, and the key it created is gone. The write that
// fails is a key below a volatile key, which Windows refuses for a key that is to last.
void TestWinWorkers::restoreTakesBackWhatItWroteWhenAWriteFails()
{
    const QString ruleKey = QStringLiteral("Software\\FixWardenTest-%1").arg(uniqueTag());
    const platform::RegRoot root = platform::RegRoot::CurrentUser;
    platform::Registry &registry = platform::registry();
    const auto removeKey = qScopeGuard([&] { registry.deleteKey(root, ruleKey); });
    const QString existing = ruleKey + QStringLiteral("\\Existing");
    QVERIFY(registry.setString(root, existing, QStringLiteral("Kept"), QStringLiteral("before")));
    HKEY volatileKey = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, (ruleKey + QStringLiteral("\\Zvolatile")).toStdWString().c_str(), 0,
                             nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatileKey, nullptr),
             LONG(ERROR_SUCCESS));
    RegCloseKey(volatileKey);

    const auto text = [](const QString &value) {
        return QByteArray(reinterpret_cast<const char *>(value.utf16()), (value.size() + 1) * 2);
    };
    RegBackup backup;
    backup.setTargetLine(RegBackup::currentTargetLine());
    QVERIFY(backup.addValue(root, existing, QStringLiteral("Kept"), platform::RegSz, text(QStringLiteral("after"))));
    QVERIFY(backup.addValue(root, ruleKey + QStringLiteral("\\Fresh\\Deeper"), QStringLiteral("New"), platform::RegSz,
                            text(QStringLiteral("new"))));
    QVERIFY(backup.addValue(root, ruleKey + QStringLiteral("\\Zvolatile\\Lasting"), QStringLiteral("Refused"),
                            platform::RegSz, text(QStringLiteral("refused"))));
    const QString backupPath = backup.writeToFolder(m_dir.filePath(QStringLiteral("restore")), QDateTime::currentDateTime());
    QVERIFY(!backupPath.isEmpty());
    // The write below the volatile key comes last, after the others went through.
    const QString written = backup.text();
    QVERIFY(written.indexOf(QLatin1String("Zvolatile")) > written.indexOf(QLatin1String("Fresh")));
    QVERIFY(written.indexOf(QLatin1String("Zvolatile")) > written.indexOf(QLatin1String("Existing")));

    QString reason;
    QVERIFY(!RegBackup::restore(backupPath, {QStringLiteral("HKEY_CURRENT_USER\\") + ruleKey}, &reason));
    QVERIFY2(reason.contains(QLatin1String("Lasting")) && !reason.contains(QLatin1String("taken back")),
             qPrintable(reason));
    platform::RegKeyData data;
    QVERIFY(registry.readKey(root, existing, &data));
    const platform::RegValue *kept = findValue(data, QStringLiteral("Kept"));
    QVERIFY(kept);
    QCOMPARE(kept->data, text(QStringLiteral("before")));
    QVERIFY2(!registry.readKey(root, ruleKey + QStringLiteral("\\Fresh"), &data), "the key the restore created stays");
    QVERIFY(!registry.readKey(root, ruleKey + QStringLiteral("\\Zvolatile\\Lasting"), &data));
}

QTEST_MAIN(TestWinWorkers)
#include "tst_winworkers.moc"
