// The levelled log file: emptied at start, one line per call at or below the level, silent when it
// cannot be written.

#include "core/filelogger.h"

#include <QtTest>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace {
// The log file's name. The tests expect the logger to write it in the current folder, which they
// steer with QDir::setCurrent.
const QString kLogName = QStringLiteral("dedazada-log.txt");

// Returns the whole log from the given folder. If the file cannot be opened it returns the marker
// "<missing>", so a missing file never compares equal to an empty log.
QByteArray readLog(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + kLogName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

// Every slot shares one logger, because instance() returns the same object each time. The slots
// therefore depend on their order and on the state the previous slot left.
class TstFileLogger final : public QObject {
    Q_OBJECT

private:
    // One folder for the whole run. It is made current before the logger exists and holds the log
    // that every case reads back.
    QTemporaryDir m_dir;

private slots:
    // Making the folder current before the first instance() call puts the logger's first file, and
    // its start-up truncation, in m_dir.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    // Restores the default level 2 and the folder after every case. Cases set other levels, and
    // unwritableFolderIsSilent moves the current folder; a failing check returns early and would
    // otherwise leave them changed.
    void cleanup()
    {
        FileLogger::instance()->setLevel(2);
        QDir::setCurrent(m_dir.path());
    }

    // Must run first: the first instance() call is the program's start.
    void startTruncatesExistingLogEvenWithoutLines()
    {
        // A leftover line, as if from an earlier run, written before the logger is created.
        QFile old(m_dir.path() + QLatin1Char('/') + kLogName);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[INFO][2016-05-04 13:07:21]from the last run\n");
        old.close();

        FileLogger *logger = FileLogger::instance();
        QVERIFY(logger);
        QCOMPARE(logger, FileLogger::instance());
        QCOMPARE(logger->level(), 2);
        // Size 0 before any line is written: the file is emptied when the logger is created, not
        // on its first write.
        QCOMPARE(QFileInfo(old.fileName()).size(), qint64(0));
        // Debug ranks above level 2, so nothing is written and the size stays 0.
        logger->debug("debug lines are below the level");
        QCOMPARE(QFileInfo(old.fileName()).size(), qint64(0));
    }

    // The rows follow one rule: a call is written when its rank is at most the level, with error
    // 0, warn 1, info 2 and debug 3. At -1 nothing is written, not even errors.
    void levelDecidesWhatIsWritten_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("tag");   // empty: nothing written

        QTest::newRow("2: debug") << 2 << "debug" << "";
        QTest::newRow("2: info") << 2 << "info" << "[INFO]";
        QTest::newRow("2: warn") << 2 << "warn" << "[WARN]";
        QTest::newRow("2: error") << 2 << "error" << "[ERROR]";
        QTest::newRow("3: debug") << 3 << "debug" << "[DEBUG]";
        QTest::newRow("1: info") << 1 << "info" << "";
        QTest::newRow("0: warn") << 0 << "warn" << "";
        QTest::newRow("0: error") << 0 << "error" << "[ERROR]";
        QTest::newRow("-1: error") << -1 << "error" << "";
    }

    void levelDecidesWhatIsWritten()
    {
        QFETCH(int, level);
        QFETCH(QString, call);
        QFETCH(QString, tag);
        FileLogger *logger = FileLogger::instance();
        // Empties the log, so a row that expects nothing is not misled by lines from earlier rows.
        logger->reopenForTests();
        logger->setLevel(level);

        // The window reaches one second either side of the call, because the stamp holds whole
        // seconds only.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const char *text = "scan rules loaded: 42";
        if (call == QLatin1String("debug"))
            logger->debug(text);
        else if (call == QLatin1String("info"))
            logger->info(text);
        else if (call == QLatin1String("warn"))
            logger->warn(text);
        else
            logger->error(text);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        const QByteArray log = readLog(m_dir.path());
        if (tag.isEmpty()) {
            QCOMPARE(log, QByteArray());
            return;
        }
        // The tag, the bracketed local time and the text, with nothing between them; one line.
        const QRegularExpression line(QStringLiteral("^(\\[[A-Z]+\\])\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\]"
                                                     "scan rules loaded: 42\\r?\\n$"));
        // fromLatin1 maps each byte to one character, so the pattern sees the bytes as written.
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(log));
        QVERIFY2(match.hasMatch(), log.constData());
        QCOMPARE(match.captured(1), tag);
        const QDateTime stamp = QDateTime::fromString(match.captured(2), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // Drops the milliseconds of before, so a stamp in before's own second still passes; for
        // example 13:07:20.750 becomes 13:07:20.000.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()));
        QVERIFY(stamp <= after);
    }

    void textIsWrittenByteForByte()
    {
        FileLogger *logger = FileLogger::instance();
        logger->reopenForTests();
        const QByteArray bytes("\xd6\xd0\xce\xc4 C:\\Windows\\\xe4\xb8\xad %s %n 100%");   // GBK, UTF-8, printf marks
        logger->info(bytes.constData());
        const QByteArray log = readLog(m_dir.path());
        // The log must end with exactly these bytes and a line feed. Any re-encoding, or passing
        // the text through a format string, would change them.
        QVERIFY2(log.endsWith(bytes + "\n"), log.constData());
    }

    void linesFromSeveralThreadsStayWhole()
    {
        FileLogger *logger = FileLogger::instance();
        logger->reopenForTests();
        constexpr int kThreads = 4;
        constexpr int kLines = 200;
        QVector<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each worker writes 200 lines with its number and 60 copies of its own letter, 'a'
            // for worker 0 to 'd' for worker 3. Lines mixed into each other would break the
            // pattern or the count.
            threads.append(QThread::create([logger, t] {
                const QByteArray text = QByteArray("worker ") + QByteArray::number(t) + ' ' + QByteArray(60, char('a' + t));
                for (int i = 0; i < kLines; ++i)
                    logger->info(text.constData());
            }));
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        // 4 x 200 = 800 lines.
        const QList<QByteArray> lines = readLog(m_dir.path()).split('\n');
        QCOMPARE(lines.size(), kThreads * kLines + 1);   // the last split is the empty rest after the final line end
        const QRegularExpression whole(QStringLiteral("^\\[INFO\\]\\[[^\\]]+\\]worker (\\d) ([a-d]{60})$"));
        for (int i = 0; i < kThreads * kLines; ++i) {
            const QRegularExpressionMatch match = whole.match(QString::fromLatin1(lines.at(i)));
            QVERIFY2(match.hasMatch(), lines.at(i).constData());
            // The letters must belong to the worker the line names; for worker 2 that is 60 'c'.
            QCOMPARE(match.captured(2), QString(60, QLatin1Char('a' + match.captured(1).toInt())));
        }
    }

    void unwritableFolderIsSilent_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("log name taken by a folder") << "folder";
        QTest::newRow("folder without write permission") << "readonly";
    }

    void unwritableFolderIsSilent()
    {
        QFETCH(QString, obstacle);
        QTemporaryDir place;
        QVERIFY(place.isValid());
        if (obstacle == QLatin1String("folder")) {
            // A folder under the log's name makes opening the file impossible.
            QVERIFY(QDir(place.path()).mkdir(kLogName));
        } else {
            // The superuser is not stopped by permission bits, so this row could not show
            // anything.
            if (::geteuid() == 0)
                QSKIP("permissions do not stop the superuser");
            // Owner may read and enter but not write, so no new file can be created in the folder.
            QVERIFY(QFile::setPermissions(place.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        QVERIFY(QDir::setCurrent(place.path()));
        FileLogger *logger = FileLogger::instance();
        logger->reopenForTests();
        // Level 3 means both calls would be written if the file could be opened. They must return
        // quietly instead.
        logger->setLevel(3);
        logger->debug("nowhere to go");
        logger->error("nowhere to go");
        QDir::setCurrent(m_dir.path());
        // Restores the previous folder and write permission before any check, so a failing check
        // cannot keep QTemporaryDir from removing the folder.
        QFile::setPermissions(place.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const QFileInfo where(place.path() + QLatin1Char('/') + kLogName);
        if (obstacle == QLatin1String("folder"))
            QVERIFY(where.isDir());
        else
            QVERIFY(!where.exists());
        // No file of any name, hidden ones included, appeared in the folder.
        QCOMPARE(QDir(place.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
        // The current folder was set back first, so the reopened log is in m_dir again.
        logger->reopenForTests();   // back to a writable file for the cases after this one
    }
};

QTEST_GUILESS_MAIN(TstFileLogger)
#include "tst_filelogger.moc"
