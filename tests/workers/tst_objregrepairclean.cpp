// The registry cleaner's clean on a real hive target: outcomes, the .reg safety copy and its import, the
// single commit, and a stop request that does not cut a clean short.
#include "regrepairfixture.h"
#include "registry/regbackup.h"
#include "support/hivefile.h"

class TestObjRegRepairClean final : public QObject, private RegRepairFixture {
    Q_OBJECT
private slots:
    void initTestCase() { setUpFixture(); }
    void init() { setUpTarget(); }
    void cleanup() { tearDownTarget(); }
    void cleanupTestCase() { tearDownFixture(); }

    void cleanOutcomesAndSecondClean();
    void backupImportsBack();
    void unwritableBackupDeletesNothing();
    void failedCommitReportsFailure();
    void stopDuringCleanCommitsWhatItDid();
    void subkeysComeBackFromTheBackup();
    void restoreRefusesOtherFiles_data();
    void restoreRefusesOtherFiles();
    void unwritableNamesStay();
    void oddNeighboursKeepTheirKey_data();
    void oddNeighboursKeepTheirKey();
    void findingsBesideOddNames_data();
    void findingsBesideOddNames();
    void hiveChangedAfterScan();
};

namespace {

// hivexregedit's export of one key and everything below it, as sorted lines.
QStringList exportedTree(const QString &hive, const QString &key)
{
    QProcess exp;
    exp.start("hivexregedit", {"--export", "--prefix", "HKEY_LOCAL_MACHINE\\SOFTWARE", hive, key});
    if (!exp.waitForFinished(30000) || exp.exitCode() != 0)
        return {"<export failed>"};
    QStringList lines = QString::fromUtf8(exp.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

} // namespace

void TestObjRegRepairClean::cleanOutcomesAndSecondClean()
{
    TRegScanInfo *r1 = addRule(1, kHklmBase + "\\Check1");
    TRegScanInfo *r4 = addRule(4, kHklmBase + "\\Check4");
    addRule(3, "HKLM\\" + kBase + "\\DupA");                 // no finding: data is not a path
    addRule(2, kHklmBase + "\\DupA");
    addRule(2, "HKEY_CURRENT_USER\\Software\\FwRegTest\\DupB");
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 6);
    QVector<ScanFinding *> items;
    for (int i = 0; i < 6; ++i)
        items << m_worker->finding(i);

    QVERIFY(clean());
    QVERIFY2(m_rec.statuses == (QVector<Status>{{10, 5}, {11, 0}, {11, 1}, {11, 2}, {11, 3}, {11, 4}, {12, 5}}),
             statusText(m_rec.statuses).constData());
    // Values deleted: 1; subkey findings go as whole keys: 1, and the value that shares a stale subkey's
    // name stays.
    QCOMPARE(items.at(0)->name(), QString("C:\\Windows\\System32\\zero.dll"));
    QCOMPARE(int(items.at(0)->outcome()), 1);
    QCOMPARE(int(items.at(1)->outcome()), 1);
    QCOMPARE(items.at(2)->name(), QString("B_Empty"));
    QCOMPARE(int(items.at(2)->outcome()), 1);
    QCOMPARE(int(items.at(3)->outcome()), 1);
    // The same name under two rules: both values go, and each finding takes its own outcome.
    QCOMPARE(items.at(4)->name(), QString("C:\\Windows\\dup.exe"));
    QCOMPARE(items.at(5)->name(), QString("C:\\Windows\\dup.exe"));
    QCOMPARE(int(items.at(4)->outcome()), 1);
    QCOMPARE(int(items.at(5)->outcome()), 1);
    QCOMPARE(m_rec.resolved, items);
    QCOMPARE(m_rec.outcomes, (QVector<int>{1, 1, 1, 1, 1, 1}));
    QVERIFY(r1->lstErrors.isEmpty());
    QVERIFY(r4->lstErrors.isEmpty());
    QCOMPARE(m_worker->findingCount(), 6);

    // Durable: a backend built afresh from the hive files sees the same.
    platform::resetCurrent();
    const QStringList check1 = valueNames(kHklmBase + "\\Check1");
    QVERIFY(!check1.contains("C:\\Windows\\System32\\zero.dll"));
    QVERIFY(!check1.contains("C:\\Windows\\System32\\gone.dll"));
    QVERIFY(check1.contains("C:\\Windows\\System32\\kept.dll"));
    QCOMPARE(check1.size(), 4);
    QVERIFY(valueNames(kHklmBase + "\\Check4").contains("B_Empty"));
    CRegisterOP check4(kHklmBase + "\\Check4");
    QCOMPARE(check4.GetSubKeyCount(), 1);
    QCOMPARE(check4.GetSubKeyName(0), QString("A_HasValue"));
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
    // A deleted subkey is saved whole, with the subkeys below it, so merging the file makes it again.
    QVERIFY(text.contains("[HKEY_LOCAL_MACHINE\\SOFTWARE\\FwRegTest\\Check4\\B_Empty]\r\n\r\n"));
    QVERIFY(text.contains("[HKEY_LOCAL_MACHINE\\SOFTWARE\\FwRegTest\\Check4\\C_OnlySub\\Child]\r\n\"v\"=\"1\"\r\n"));
    QVERIFY(!text.contains("a value, not the subkey"));

    // A second clean without a scan walks the rules and changes nothing.
    QVERIFY(clean());
    QVERIFY2(m_rec.statuses == (QVector<Status>{{10, 5}, {11, 0}, {11, 1}, {11, 2}, {11, 3}, {11, 4}, {12, 5}}),
             statusText(m_rec.statuses).constData());
    QVERIFY(m_rec.resolved.isEmpty());
    QCOMPARE(valueNames(kHklmBase + "\\Check1"), check1);
    QCOMPARE(QDir(m_programDir + "/RegBackup").entryList({"*.reg"}, QDir::Files).size(), 1);
    QCOMPARE(m_worker->lastBackupPath(), QString());
}

void TestObjRegRepairClean::backupImportsBack()
{
    const QString hivexregedit = QStandardPaths::findExecutable("hivexregedit");
    if (hivexregedit.isEmpty())
        QSKIP("hivexregedit (libwin-hivex-perl) is not installed");

    addRule(3, kHklmBase + "\\RoundTrip");
    addRule(2, kHklmBase + "\\RoundTripNames");
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 9);

    const QString hive = m_builder->hivePath(TargetBuilder::Software);
    const QString original = m_dir.filePath("software.original");
    QFile::remove(original);
    QVERIFY(QFile::copy(hive, original));
    QVERIFY(clean());
    for (int status : qAsConst(m_rec.outcomes))
        QCOMPARE(status, 1);
    QCOMPARE(valueNames(kHklmBase + "\\RoundTrip"), QStringList{"Keep"});

    // The file as the system's registry editor would get it.
    QFile regFile(m_worker->lastBackupPath());
    QVERIFY(regFile.open(QIODevice::ReadOnly));
    const QByteArray raw = regFile.readAll();
    QVERIFY(raw.startsWith("\xFF\xFE"));
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.constData() + 2), (raw.size() - 2) / 2);
    QVERIFY(text.startsWith("Windows Registry Editor Version 5.00\r\n; " + RegBackup::currentTargetLine() + "\r\n\r\n"));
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

void TestObjRegRepairClean::unwritableBackupDeletesNothing()
{
    addRule(1, kHklmBase + "\\Check1");
    addRule(3, kHklmBase + "\\Check3");
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 3);
    const QStringList before1 = valueNames(kHklmBase + "\\Check1");

    // A file where the backup folder has to be.
    QFile blocker(m_programDir + "/RegBackup");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(clean());
    QCOMPARE(m_rec.outcomes, (QVector<int>{2, 2, 2}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(int(m_worker->finding(i)->outcome()), 2);
    QCOMPARE(m_worker->lastBackupPath(), QString());
    platform::resetCurrent();
    QCOMPARE(valueNames(kHklmBase + "\\Check1"), before1);
    QVERIFY(valueNames(kHklmBase + "\\Check3").contains("Gone"));
}

void TestObjRegRepairClean::failedCommitReportsFailure()
{
    addRule(1, kHklmBase + "\\Check1");
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 2);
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
    // Sent after the rule's step, then again once the write at the end fails; the second hand-over
    // carries the failure whenever the page reads it.
    QCOMPARE(m_rec.resolved.size(), 4);
    QVERIFY(m_rec.resolved.mid(2) == m_rec.resolved.mid(0, 2));
    QCOMPARE(m_rec.outcomes.mid(2), (QVector<int>{2, 2}));
    QCOMPARE(int(m_worker->finding(0)->outcome()), 2);
    QCOMPARE(int(m_worker->finding(1)->outcome()), 2);
    QVERIFY(!m_worker->lastCleanError().isEmpty());
    QCOMPARE(m_worker->cleanFailureReason(m_worker->finding(0)), m_worker->lastCleanError());
    QCOMPARE(m_worker->finding(0)->failureReason(), m_worker->lastCleanError());

    QVERIFY(QFile::remove(config));
    QVERIFY(QDir().rename(moved, config));
    QFile after(hive);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QVERIFY(after.readAll() == bytes);
}

// A stop during the first rule's clean ends the clean after that rule: its deletions are written, the next
// rule's finding is left as it was and stays pending.
void TestObjRegRepairClean::stopDuringCleanCommitsWhatItDid()
{
    addRule(1, kHklmBase + "\\Check1");
    addRule(3, kHklmBase + "\\Check3");
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 3);
    m_rec.clear();
    m_rec.atStatus = [this](uint code, int) {
        if (code == 11)
            m_worker->stop();
    };
    QMetaObject::invokeMethod(m_worker, "startRepair", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(m_rec.has(12), 20000);
    QCoreApplication::processEvents();
    QVERIFY2(m_rec.statuses == (QVector<Status>{{10, 2}, {11, 0}, {12, 1}}), statusText(m_rec.statuses).constData());
    QCOMPARE(m_rec.outcomes, (QVector<int>{1, 1}));
    QCOMPARE(m_worker->finding(2)->outcome(), FindingOutcome::Pending);
    QVERIFY(valueNames(kHklmBase + "\\Check3").contains("Gone"));
    // What the first rule deleted is on disk: a backend built afresh from the hive files no longer has it.
    platform::resetCurrent();
    for (int i = 0; i < 2; ++i)
        QVERIFY(!valueNames(kHklmBase + "\\Check1").contains(m_worker->finding(i)->name()));
}

// Subkey findings go whole, and the backup brings them back whole, values and subkeys below them included.
void TestObjRegRepairClean::subkeysComeBackFromTheBackup()
{
    if (QStandardPaths::findExecutable("hivexregedit").isEmpty())
        QSKIP("hivexregedit (libwin-hivex-perl) is not installed");
    addRule(4, kHklmBase + "\\Check4");
    addRule(7, kHklmBase + "\\Check7");
    QVERIFY(scan());
    QCOMPARE(m_rec.recordedNames, (QStringList{"B_Empty", "C_OnlySub", "gone.exe"}));
    const QString hive = m_builder->hivePath(TargetBuilder::Software);
    const QStringList before4 = exportedTree(hive, "\\FwRegTest\\Check4");
    const QStringList before7 = exportedTree(hive, "\\FwRegTest\\Check7");
    QVERIFY(before4.join('\n').contains("C_OnlySub\\Child]"));

    QVERIFY(clean());
    QCOMPARE(m_rec.outcomes, (QVector<int>{1, 1, 1}));
    CRegisterOP check4(kHklmBase + "\\Check4");
    QCOMPARE(check4.GetSubKeyCount(), 1);
    CRegisterOP check7(kHklmBase + "\\Check7");
    QVERIFY(check7.GetSubKeyCount() > 0);
    for (int i = 0; i < check7.GetSubKeyCount(); ++i)
        QVERIFY(check7.GetSubKeyName(i) != "gone.exe");
    QVERIFY(exportedTree(hive, "\\FwRegTest\\Check4") != before4);

    QString reason;
    QVERIFY2(RegBackup::restore(m_worker->lastBackupPath(), {kHklmBase + "\\Check4", kHklmBase + "\\Check7"}, &reason),
             qPrintable(reason));
    QCOMPARE(exportedTree(hive, "\\FwRegTest\\Check4"), before4);
    QCOMPARE(exportedTree(hive, "\\FwRegTest\\Check7"), before7);
}

void TestObjRegRepairClean::restoreRefusesOtherFiles_data()
{
    QTest::addColumn<QString>("targetLine");    // the comment line under the header; "-" for none
    QTest::addColumn<bool>("utf16");
    QTest::newRow("another installation") << "FixWarden registry backup of computer \"OTHER\"" << true;
    QTest::newRow("no target line") << "-" << true;
    QTest::newRow("not UTF-16") << "" << false;
}

// A file this program did not write for this installation changes nothing.
void TestObjRegRepairClean::restoreRefusesOtherFiles()
{
    QFETCH(QString, targetLine);
    QFETCH(bool, utf16);
    RegBackup backup;
    backup.addValue(RegRoot::LocalMachine, kBase + "\\Restored", "v", platform::RegSz, platform::regStringToData("x"));
    backup.setTargetLine(targetLine.isEmpty() ? RegBackup::currentTargetLine() : targetLine == "-" ? QString() : targetLine);
    const QString path = m_dir.filePath("foreign.reg");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(utf16 ? backup.fileBytes() : backup.text().toUtf8());
    file.close();
    const QByteArray hiveBefore = [&] {
        QFile h(m_builder->hivePath(TargetBuilder::Software));
        return h.open(QIODevice::ReadOnly) ? h.readAll() : QByteArray();
    }();

    QString reason;
    QVERIFY(!RegBackup::restore(path, {kHklmBase}, &reason));
    QVERIFY(reason.startsWith("not a registry backup of this program"));
    QFile h(m_builder->hivePath(TargetBuilder::Software));
    QVERIFY(h.open(QIODevice::ReadOnly));
    QVERIFY(h.readAll() == hiveBefore);
    QVERIFY(!CRegisterOP(kHklmBase + "\\Restored").IsLoaded());
}

// A value name with a line break cannot be saved in the .reg backup, so it is never deleted.
void TestObjRegRepairClean::unwritableNamesStay()
{
    QVERIFY(m_builder->setString(RegRoot::LocalMachine, kBase + "\\Breaks", "C:\\Gone\\a.exe\r\nx", "x"));
    QVERIFY(m_builder->setString(RegRoot::LocalMachine, kBase + "\\Breaks", "C:\\Gone\\b.exe", "x"));
    QVERIFY(m_builder->write());
    m_builder->activate();
    addRule(2, kHklmBase + "\\Breaks");
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 2);
    QVERIFY(clean());
    QCOMPARE(int(m_worker->finding(0)->outcome()), 2);
    QVERIFY(m_worker->cleanFailureReason(m_worker->finding(0)).contains("line break"));
    QCOMPARE(int(m_worker->finding(1)->outcome()), 1);
    QCOMPARE(valueNames(kHklmBase + "\\Breaks"), QStringList{"C:\\Gone\\a.exe\r\nx"});
}

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestObjRegRepairClean::oddNeighboursKeepTheirKey_data()
{
    QTest::addColumn<QString>("stored");        // the neighbour's name as the builder writes it
    QTest::addColumn<QByteArray>("from");       // then patched in the file
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("offset");
    const QString han(QChar(0x4e2d));
    QTest::newRow("name with a lone surrogate") << "odd" + han + "X" << testsupport::utf16leBytes("odd" + han)
                                                << testsupport::utf16leBytes(QString(QChar(0xDC00))) << 6;
    QTest::newRow("name with NUL") << "notepad.exe" + han + "hidden" << testsupport::utf16leBytes(".exe" + han)
                                   << QByteArray(2, '\0') << 8;
    QTest::newRow("damaged data cell") << "DamagedCell" << QByteArray("DamagedCell") << QByteArray::fromHex("f0ffff7f") << -12;
}

// A stale value beside a value that cannot be written back exactly: the key stays as it is, bit for bit,
// and the finding ends failed with the reason.
void TestObjRegRepairClean::oddNeighboursKeepTheirKey()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(int, offset);
    QVERIFY(m_builder->setString(RegRoot::LocalMachine, kBase + "\\Odd", "C:\\Gone\\stale.exe", "x"));
    QVERIFY(m_builder->setValue(RegRoot::LocalMachine, kBase + "\\Odd", stored, platform::RegBinary, QByteArray(64, 'd')));
    QVERIFY(m_builder->write());
    const QString hive = m_builder->hivePath(TargetBuilder::Software);
    QVERIFY(testsupport::patchHiveBytes(hive, from, to, offset));
    m_builder->activate();
    const QByteArray before = bytesOf(hive);

    addRule(2, kHklmBase + "\\Odd");
    QVERIFY(scan());
    QCOMPARE(m_rec.recordedNames, QStringList{"C:\\Gone\\stale.exe"});
    QVERIFY(clean());
    QCOMPARE(m_rec.outcomes, QVector<int>{2});
    const QString reason = m_worker->cleanFailureReason(m_worker->finding(0));
    QVERIFY2(reason.startsWith("the key is left unchanged"), qPrintable(reason));
    QVERIFY(bytesOf(hive) == before);
}

void TestObjRegRepairClean::findingsBesideOddNames_data()
{
    QTest::addColumn<int>("errType");     // 2 judges the names, 3 the data
    QTest::addColumn<QString>("stored");  // the odd value's name as the builder writes it
    QTest::addColumn<QByteArray>("from"); // then patched in the file
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("odd"); // its name after the patch
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QVector<int>>("outcomes");
    QTest::addColumn<QStringList>("reasons"); // how each finding's failure reason starts; "" when fixed
    QTest::addColumn<QStringList>("kept");    // the key's values after the clean

    const QString han(QChar(0x4e2d));
    const QString stale = "C:\\Gone\\stale.exe";
    const QString present = QString("C:\\Windows\\notepad.exe") + QChar(0) + "hidden";
    QTest::newRow("NUL in the name of a program that is there")
        << 2 << "C:\\Windows\\notepad.exe" + han + "hidden" << testsupport::utf16leBytes(".exe" + han)
        << QByteArray(2, '\0') << 8 << present << QStringList{stale} << QVector<int>{2}
        << QStringList{"the key is left unchanged"} << QStringList{stale, present};
    const QString gone = QString("C:\\Gone\\hidden.exe") + QChar(0) + "x";
    QTest::newRow("NUL in the name of a program that is gone")
        << 2 << "C:\\Gone\\hidden.exe" + han + "x" << testsupport::utf16leBytes(".exe" + han) << QByteArray(2, '\0')
        << 8 << gone << QStringList{stale, gone} << QVector<int>{2, 2}
        << QStringList{"the key is left unchanged", "the name holds a NUL"} << QStringList{stale, gone};
    const QString surrogate = QString("Odd") + QChar(0xDC00) + "Run";
    QTest::newRow("lone surrogate in the name of a startup entry whose program is gone")
        << 3 << "Odd" + han + "Run" << testsupport::utf16leBytes("Odd" + han)
        << testsupport::utf16leBytes(QString(QChar(0xDC00))) << 6 << surrogate << QStringList{stale, surrogate}
        << QVector<int>{1, 1} << QStringList{"", ""} << QStringList();
}

// A stale value listed before a value whose name the hive library cannot write back: the clean never says
// a key was left unchanged when it changed it, and a name holding a NUL is never deleted, as the .reg
// backup cannot hold it.
void TestObjRegRepairClean::findingsBesideOddNames()
{
    QFETCH(int, errType);
    QFETCH(QString, stored);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(int, offset);
    QFETCH(QString, odd);
    QFETCH(QStringList, found);
    QFETCH(QVector<int>, outcomes);
    QFETCH(QStringList, reasons);
    QFETCH(QStringList, kept);
    QVERIFY(m_builder->setString(RegRoot::LocalMachine, kBase + "\\Odd", "C:\\Gone\\stale.exe", "C:\\Gone\\stale.exe"));
    QVERIFY(m_builder->setString(RegRoot::LocalMachine, kBase + "\\Odd", stored, "C:\\Gone\\hidden.exe /run"));
    QVERIFY(m_builder->write());
    const QString hive = m_builder->hivePath(TargetBuilder::Software);
    QVERIFY(testsupport::patchHiveBytes(hive, from, to, offset));
    m_builder->activate();
    QCOMPARE(valueNames(kHklmBase + "\\Odd"), (QStringList{"C:\\Gone\\stale.exe", odd}));
    const QByteArray before = bytesOf(hive);

    addRule(errType, kHklmBase + "\\Odd");
    QVERIFY(scan());
    QCOMPARE(m_rec.recordedNames, found);
    QVERIFY(clean());
    QCOMPARE(m_rec.outcomes, outcomes);
    bool leftUnchanged = false;
    for (int i = 0; i < found.size(); ++i) {
        const QString reason = m_worker->cleanFailureReason(m_worker->finding(i));
        QVERIFY2(reasons.at(i).isEmpty() ? reason.isEmpty() : reason.startsWith(reasons.at(i)), qPrintable(reason));
        leftUnchanged = leftUnchanged || reason.startsWith("the key is left unchanged");
    }
    platform::resetCurrent();
    QCOMPARE(valueNames(kHklmBase + "\\Odd"), kept);
    if (leftUnchanged)
        QVERIFY(bytesOf(hive) == before);
}

// Another tool wrote the hive between scan and clean: nothing is written, and the clean says so.
void TestObjRegRepairClean::hiveChangedAfterScan()
{
    addRule(1, kHklmBase + "\\Check1");
    QVERIFY(scan());
    const QString hive = m_builder->hivePath(TargetBuilder::Software);
    QVERIFY(testsupport::markHiveDirty(hive));
    const QByteArray before = bytesOf(hive);
    QVERIFY(clean());
    QCOMPARE(m_worker->lastCleanError(), QString("The registry file SOFTWARE changed since the scan; scan again"));
    QCOMPARE(int(m_worker->finding(0)->outcome()), 2);
    QCOMPARE(int(m_worker->finding(1)->outcome()), 2);
    QVERIFY(bytesOf(hive) == before);
}

QTEST_GUILESS_MAIN(TestObjRegRepairClean)
#include "tst_objregrepairclean.moc"
