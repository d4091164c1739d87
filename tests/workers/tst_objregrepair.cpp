// The registry cleaner's worker on a real hive target: each check on a key built for it, the status
// scheme and dump file, stopping, and the clean with its .reg safety copy and single commit.
#include "core/global.h"
#include "core/timing.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "registry/registerop.h"
#include "rules/cscanresultitem.h"
#include "support/targetbuilder.h"
#include "workers/objregrepair.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>

using platform::RegRoot;

namespace {

const QString kBase = QStringLiteral("SOFTWARE\\FwRegTest");
const QString kHklmBase = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kBase;

struct Status {
    uint code;
    int step;
    bool operator==(const Status &o) const { return code == o.code && step == o.step; }
};

QByteArray statusText(const QVector<Status> &list)
{
    QStringList parts;
    for (const Status &s : list)
        parts << QStringLiteral("%1/%2").arg(s.code).arg(s.step);
    return parts.join(' ').toUtf8();
}

} // namespace

// Receives the worker's signals on the test (GUI) thread, connected the way the PC scan page connects them.
class Recorder final : public QObject {
    Q_OBJECT
public:
    QVector<Status> statuses;
    QStringList findErrors;
    QStringList procItems;
    QList<CScanResultItem *> cleaned;
    QVector<int> cleanedStatus;
    std::function<void(uint)> onStatus;

    void clear()
    {
        statuses.clear();
        findErrors.clear();
        procItems.clear();
        cleaned.clear();
        cleanedStatus.clear();
        onStatus = nullptr;
    }
    bool ended(uint code) const
    {
        for (const Status &s : statuses)
            if (s.code == code)
                return true;
        return false;
    }

public slots:
    void OnStatus(uint uStatus, int nStepNo)
    {
        statuses.append({uStatus, nStepNo});
        if (onStatus)
            onStatus(uStatus);
    }
    void OnFindError(QString key) { findErrors << key; }
    void OnProcItem(QString block, QString item) { procItems << block + QLatin1Char('|') + item; }
    void OnCleanItem(CScanResultItem *item)
    {
        cleaned << item;
        cleanedStatus << item->nStatus;
    }
};

class TestObjRegRepair final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void checks_data();
    void checks();
    void statusSchemeDumpAndSetting();
    void stopDuringScan();
    void destroyWhileScanning();
    void cleanOutcomesAndSecondClean();
    void backupImportsBack();
    void unwritableBackupDeletesNothing();
    void failedCommitReportsFailure();
    void stopDuringCleanHasNoEffect();

private:
    TRegScanInfo *addRule(int errType, const QString &regPath, const QString &descCn = QString());
    void connectWorker();
    bool scan();
    bool clean();
    QStringList valueNames(const QString &path) const;
    void buildTarget();

    QTemporaryDir m_dir;
    QString m_programDir;
    QString m_targetRoot;
    std::unique_ptr<TargetBuilder> m_builder;
    QList<TRegScanInfo *> m_rules;
    Recorder m_rec;
    ObjRegRepair *m_worker = nullptr;
};

TRegScanInfo *TestObjRegRepair::addRule(int errType, const QString &regPath, const QString &descCn)
{
    auto *info = new TRegScanInfo;
    info->err_type = errType;
    info->reg_path = regPath;
    info->desc_cn = descCn.isEmpty() ? QStringLiteral("规则%1").arg(m_rules.size()) : descCn;
    info->desc_en = QStringLiteral("rule %1").arg(m_rules.size());
    m_rules.append(info);
    return info;
}

void TestObjRegRepair::connectWorker()
{
    m_worker = ObjRegRepair::instance();
    connect(m_worker, &ObjRegRepair::sig_RegWork_Status, &m_rec, &Recorder::OnStatus, Qt::BlockingQueuedConnection);
    connect(m_worker, &ObjRegRepair::sig_RegScan_FindError, &m_rec, &Recorder::OnFindError,
            Qt::BlockingQueuedConnection);
    connect(m_worker, &ObjRegRepair::sig_RegScan_ProcItem, &m_rec, &Recorder::OnProcItem, Qt::QueuedConnection);
    connect(m_worker, &ObjRegRepair::sig_RegClean_ProcItem, &m_rec, &Recorder::OnCleanItem, Qt::QueuedConnection);
}

bool TestObjRegRepair::scan()
{
    m_rec.clear();
    QMetaObject::invokeMethod(m_worker, "ReStartRegScanWork", Qt::QueuedConnection);
    return QTest::qWaitFor([this] { return m_rec.ended(2); }, 20000);
}

bool TestObjRegRepair::clean()
{
    m_rec.clear();
    QMetaObject::invokeMethod(m_worker, "ContinueRegCleanWork", Qt::QueuedConnection);
    if (!QTest::qWaitFor([this] { return m_rec.ended(12); }, 20000))
        return false;
    QCoreApplication::processEvents();   // the queued record hand-overs sent before the end
    return true;
}

QStringList TestObjRegRepair::valueNames(const QString &path) const
{
    CRegisterOP op(path);
    QStringList names;
    for (int i = 0; i < op.GetValueCount(); ++i)
        names << op.GetValueName(i);
    return names;
}

void TestObjRegRepair::buildTarget()
{
    // A fresh target for every test: cleans change the hives on disk.
    m_targetRoot = m_dir.filePath(QStringLiteral("target%1").arg(QDateTime::currentMSecsSinceEpoch()));
    QVERIFY(QDir().mkpath(m_targetRoot));
    m_builder.reset(new TargetBuilder(m_targetRoot));
    TargetBuilder &b = *m_builder;
    b.useWindows(TargetBuilder::Windows7ProSP1x64);

    QVERIFY(b.addFile("C:\\Windows\\System32\\kept.dll"));
    QVERIFY(b.addFile("C:\\Windows\\System32\\zero.dll"));
    QVERIFY(b.addFile("C:\\Windows\\notepad.exe"));
    QVERIFY(b.addFile("C:\\Program Files\\App\\app.exe"));
    QVERIFY(b.addFile("C:\\Program Files\\App\\lib.dll"));
    QVERIFY(b.addFile("C:\\Program Files\\App\\readme.txt"));

    // Check 1: shared-library counts.
    const QString c1 = kBase + "\\Check1";
    QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "C:\\Windows\\System32\\zero.dll", 0));
    QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "C:\\Windows\\System32\\kept.dll", 2));
    QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "C:\\Windows\\System32\\gone.dll", 1));
    QVERIFY(b.setString(RegRoot::LocalMachine, c1, "C:\\Windows\\System32\\string.dll", "1"));
    QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "D:\\Other\\x.dll", 0));
    QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "C:\\PROGRA~1\\App\\app.exe", 1));

    // Check 2: value names that are paths.
    const QString c2 = kBase + "\\Check2";
    QVERIFY(b.setString(RegRoot::LocalMachine, c2, "\"%SystemRoot%\\notepad.exe\"", "x"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c2, "C:\\Windows\\missing.exe", "x"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c2, "%SystemRoot%\\missing2.exe", "x"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c2, "%NoSuchVariable%\\x.exe", "x"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c2, "notepad.exe", "x"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c2, "@shell32.dll,-1", "x"));
    QVERIFY(b.setValue(RegRoot::LocalMachine, c2, "C:\\Program Files\\App\\app.exe", platform::RegBinary,
                       QByteArray("\x01", 1)));
    QVERIFY(b.setString(RegRoot::LocalMachine, c2, "E:\\Elsewhere\\x.exe", "x"));

    // Check 3: data that are command lines.
    const QString c3 = kBase + "\\Check3";
    QVERIFY(b.setString(RegRoot::LocalMachine, c3, "App", "\"C:\\Program Files\\App\\app.exe\" /background"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Gone", "\"C:\\Program Files\\Gone\\gone.exe\" -x -y"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Dll", "rundll32.exe \"C:\\Program Files\\App\\lib.dll\",Entry"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Tool", "ctfmon.exe /n"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Expand", "%SystemRoot%\\notepad.exe /p", platform::RegExpandSz));
    QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Unquoted", "C:\\Program Files\\App\\app.exe -min -tray"));
    QVERIFY(b.setDword(RegRoot::LocalMachine, c3, "Number", 5));

    // Check 4: empty subkeys, including one that holds only a subkey, and a value sharing a stale subkey's name.
    const QString c4 = kBase + "\\Check4";
    QVERIFY(b.setString(RegRoot::LocalMachine, c4 + "\\A_HasValue", "v", "1"));
    QVERIFY(b.createKey(RegRoot::LocalMachine, c4 + "\\B_Empty"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c4 + "\\C_OnlySub\\Child", "v", "1"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c4, "B_Empty", "a value, not the subkey"));

    // Check 5: folder in the data, file name in the value name.
    const QString c5 = kBase + "\\Check5";
    QVERIFY(b.setString(RegRoot::LocalMachine, c5, "notepad.exe", "C:\\Windows"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c5, "nothere.exe", "C:\\Windows"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c5, "app.exe", "%ProgramFiles%\\App"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c5, "x.exe", "relative\\folder"));

    // Check 6: value names that are folders.
    const QString c6 = kBase + "\\Check6";
    QVERIFY(b.setString(RegRoot::LocalMachine, c6, "C:\\Program Files\\App\\", ""));
    QVERIFY(b.setString(RegRoot::LocalMachine, c6, "C:\\Program Files\\Gone\\", ""));
    QVERIFY(b.setString(RegRoot::LocalMachine, c6, "C:\\Windows\\notepad.exe", ""));
    QVERIFY(b.setString(RegRoot::LocalMachine, c6, "%SystemRoot%\\System32\\", ""));

    // Check 7: subkeys whose first value names a program.
    const QString c7 = kBase + "\\Check7";
    QVERIFY(b.setString(RegRoot::LocalMachine, c7 + "\\app.exe", "", "C:\\Program Files\\App\\app.exe"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c7 + "\\gone.exe", "", "\"C:\\Program Files\\Gone\\gone.exe\""));
    QVERIFY(b.setDword(RegRoot::LocalMachine, c7 + "\\number.exe", "", 1));
    QVERIFY(b.setString(RegRoot::LocalMachine, c7 + "\\number.exe", "Path", "C:\\Gone\\number.exe"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c7 + "\\readme.exe", "", "C:\\Program Files\\App\\gone.txt"));
    QVERIFY(b.createKey(RegRoot::LocalMachine, c7 + "\\novalue.exe"));

    // Check 8: leftover vendor keys.
    const QString c8 = kBase + "\\Check8";
    QVERIFY(b.createKey(RegRoot::LocalMachine, c8 + "\\Vendor"));
    QVERIFY(b.createKey(RegRoot::LocalMachine, c8 + "\\MICROSOFT Stuff"));
    QVERIFY(b.createKey(RegRoot::LocalMachine, c8 + "\\microsoft"));
    QVERIFY(b.createKey(RegRoot::LocalMachine, c8 + "\\SomePolicies"));
    QVERIFY(b.setString(RegRoot::LocalMachine, c8 + "\\Kept", "v", "1"));
    QVERIFY(b.createKey(RegRoot::CurrentUser, "Software\\EmptyVendor"));

    // Two keys sharing a stale value name, for the clean's record lookup.
    QVERIFY(b.setString(RegRoot::LocalMachine, kBase + "\\DupA", "C:\\Windows\\dup.exe", "x"));
    QVERIFY(b.setString(RegRoot::CurrentUser, "Software\\FwRegTest\\DupB", "C:\\Windows\\dup.exe", "x"));

    // Values of every kind for the backup round trip (all stale through check 3 or 2).
    const QString rt = kBase + "\\RoundTrip";
    QVERIFY(b.setString(RegRoot::LocalMachine, rt, "", "\"C:\\Gone Dir\\de\"fault.exe\" /a"));
    QVERIFY(b.setString(RegRoot::LocalMachine, rt, "Quote\"And\\Slash", "C:\\Gone\\q.exe /arg"));
    QVERIFY(b.setString(RegRoot::LocalMachine, rt, "Expand", "%SystemRoot%\\gone.exe", platform::RegExpandSz));
    QVERIFY(b.setString(RegRoot::LocalMachine, rt, "Umlaut \u00e4\u4e2d", "C:\\Gone\\\u00e4\u4e2d.exe"));
    QVERIFY(b.setString(RegRoot::LocalMachine, rt, "Keep", "C:\\Windows\\notepad.exe"));
    const QString rt2 = kBase + "\\RoundTripNames";
    QVERIFY(b.setValue(RegRoot::LocalMachine, rt2, "C:\\Gone\\bin.exe", platform::RegBinary,
                       QByteArray("\x00\xff\x10", 3)));
    QVERIFY(b.setDword(RegRoot::LocalMachine, rt2, "C:\\Gone\\dword.exe", 0xFFFFFFFFu));
    QVERIFY(b.setValue(RegRoot::LocalMachine, rt2, "C:\\Gone\\qword.exe", platform::RegQword,
                       QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8)));
    QVERIFY(b.setMultiString(RegRoot::LocalMachine, rt2, "C:\\Gone\\multi.exe", {"one", "two"}));
    QVERIFY(b.setValue(RegRoot::LocalMachine, rt2, "C:\\Gone\\sz-no-nul.exe", platform::RegSz, QByteArray("a\0b", 3)));
    QVERIFY(b.setString(RegRoot::LocalMachine, rt2, "C:\\Windows\\notepad.exe", "kept"));

    QVERIFY(b.write());
    b.activate();
}

void TestObjRegRepair::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("fixwarden.*.debug=false"));
    QVERIFY(m_dir.isValid());
    m_programDir = m_dir.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(m_programDir));
    QVERIFY(QDir::setCurrent(m_programDir));
    Global::strCurrentPath = m_programDir;
    Global::strDataPath = m_dir.filePath(QStringLiteral("shared"));
    Timing::setForTests(Timing::WorkerPacing, 0);
    ObjRegRepair::setRuleListForTests(&m_rules);
}

void TestObjRegRepair::init()
{
    buildTarget();
    connectWorker();
}

void TestObjRegRepair::cleanup()
{
    ObjRegRepair::destroyInstance();
    m_worker = nullptr;
    qDeleteAll(m_rules);
    m_rules.clear();
    Timing::setForTests(Timing::WorkerPacing, 0);
    QDir(m_programDir + "/RegBackup").removeRecursively();
    QFile::remove(m_programDir + "/RegBackup");
    TargetBuilder::deactivate();
}

void TestObjRegRepair::cleanupTestCase()
{
    ObjRegRepair::setRuleListForTests(nullptr);
    Timing::restoreDefaults();
    QDir::setCurrent(QDir::tempPath());
}

void TestObjRegRepair::checks_data()
{
    QTest::addColumn<int>("errType");
    QTest::addColumn<QString>("regPath");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("procItems");

    QTest::newRow("1 counts: zero and missing, not DWORD 2, not REG_SZ, not other drive or short name")
        << 1 << kHklmBase + "\\Check1"
        << QStringList{"C:\\Windows\\System32\\zero.dll", "C:\\Windows\\System32\\gone.dll"} << 0;
    QTest::newRow("2 names: quoted variable to existing file kept")
        << 2 << kHklmBase + "\\Check2"
        << QStringList{"C:\\Windows\\missing.exe", "%SystemRoot%\\missing2.exe"} << 8;
    QTest::newRow("3 command lines: only the path is tested")
        << 3 << kHklmBase + "\\Check3" << QStringList{"Gone"} << 7;
    QTest::newRow("4 empty subkeys: only values count")
        << 4 << kHklmBase + "\\Check4" << QStringList{"B_Empty", "C_OnlySub"} << 3;
    QTest::newRow("5 folder and name") << 5 << kHklmBase + "\\Check5" << QStringList{"nothere.exe"} << 4;
    QTest::newRow("6 folders: a file is no folder")
        << 6 << kHklmBase + "\\Check6"
        << QStringList{"C:\\Program Files\\Gone\\", "C:\\Windows\\notepad.exe"} << 4;
    QTest::newRow("7 programs: non-string first value and non-exe ignored")
        << 7 << kHklmBase + "\\Check7" << QStringList{"gone.exe"} << 5;
    QTest::newRow("8 leftovers: microsoft and policies in any case skipped")
        << 8 << kHklmBase + "\\Check8" << QStringList{"Vendor"} << 5;
    QTest::newRow("8 on HKEY_CURRENT_USER\\Software finds nothing")
        << 8 << "HKEY_CURRENT_USER\\Software" << QStringList{} << 0;
    QTest::newRow("8 on HKEY_LOCAL_MACHINE\\SOFTWARE finds nothing")
        << 8 << "HKEY_LOCAL_MACHINE\\SOFTWARE" << QStringList{} << 0;
    QTest::newRow("unknown check does nothing") << 9 << kHklmBase + "\\Check4" << QStringList{} << 0;
    QTest::newRow("missing key finds nothing") << 4 << kHklmBase + "\\Nope" << QStringList{} << 0;
}

void TestObjRegRepair::checks()
{
    QFETCH(int, errType);
    QFETCH(QString, regPath);
    QFETCH(QStringList, expected);
    QFETCH(int, procItems);

    TRegScanInfo *rule = addRule(errType, regPath);
    QVERIFY(scan());
    QCoreApplication::processEvents();
    QCOMPARE(rule->lstErrors, expected);
    QCOMPARE(m_rec.findErrors, expected);
    QCOMPARE(m_worker->getErrorCount(), expected.size());
    QCOMPARE(m_rec.procItems.size(), procItems);
    if (procItems > 0)
        QVERIFY(m_rec.procItems.first().startsWith(rule->desc_en + '|'));
    for (int i = 0; i < expected.size(); ++i) {
        CScanResultItem *item = m_worker->getResultItem(i);
        QVERIFY(item);
        QCOMPARE(item->nType, 1);
        QCOMPARE(item->nStatus, 0);
        QCOMPARE(item->strName, expected.at(i));
        QCOMPARE(item->strKey, expected.at(i));
    }
    QVERIFY(!m_worker->getResultItem(expected.size()));
    QVERIFY(!m_worker->getResultItem(-1));
    QCOMPARE(m_worker->isWorking(), 0);
}

void TestObjRegRepair::statusSchemeDumpAndSetting()
{
    addRule(4, kHklmBase + "\\Check4", QStringLiteral("空的子键"));
    addRule(9, kHklmBase + "\\Check4", QStringLiteral("nothing"));
    addRule(5, kHklmBase + "\\Check5", QStringLiteral("folder"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(scan());

    const QVector<Status> expected{{0, 3}, {1, 0}, {1, 1}, {1, 2}, {2, 3}};
    QVERIFY2(m_rec.statuses == expected, statusText(m_rec.statuses).constData());

    const QString rule(28, '=');
    const QString dump = rule + "\n====空的子键====\nB_Empty\nC_OnlySub\n" + rule + "\n"
                         + rule + "\n====nothing====\n" + rule + "\n"
                         + rule + "\n====folder====\nnothere.exe\n" + rule + "\n";
    QFile file(m_programDir + "/dumpReg.txt");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QTextCodec::codecForLocale()->toUnicode(file.readAll()), dump);

    const QDateTime stamp = QDateTime::fromString(Global::readIniData("LastRegScanTime"), "yyyy-MM-dd hh:mm:ss");
    QVERIFY(stamp.isValid());
    QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTime());

    // A new scan replaces the records and the dump of the last one.
    m_rules.at(0)->reg_path = kHklmBase + "\\Nope";
    QVERIFY(scan());
    QCOMPARE(m_worker->getErrorCount(), 1);
    QCOMPARE(m_worker->getResultItem(0)->strKey, QString("nothere.exe"));
    QVERIFY(!m_worker->getResultItem(1));
    QVERIFY(file.seek(0));
    QVERIFY(!file.readAll().contains("B_Empty"));
}

void TestObjRegRepair::stopDuringScan()
{
    Timing::setForTests(Timing::WorkerPacing, 20);
    for (int i = 0; i < 3; ++i)
        addRule(2, kHklmBase + "\\Check2");
    m_rec.clear();
    bool stopped = false;
    m_rec.onStatus = [&](uint code) {
        if (code == 1 && !stopped) {
            stopped = true;
            m_worker->StopWorking();
        }
    };
    QMetaObject::invokeMethod(m_worker, "ReStartRegScanWork", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(m_rec.ended(2), 20000);
    QCoreApplication::processEvents();

    // The first test of the first rule ends the check, and the rule loop ends after it.
    QVERIFY2(m_rec.statuses == (QVector<Status>{{0, 3}, {1, 0}, {2, 1}}), statusText(m_rec.statuses).constData());
    QCOMPARE(m_rules.at(0)->lstErrors, QStringList());
    QVERIFY(m_rec.procItems.size() < 8);
    QCOMPARE(m_worker->isWorking(), 0);

    // The next scan runs to the end again.
    QVERIFY(scan());
    QCOMPARE(m_rec.statuses.last(), (Status{2, 3}));
    QCOMPARE(m_worker->getErrorCount(), 6);
}

void TestObjRegRepair::destroyWhileScanning()
{
    Timing::setForTests(Timing::WorkerPacing, 20);
    for (int i = 0; i < 5; ++i)
        addRule(2, kHklmBase + "\\Check2");
    m_rec.clear();
    QMetaObject::invokeMethod(m_worker, "ReStartRegScanWork", Qt::QueuedConnection);
    QTRY_VERIFY(!m_rec.procItems.isEmpty());
    // The worker is mid-scan and may be waiting on a blocking status hand-over to this thread.
    ObjRegRepair::destroyInstance();
    // The destruction stopped the scan at its next pace point: the dump it left holds at most the first
    // rule's findings, not the ten of a whole scan.
    QFile dump(m_programDir + "/dumpReg.txt");
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QVERIFY(dump.readAll().count("missing") <= 2);
    connectWorker();
    QVERIFY(scan());
    QCOMPARE(m_worker->getErrorCount(), 10);
}

void TestObjRegRepair::cleanOutcomesAndSecondClean()
{
    TRegScanInfo *r1 = addRule(1, kHklmBase + "\\Check1");
    TRegScanInfo *r4 = addRule(4, kHklmBase + "\\Check4");
    addRule(3, "HKLM\\" + kBase + "\\DupA");                 // no finding: data is not a path
    addRule(2, kHklmBase + "\\DupA");
    addRule(2, "HKEY_CURRENT_USER\\Software\\FwRegTest\\DupB");
    QVERIFY(scan());
    QCOMPARE(m_worker->getErrorCount(), 6);
    QList<CScanResultItem *> items;
    for (int i = 0; i < 6; ++i)
        items << m_worker->getResultItem(i);

    QVERIFY(clean());
    QVERIFY2(m_rec.statuses == (QVector<Status>{{10, 5}, {11, 0}, {11, 1}, {11, 2}, {11, 3}, {11, 4}, {12, 5}}),
             statusText(m_rec.statuses).constData());
    // Values deleted: 1; subkey findings: 2, and the value that shares a stale subkey's name stays.
    QCOMPARE(items.at(0)->strKey, QString("C:\\Windows\\System32\\zero.dll"));
    QCOMPARE(items.at(0)->nStatus, 1);
    QCOMPARE(items.at(1)->nStatus, 1);
    QCOMPARE(items.at(2)->strKey, QString("B_Empty"));
    QCOMPARE(items.at(2)->nStatus, 2);
    QCOMPARE(items.at(3)->nStatus, 2);
    // The same name under two rules: both values go, the first record takes both outcomes.
    QCOMPARE(items.at(4)->strKey, QString("C:\\Windows\\dup.exe"));
    QCOMPARE(items.at(5)->strKey, QString("C:\\Windows\\dup.exe"));
    QCOMPARE(items.at(4)->nStatus, 1);
    QCOMPARE(items.at(5)->nStatus, 0);
    QCOMPARE(m_rec.cleaned, (QList<CScanResultItem *>{items[0], items[1], items[2], items[3], items[4], items[4]}));
    QCOMPARE(m_rec.cleanedStatus, (QVector<int>{1, 1, 2, 2, 1, 1}));
    QVERIFY(r1->lstErrors.isEmpty());
    QVERIFY(r4->lstErrors.isEmpty());
    QCOMPARE(m_worker->getErrorCount(), 6);

    // Durable: a backend built afresh from the hive files sees the same.
    platform::resetCurrent();
    const QStringList check1 = valueNames(kHklmBase + "\\Check1");
    QVERIFY(!check1.contains("C:\\Windows\\System32\\zero.dll"));
    QVERIFY(!check1.contains("C:\\Windows\\System32\\gone.dll"));
    QVERIFY(check1.contains("C:\\Windows\\System32\\kept.dll"));
    QCOMPARE(check1.size(), 4);
    QVERIFY(valueNames(kHklmBase + "\\Check4").contains("B_Empty"));
    CRegisterOP check4(kHklmBase + "\\Check4");
    QCOMPARE(check4.GetSubKeyCount(), 3);
    QCOMPARE(valueNames(kHklmBase + "\\DupA"), QStringList());
    QCOMPARE(valueNames("HKEY_CURRENT_USER\\Software\\FwRegTest\\DupB"), QStringList());
    const QStringList backups = QDir(m_programDir + "/RegBackup").entryList({"*.reg"}, QDir::Files);
    QCOMPARE(backups.size(), 1);
    QCOMPARE(m_worker->lastBackupPath(), m_programDir + "/RegBackup/" + backups.first());
    // The copy holds exactly what was deleted, under each value's own key, and nothing that stayed.
    QFile regFile(m_worker->lastBackupPath());
    QVERIFY(regFile.open(QIODevice::ReadOnly));
    const QByteArray raw = regFile.readAll().mid(2);
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.constData()), raw.size() / 2);
    QVERIFY(text.contains("[HKEY_LOCAL_MACHINE\\SOFTWARE\\FwRegTest\\Check1]\r\n"
                          "\"C:\\\\Windows\\\\System32\\\\zero.dll\"=dword:00000000\r\n"
                          "\"C:\\\\Windows\\\\System32\\\\gone.dll\"=dword:00000001\r\n\r\n"));
    QVERIFY(text.contains("[HKEY_CURRENT_USER\\Software\\FwRegTest\\DupB]\r\n"
                          "\"C:\\\\Windows\\\\dup.exe\"=\"x\"\r\n"));
    QVERIFY(!text.contains("kept.dll"));
    QVERIFY(!text.contains("B_Empty"));

    // A second clean without a scan walks the rules and changes nothing.
    QVERIFY(clean());
    QVERIFY2(m_rec.statuses == (QVector<Status>{{10, 5}, {11, 0}, {11, 1}, {11, 2}, {11, 3}, {11, 4}, {12, 5}}),
             statusText(m_rec.statuses).constData());
    QVERIFY(m_rec.cleaned.isEmpty());
    QCOMPARE(valueNames(kHklmBase + "\\Check1"), check1);
    QCOMPARE(QDir(m_programDir + "/RegBackup").entryList({"*.reg"}, QDir::Files).size(), 1);
    QCOMPARE(m_worker->lastBackupPath(), QString());
}

void TestObjRegRepair::backupImportsBack()
{
    const QString hivexregedit = QStandardPaths::findExecutable("hivexregedit");
    if (hivexregedit.isEmpty())
        QSKIP("hivexregedit (libwin-hivex-perl) is not installed");

    addRule(3, kHklmBase + "\\RoundTrip");
    addRule(2, kHklmBase + "\\RoundTripNames");
    QVERIFY(scan());
    QCOMPARE(m_worker->getErrorCount(), 9);

    const QString hive = m_builder->hivePath(TargetBuilder::Software);
    const QString original = m_dir.filePath("software.original");
    QFile::remove(original);
    QVERIFY(QFile::copy(hive, original));
    QVERIFY(clean());
    for (int status : qAsConst(m_rec.cleanedStatus))
        QCOMPARE(status, 1);
    QCOMPARE(valueNames(kHklmBase + "\\RoundTrip"), QStringList{"Keep"});

    // The file as the system's registry editor would get it.
    QFile regFile(m_worker->lastBackupPath());
    QVERIFY(regFile.open(QIODevice::ReadOnly));
    const QByteArray raw = regFile.readAll();
    QVERIFY(raw.startsWith("\xFF\xFE"));
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.constData() + 2), (raw.size() - 2) / 2);
    QVERIFY(text.startsWith("Windows Registry Editor Version 5.00\r\n\r\n"));
    QVERIFY(!text.contains(QRegularExpression("[^\r]\n")));

    // Import it into a copy of the cleaned hive with an independent importer, which reads UTF-8 with LF.
    const QString restored = m_dir.filePath("software.restored");
    QFile::remove(restored);
    QVERIFY(QFile::copy(hive, restored));
    const QString utf8Reg = m_dir.filePath("backup-utf8.reg");
    QFile utf8(utf8Reg);
    QVERIFY(utf8.open(QIODevice::WriteOnly | QIODevice::Truncate));
    utf8.write(QString(text).replace("\r\n", "\n").toUtf8());
    utf8.close();
    QProcess merge;
    // The importer reads its input as UTF-8 only when Perl is told so.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PERL_UNICODE", "SD");
    merge.setProcessEnvironment(env);
    merge.start(hivexregedit, {"--merge", "--prefix", "HKEY_LOCAL_MACHINE\\SOFTWARE", restored, utf8Reg});
    QVERIFY(merge.waitForFinished(30000));
    QVERIFY2(merge.exitCode() == 0, merge.readAllStandardError().constData());

    // Every value is back with its type and data.
    auto exported = [&](const QString &hiveFile, const QString &key) {
        QProcess exp;
        exp.start(hivexregedit, {"--export", "--prefix", "HKEY_LOCAL_MACHINE\\SOFTWARE", hiveFile, key});
        exp.waitForFinished(30000);
        QStringList lines = QString::fromUtf8(exp.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };
    for (const QString &key : {QString("\\FwRegTest\\RoundTrip"), QString("\\FwRegTest\\RoundTripNames")}) {
        const QStringList before = exported(original, key);
        QVERIFY(before.size() > 3);
        QCOMPARE(exported(restored, key), before);
    }
}

void TestObjRegRepair::unwritableBackupDeletesNothing()
{
    addRule(1, kHklmBase + "\\Check1");
    addRule(3, kHklmBase + "\\Check3");
    QVERIFY(scan());
    QCOMPARE(m_worker->getErrorCount(), 3);
    const QStringList before1 = valueNames(kHklmBase + "\\Check1");

    // A file where the backup folder has to be.
    QFile blocker(m_programDir + "/RegBackup");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(clean());
    QCOMPARE(m_rec.cleanedStatus, (QVector<int>{2, 2, 2}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_worker->getResultItem(i)->nStatus, 2);
    QCOMPARE(m_worker->lastBackupPath(), QString());
    platform::resetCurrent();
    QCOMPARE(valueNames(kHklmBase + "\\Check1"), before1);
    QVERIFY(valueNames(kHklmBase + "\\Check3").contains("Gone"));
}

void TestObjRegRepair::failedCommitReportsFailure()
{
    addRule(1, kHklmBase + "\\Check1");
    QVERIFY(scan());
    QCOMPARE(m_worker->getErrorCount(), 2);
    const QString hive = m_builder->hivePath(TargetBuilder::Software);
    QFile original(hive);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();

    // The hive folder turns into a file: no new hive can be written beside the old one.
    const QString config = QFileInfo(hive).absolutePath();
    const QString moved = config + ".moved";
    QVERIFY(QDir().rename(config, moved));
    QFile blocker(config);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QVERIFY(clean());
    QCOMPARE(m_rec.cleanedStatus, (QVector<int>{2, 2}));
    QCOMPARE(m_worker->getResultItem(0)->nStatus, 2);
    QCOMPARE(m_worker->getResultItem(1)->nStatus, 2);

    QVERIFY(QFile::remove(config));
    QVERIFY(QDir().rename(moved, config));
    QFile after(hive);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY(after.readAll() == bytes);
}

void TestObjRegRepair::stopDuringCleanHasNoEffect()
{
    addRule(1, kHklmBase + "\\Check1");
    addRule(3, kHklmBase + "\\Check3");
    QVERIFY(scan());
    m_rec.clear();
    m_rec.onStatus = [this](uint code) {
        if (code == 10 || code == 11)
            m_worker->StopWorking();
    };
    QMetaObject::invokeMethod(m_worker, "ContinueRegCleanWork", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(m_rec.ended(12), 20000);
    QCoreApplication::processEvents();
    QVERIFY2(m_rec.statuses == (QVector<Status>{{10, 2}, {11, 0}, {11, 1}, {12, 2}}), statusText(m_rec.statuses).constData());
    QCOMPARE(m_rec.cleanedStatus, (QVector<int>{1, 1, 1}));
    QVERIFY(!valueNames(kHklmBase + "\\Check3").contains("Gone"));
}

QTEST_GUILESS_MAIN(TestObjRegRepair)
#include "tst_objregrepair.moc"
