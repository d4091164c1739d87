// The repair history file: records written and read back whole, ids that stay unique, an undo remembered,
// and a file that is not a history (damaged, cut short, another program's) set aside and reported without
// losing the settings beside it or being overwritten.
#include "core/repairhistory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds one record through fromReport, so the history is tested on what a real report turns into:
// in registry 5 found, 4 fixed and 1 failed, and in disk one fixed finding of 2048 bytes that
// becomes the record's space freed.
RepairRecord sampleRecord(const QDateTime &when)
{
    RepairReport report;
    report.date = when;
    report.trigger = QStringLiteral("monthly");
    report.repaired = true;
    report.registryBackup = QStringLiteral("/opt/fw/RegBackup/a.reg");
    // The damaged file is kept as a pair: where it was on the target and where its copy was kept
    // on this machine; only the first is checked after the read.
    report.damagedFiles << KeptFile{QStringLiteral("C:\\Windows\\System32\\a.dll"),
                                    QStringLiteral("/opt/fw/Damaged/2026-03-07/Windows/System32/a.dll")};
    ReportCategory registry;
    registry.name = QStringLiteral("registry");
    registry.found = 5;
    registry.fixed = 4;
    registry.failed = 1;
    ReportCategory disk;
    disk.name = QStringLiteral("disk");
    ReportFinding junk;
    junk.status = QStringLiteral("fixed");
    junk.size = 2048;
    disk.findings << junk;
    // found and fixed are both set to 1, so the summary shows this category as 1/1.
    disk.found = disk.fixed = 1;
    report.categories << registry << disk;
    return RepairRecord::fromReport(report, QStringLiteral("/opt/fw/Reports/a.html"));
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    // A file that is missing or cannot be opened reads as empty bytes, and callers compare the
    // whole content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestRepairHistory : public QObject {
    Q_OBJECT

private slots:
    // Two repairs in the same second get different ids; everything comes back from a fresh read, and an
    // undo is remembered.
    void recordsRoundTrip()
    {
        QTemporaryDir dir;
        // The fixwarden folder does not exist yet, so load must accept a missing file as an empty
        // history and append must make the folder.
        const QString path = dir.filePath(QStringLiteral("fixwarden/history.json"));
        const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 42));
        RepairHistory history(path);
        QVERIFY(history.load());
        QVERIFY(history.records().isEmpty());
        QString first;
        QString second;
        QVERIFY(history.append(sampleRecord(when), nullptr, &first));
        // Same record in the same second: the ids returned through the out-parameter must still
        // differ, or markUndone below could reach both records.
        QVERIFY(history.append(sampleRecord(when), nullptr, &second));
        QVERIFY(first != second);

        // A second object on the same path shows the records were written to disk, not only kept
        // in memory.
        RepairHistory again(path);
        QVERIFY(again.load());
        QVERIFY(again.problem().isEmpty());
        QCOMPARE(again.records().size(), 2);
        const RepairRecord &r = again.records().at(0);
        QCOMPARE(r.id, first);
        QCOMPARE(r.date, when);
        QCOMPARE(r.trigger, QStringLiteral("monthly"));
        QCOMPARE(r.registryBackup, QStringLiteral("/opt/fw/RegBackup/a.reg"));
        QCOMPARE(r.damagedFiles.size(), 1);
        QCOMPARE(r.damagedFiles.at(0).original, QStringLiteral("C:\\Windows\\System32\\a.dll"));
        QCOMPARE(r.report, QStringLiteral("/opt/fw/Reports/a.html"));
        QCOMPARE(r.spaceFreed, qint64(2048));
        // Worked from sampleRecord: fixed totals 4 + 1 = 5 and failed 1, then each category as
        // fixed/found; the disk category appears as junk in the summary.
        QCOMPARE(r.summary(), QStringLiteral("5 fixed, 1 failed: registry 4/5, junk 1/1"));
        QVERIFY(!r.undoneAt.isValid());

        // markUndone is called on the second object and read back by a third, so the undo time and
        // its message must be saved to the file.
        QVERIFY(again.markUndone(second, when.addDays(1), QStringLiteral("The registry backup was restored.")));
        RepairHistory third(path);
        QVERIFY(third.load());
        QCOMPARE(third.record(second)->undoneAt, when.addDays(1));
        QCOMPARE(third.record(second)->undoResult, QStringLiteral("The registry backup was restored."));
        // Only the record named by id is marked; its same-second twin stays not undone.
        QVERIFY(!third.record(first)->undoneAt.isValid());
    }

    // Whatever the file holds that is not a history, it is moved aside (kept for a reader), reported, and
    // the next record starts a new file; the settings file beside it is untouched.
    void damagedFileSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        // The length 10 is given so the embedded zero byte is kept rather than ending the array.
        QTest::newRow("garbage") << QByteArray("\x00\xff\x13garbage", 10) << "it is not JSON";
        // A valid start of a history, stopped in the middle of its first record.
        QTest::newRow("cut short") << QByteArray("{\"format\":\"fixwarden-history\",\"records\":[{\"id\":\"a\"")
                                   << "it is not JSON";
        // Valid JSON without the format marker.
        QTest::newRow("another document") << QByteArray("{\"records\":[]}") << "it is not a repair history";
        QTest::newRow("an array") << QByteArray("[1,2,3]") << "it is not a repair history";
        // Zero bytes are reported as not JSON, not read as an empty history.
        QTest::newRow("empty file") << QByteArray() << "it is not JSON";
        QTest::newRow("a record without its date")
            << QByteArray("{\"format\":\"fixwarden-history\",\"records\":[{\"id\":\"a\",\"categories\":[]}]}")
            << "record 1 is damaged";
        QTest::newRow("a kept file without its place") << QByteArray(
            "{\"format\":\"fixwarden-history\",\"records\":[{\"id\":\"a\",\"date\":\"2026-01-01T00:00:00\","
            "\"categories\":[],\"damagedFiles\":[{\"kept\":\"/x\"}]}]}")
                                                       << "record 1 is damaged";
    }
    void damagedFileSetAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.json"));
        const QString ini = dir.filePath(QStringLiteral("option.ini"));
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Option/MonthlyRepair"), QStringLiteral("ask"));
        }
        const QByteArray iniBefore = bytesOf(ini);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        // load must log one warning matching this text; QtTest fails the test if it does not
        // appear and keeps it out of the output if it does.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("repair history was damaged")));
        RepairHistory history(path);
        // load still succeeds: a set-aside file is a reported problem, not a failure.
        QVERIFY(history.load());
        QVERIFY2(history.problem().contains(why), qPrintable(history.problem()));
        QVERIFY(history.records().isEmpty());
        // Exactly one set-aside copy must exist, byte for byte the old content, and its name must
        // appear in the problem text so a reader can find it.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("history.json.damaged-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(bytesOf(dir.filePath(aside.first())), content);
        QVERIFY(history.problem().contains(aside.first()));

        // After the set-aside, append starts a fresh file that a new object reads with no problem
        // and one record.
        QVERIFY(history.append(sampleRecord(QDateTime(QDate(2026, 3, 7), QTime(9, 0)))));
        RepairHistory again(path);
        QVERIFY(again.load());
        QVERIFY(again.problem().isEmpty());
        QCOMPARE(again.records().size(), 1);
        QCOMPARE(bytesOf(ini), iniBefore);
    }

    // A record is never written over a file that could not be set aside.
    void unmovableDamagedFileLeftAlone()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/history.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not json");
        file.close();
        // The owner may read and enter the folder but not create or rename in it, so the damaged
        // file cannot be moved aside.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // If a probe file can still be created, the permission does not bind this user and the
        // checks below would not hold.
        if (QFile(folder + QStringLiteral("/probe")).open(QIODevice::WriteOnly))
            QSKIP("the folder stays writable for this user (root)");

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be moved aside")));
        RepairHistory history(path);
        // Here load fails, unlike the set-aside case, because the file can neither be read as a
        // history nor moved.
        QVERIFY(!history.load());
        // append tries the set-aside again and logs the same warning a second time, so it is
        // expected once more.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be moved aside")));
        QString reason;
        QVERIFY(!history.append(sampleRecord(QDateTime::currentDateTime()), &reason));
        QVERIFY2(reason.contains(QStringLiteral("cannot be moved aside")), qPrintable(reason));
        // Write permission is given back before the read so the temporary folder can be removed
        // afterwards; the bytes must be unchanged.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(bytesOf(path), QByteArray("not json"));
    }
};

QTEST_GUILESS_MAIN(TestRepairHistory)
#include "tst_repairhistory.moc"
