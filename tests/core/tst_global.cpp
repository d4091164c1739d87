// Settings with their two copies, the monthly automatic repair check and the start-up environment.

#include "core/global.h"
#include "support/testedition.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

namespace {
// The format of stored times; at() yields an invalid QDateTime for text that does not match it.
const QString kFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
// The key that holds the start of the current monthly period.
const QString kMonthly = QStringLiteral("LastMonthAutoRepair");

QDateTime at(const QString &text) { return QDateTime::fromString(text, kFormat); }

// Reads one copy straight from disk, bypassing Global, so tests see what was really stored. An
// absent key or file gives an empty string.
QString iniValue(const QString &file, const QString &key)
{
    QSettings settings(file, QSettings::IniFormat);
    return settings.value(QStringLiteral("Option/") + key).toString();
}

// Writes one copy behind Global's back to damage or change it; QSettings writes the change out
// when it is destroyed.
void setIniValue(const QString &file, const QString &key, const QString &value)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Option/") + key, value);
}
} // namespace

// Each case gets a fresh temporary folder from init. Global's state is reset both before and after
// each case.
class TstGlobal final : public QObject {
    Q_OBJECT

private:
    // Held by pointer so init can replace the folder for each case; reset() removes the previous
    // one.
    QScopedPointer<QTemporaryDir> m_dir;
    // The local copy is in the data folder, the shared one in the shared data folder the edition names.
    QString localIni() const { return m_dir->path() + QStringLiteral("/local/option.ini"); }
    // The shared copy is in the data path given to TestEdition plus "fixwarden".
    QString sharedIni() const { return m_dir->path() + QStringLiteral("/data/fixwarden/option.ini"); }

private slots:
    // The program folder (current), the local data folder and the shared data path are three
    // distinct places. Each path check therefore tells which one was written.
    void init()
    {
        Global::resetForTests();
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("program")));
        QVERIFY(QDir::setCurrent(m_dir->path() + QStringLiteral("/program")));
        Global::setDataFolder(m_dir->path() + QStringLiteral("/local"));
        TestEdition::useDataPath(m_dir->path() + QStringLiteral("/data"));
    }

    // Leaves m_dir before the next init deletes it.
    void cleanup()
    {
        Global::resetForTests();
        QDir::setCurrent(QDir::tempPath());
    }

    void writeStoresBothCopiesAndCreatesSharedFolder()
    {
        // The shared folder does not exist beforehand, so the write itself must create it.
        QVERIFY(!QFileInfo::exists(m_dir->path() + QStringLiteral("/data/fixwarden")));
        Global::writeIniData(QStringLiteral("LastScanErrorCount"), QStringLiteral("12"));
        QCOMPARE(iniValue(localIni(), QStringLiteral("LastScanErrorCount")), QStringLiteral("12"));
        QCOMPARE(iniValue(sharedIni(), QStringLiteral("LastScanErrorCount")), QStringLiteral("12"));
        QCOMPARE(Global::readIniData(QStringLiteral("LastScanErrorCount")), QStringLiteral("12"));
    }

    void unrecognisedTargetKeepsSharedCopyInHostDataFolder()
    {
        // No edition recognised: offline, the shared copy still goes to the host's data folder, not to a
        // folder at the root of the host's file system.
#ifdef Q_OS_WIN
        QSKIP("offline only: the running Windows has no host data folder");
#endif
        // An empty data path means no edition is recognised. The shared location then comes only
        // from FIXWARDEN_DATA_DIR.
        TestEdition::useDataPath(QString());
        const QByteArray before = qgetenv("FIXWARDEN_DATA_DIR");
        qputenv("FIXWARDEN_DATA_DIR", QFile::encodeName(m_dir->path() + QStringLiteral("/data")));
        Global::writeIniData(QStringLiteral("LastScanErrorCount"), QStringLiteral("3"));
        // Puts the previous value back right after the write, so later cases see the environment
        // as before.
        qputenv("FIXWARDEN_DATA_DIR", before);
        QCOMPARE(iniValue(sharedIni(), QStringLiteral("LastScanErrorCount")), QStringLiteral("3"));
    }

    // Three ways the local copy can lose the value; each one reads back empty, as checked before
    // the repair.
    void readRepairsLocalCopyFromShared_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("local file deleted") << "delete";
        QTest::newRow("local value empty") << "empty";
        QTest::newRow("local file empty") << "truncate";
    }

    void readRepairsLocalCopyFromShared()
    {
        QFETCH(QString, damage);
        const QString key = QStringLiteral("LastScanTime");
        // Stored in both copies, so the shared one still has it after the local damage.
        Global::writeIniData(key, QStringLiteral("2026-05-04 13:07:21"));
        if (damage == QLatin1String("delete")) {
            QVERIFY(QFile::remove(localIni()));
        } else if (damage == QLatin1String("empty")) {
            setIniValue(localIni(), key, QString());
        } else {
            QFile file(localIni());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        }
        QCOMPARE(iniValue(localIni(), key), QString());

        // An empty local value makes the read fall back to the shared copy and write the value
        // back to the local one.
        QCOMPARE(Global::readIniData(key), QStringLiteral("2026-05-04 13:07:21"));
        // The local copy holds the value again, on disk.
        QCOMPARE(iniValue(localIni(), key), QStringLiteral("2026-05-04 13:07:21"));
    }

    // When the copies disagree the local one wins, and reading does not overwrite the shared one.
    void readPrefersLocalCopy()
    {
        const QString key = QStringLiteral("LastRepairFile");
        Global::writeIniData(key, QStringLiteral("shared.dll"));
        setIniValue(localIni(), key, QStringLiteral("local.dll"));
        QCOMPARE(Global::readIniData(key), QStringLiteral("local.dll"));
        QCOMPARE(iniValue(sharedIni(), key), QStringLiteral("shared.dll"));
    }

    void readOfAbsentKeyIsEmpty()
    {
        QCOMPARE(Global::readIniData(QStringLiteral("LastRegScanTime")), QString());
        Global::writeIniData(QStringLiteral("LastScanTime"), QStringLiteral("x"));
        QCOMPARE(Global::readIniData(QStringLiteral("LastRegScanTime")), QString());
        // Reading an absent key writes nothing, not even an empty entry.
        QVERIFY(!QSettings(localIni(), QSettings::IniFormat).contains(QStringLiteral("Option/LastRegScanTime")));
    }

    // Several workers store their keys at the same moment; none of them may be lost.
    void concurrentWritesKeepEveryKey()
    {
        // 4 threads x 20 keys give 80 keys, each checked in both copies; for example Key2_5 must
        // hold 205.
        constexpr int kThreads = 4;
        constexpr int kKeys = 20;
        QVector<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.append(QThread::create([t] {
                for (int k = 0; k < kKeys; ++k)
                    Global::writeIniData(QStringLiteral("Key%1_%2").arg(t).arg(k), QString::number(t * 100 + k));
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        for (int t = 0; t < kThreads; ++t) {
            for (int k = 0; k < kKeys; ++k) {
                const QString key = QStringLiteral("Key%1_%2").arg(t).arg(k);
                QCOMPARE(iniValue(localIni(), key), QString::number(t * 100 + k));
                QCOMPARE(iniValue(sharedIni(), key), QString::number(t * 100 + k));
            }
        }
    }

    void firstRunStartsThePeriodAndFiresNothing()
    {
        const QDateTime start = at(QStringLiteral("2026-03-10 08:15:00"));
        QDateTime now = start;
        // The clock reads now by reference, so reassigning now below moves time for the checks.
        Global::setClockForTests([&now] { return now; });

        QVERIFY(!Global::checkMonthlyAutoRepair());
        // With no stored time, the first check stores now in both copies as the period's start and
        // does not fire.
        QCOMPARE(iniValue(localIni(), kMonthly), QStringLiteral("2026-03-10 08:15:00"));
        QCOMPARE(iniValue(sharedIni(), kMonthly), QStringLiteral("2026-03-10 08:15:00"));
        QVERIFY(!Global::isMonthlyRepairDue());

        // 29 days later nothing fires; at 30 days the check fires and sets the due flag.
        now = start.addDays(29);
        QVERIFY(!Global::checkMonthlyAutoRepair());
        now = start.addDays(30);
        QVERIFY(Global::checkMonthlyAutoRepair());
        QVERIFY(Global::isMonthlyRepairDue());
    }

    // Days are counted between calendar dates, not as 24-hour spans. Jan 1 to Jan 30 is 29 days
    // whatever the times, while 23:59:59 to Jan 31 00:00:00 counts as 30. A stored time in the
    // future never fires.
    void monthlyCheckCountsCalendarDays_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("fires");

        QTest::newRow("29 days, stored late, now early") << "2026-01-01 23:59:59" << "2026-01-30 00:00:01" << false;
        QTest::newRow("29 days, stored early, now late") << "2026-01-01 00:00:00" << "2026-01-30 23:59:59" << false;
        QTest::newRow("30 days, less than 30 x 24 h") << "2026-01-01 23:59:59" << "2026-01-31 00:00:00" << true;
        QTest::newRow("30 days, across a month end") << "2026-02-15 12:00:00" << "2026-03-17 12:00:00" << true;
        QTest::newRow("a year") << "2025-03-01 09:00:00" << "2026-03-01 09:00:00" << true;
        QTest::newRow("same day") << "2026-01-01 10:00:00" << "2026-01-01 11:00:00" << false;
        QTest::newRow("stored in the future") << "2026-09-01 10:00:00" << "2026-01-01 10:00:00" << false;
        QTest::newRow("far in the future") << "2099-01-01 00:00:00" << "2026-01-01 10:00:00" << false;
    }

    void monthlyCheckCountsCalendarDays()
    {
        QFETCH(QString, stored);
        QFETCH(QString, now);
        QFETCH(bool, fires);
        // writeIniData stores the value in both copies, and the check reads it through Global.
        Global::writeIniData(kMonthly, stored);
        const QDateTime current = at(now);
        QVERIFY(current.isValid());
        // The clock is captured by value, so time stays fixed for the whole row.
        Global::setClockForTests([current] { return current; });

        QCOMPARE(Global::checkMonthlyAutoRepair(), fires);
        QCOMPARE(Global::isMonthlyRepairDue(), fires);
        // Firing renews the stored time in both copies; otherwise the period goes on untouched.
        const QString expected = fires ? now : stored;
        QCOMPARE(iniValue(localIni(), kMonthly), expected);
        QCOMPARE(iniValue(sharedIni(), kMonthly), expected);
    }

    // The user's choice for the monthly repair: off never fires and leaves the period alone; asking first and
    // automatic fire alike (the window asks); no choice is automatic, as before the choice existed; a value
    // this program never wrote asks first rather than repairing unasked.
    void monthlyRepairChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("fires");
        QTest::newRow("no choice") << "" << int(Global::MonthlyRepairMode::Automatic) << true;
        QTest::newRow("automatic") << "automatic" << int(Global::MonthlyRepairMode::Automatic) << true;
        QTest::newRow("ask") << "ask" << int(Global::MonthlyRepairMode::Ask) << true;
        QTest::newRow("off") << "off" << int(Global::MonthlyRepairMode::Off) << false;
        QTest::newRow("unknown value") << "weekly" << int(Global::MonthlyRepairMode::Ask) << true;
    }
    void monthlyRepairChoice()
    {
        QFETCH(QString, stored);
        QFETCH(int, mode);
        QFETCH(bool, fires);
        // Jan 1 to Mar 1 is 59 days, well past 30, so only the mode decides whether the repair
        // fires.
        Global::writeIniData(kMonthly, QStringLiteral("2026-01-01 10:00:00"));
        if (!stored.isEmpty())
            Global::writeIniData(QStringLiteral("MonthlyRepair"), stored);
        const QDateTime now = at(QStringLiteral("2026-03-01 10:00:00"));
        Global::setClockForTests([now] { return now; });
        // The unknown word must log this warning; ignoreMessage also fails the case if the warning
        // does not appear.
        if (stored == QLatin1String("weekly"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unknown monthly repair setting")));
        QCOMPARE(int(Global::monthlyRepairMode()), mode);
        QCOMPARE(Global::checkMonthlyAutoRepair(), fires);
        QCOMPARE(Global::isMonthlyRepairDue(), fires);
        QCOMPARE(iniValue(localIni(), kMonthly),
                 fires ? QStringLiteral("2026-03-01 10:00:00") : QStringLiteral("2026-01-01 10:00:00"));

        // Set from the settings: stored in both copies under its word.
        Global::setMonthlyRepairMode(Global::MonthlyRepairMode::Off);
        QCOMPARE(iniValue(localIni(), QStringLiteral("MonthlyRepair")), QStringLiteral("off"));
        QCOMPARE(iniValue(sharedIni(), QStringLiteral("MonthlyRepair")), QStringLiteral("off"));
        // Clears the flag set by firing rows. Without this, the following check would answer true
        // from the flag even with the mode off.
        Global::clearMonthlyRepairDue();
        QVERIFY(!Global::checkMonthlyAutoRepair());
    }

    // The repair fires once per period: after it ran and the flag was cleared, the renewed time holds.
    void monthlyRepairFiresOncePerPeriod()
    {
        // Feb 5 is 35 days after Jan 1, so the check fires and renews the stored time to Feb 5.
        Global::writeIniData(kMonthly, QStringLiteral("2026-01-01 10:00:00"));
        QDateTime now = at(QStringLiteral("2026-02-05 10:00:00"));
        Global::setClockForTests([&now] { return now; });
        QVERIFY(Global::checkMonthlyAutoRepair());
        Global::clearMonthlyRepairDue();
        now = now.addSecs(20);
        // With the flag cleared, 20 seconds after the renewed time is day 0 of a new period.
        QVERIFY(!Global::checkMonthlyAutoRepair());
        // Feb 2026 has 28 days, so Mar 7 is exactly 30 days after Feb 5.
        now = at(QStringLiteral("2026-03-07 00:00:00"));
        QVERIFY(Global::checkMonthlyAutoRepair());
    }

    void dueFlagShortCircuits()
    {
        Global::writeIniData(kMonthly, QStringLiteral("2026-01-01 10:00:00"));
        QDateTime now = at(QStringLiteral("2026-02-01 10:00:00"));
        Global::setClockForTests([&now] { return now; });
        // Jan 1 to Feb 1 is 31 days, so the check fires and stores Feb 1.
        QVERIFY(Global::checkMonthlyAutoRepair());
        QCOMPARE(iniValue(localIni(), kMonthly), QStringLiteral("2026-02-01 10:00:00"));

        // While the repair is pending every check answers at once and leaves the file alone.
        setIniValue(localIni(), kMonthly, QStringLiteral("2026-02-01 10:00:05"));
        // The file's modification time shows whether the checks wrote the file at all.
        const QDateTime before = QFileInfo(localIni()).lastModified();
        // Apr 1 is past both stored times, yet the answer comes from the flag alone.
        now = at(QStringLiteral("2026-04-01 10:00:00"));
        QVERIFY(Global::checkMonthlyAutoRepair());
        QVERIFY(Global::checkMonthlyAutoRepair());
        QCOMPARE(iniValue(localIni(), kMonthly), QStringLiteral("2026-02-01 10:00:05"));
        QCOMPARE(QFileInfo(localIni()).lastModified(), before);
    }

    // A stored value that is no time at all must not switch the monthly repair off for good.
    void garbledDateStartsNewPeriod()
    {
        // Text that is not a time is handled like no stored time: the check stores now without
        // firing, and 30 days later it fires.
        Global::writeIniData(kMonthly, QStringLiteral("last spring"));
        QDateTime now = at(QStringLiteral("2026-06-01 12:00:00"));
        Global::setClockForTests([&now] { return now; });
        QVERIFY(!Global::checkMonthlyAutoRepair());
        QCOMPARE(iniValue(localIni(), kMonthly), QStringLiteral("2026-06-01 12:00:00"));
        now = now.addDays(30);
        QVERIFY(Global::checkMonthlyAutoRepair());
    }

    // The download folder is the data folder plus "/FileDownload", in both path styles.
    void initEnvironmentBuildsDownloadPath_data()
    {
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<QString>("downloadPath");
        QTest::newRow("Windows program folder") << "C:/Tools" << "C:/Tools/FileDownload";
        QTest::newRow("host program folder") << "/opt/fixwarden" << "/opt/fixwarden/FileDownload";
    }

    void initEnvironmentBuildsDownloadPath()
    {
        QFETCH(QString, programFolder);
        QFETCH(QString, downloadPath);
        // Restored right after the call, so a failing comparison cannot leave the data folder
        // changed for cleanup.
        const QString saved = Global::dataFolder();
        Global::setDataFolder(programFolder);
        Global::initEnvironment();
        Global::setDataFolder(saved);
        QCOMPARE(Global::strDownloadPath.value(), downloadPath);
    }

    // After resetForTests the flags and the engine edition are at their defaults, and the setters
    // read back what they set.
    void flagsStartClearAndHoldTheirValues()
    {
        QCOMPARE(Global::homeStatus(), 0);
        QVERIFY(!Global::isRepairRunning());
        QVERIFY(!Global::isMonthlyRepairDue());
        QVERIFY(!Global::bScanRequested);
        // The edition is empty, with version code 0 and no server address, until one is set.
        QVERIFY(engineEdition().text.isEmpty());
        QCOMPARE(engineEdition().versionCode, 0);
        QVERIFY(engineEdition().serverUrl.isEmpty());
        Global::setHomeStatus(2);
        Global::setRepairRunning(true);
        QCOMPARE(Global::homeStatus(), 2);
        QVERIFY(Global::isRepairRunning());
        QCOMPARE(Global::strAppName, QStringLiteral("fixwarden"));
        QCOMPARE(Global::strVersionText, QStringLiteral("Version:2.6.20"));
    }
};

// Runs the test class without a GUI application.
QTEST_GUILESS_MAIN(TstGlobal)
#include "tst_global.moc"
