// The steps that replace a hive file on disk: the new file beside it, the backup of the first version,
// the old file kept aside until every hive is in place, and the way back when one is not.
#include "platform/offline/hivecommit.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/stat.h>

using platform::offline::HiveCommit;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

int mode(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A writer as the library is one: it leaves a file at the path, or says why not through errno.
std::function<bool(const QString &)> writer(const QByteArray &bytes)
{
    return [bytes](const QString &path) { return writeFile(path, bytes); };
}

} // namespace

class TestHiveCommit : public QObject {
    Q_OBJECT

private slots:
    void oneCommit_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QByteArray>("hive");   // what the hive file holds afterwards
        QTest::addColumn<QByteArray>("backup"); // and its backup
        QTest::addColumn<QString>("reason");

        QTest::newRow("finished") << "finish" << QByteArray("new") << QByteArray("old") << QString();
        QTest::newRow("rolled back") << "rollBack" << QByteArray("old") << QByteArray("old") << QString();
        QTest::newRow("new file not written") << "writeFails" << QByteArray("old") << QByteArray("<none>")
                                              << "cannot write NTUSER.DAT: No space left on device";
        QTest::newRow("new file gone before install") << "newGone" << QByteArray("old") << QByteArray("old")
                                                      << "cannot replace NTUSER.DAT: No such file or directory";
        QTest::newRow("new file's name taken by a folder")
            << "newIsFolder" << QByteArray("old") << QByteArray("<none>") << "cannot write NTUSER.DAT: Is a directory";
    }

    void oneCommit()
    {
        QFETCH(QString, ending);
        QFETCH(QByteArray, hive);
        QFETCH(QByteArray, backup);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("NTUSER.DAT"));
        QVERIFY(writeFile(path, "old"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        HiveCommit commit(path);
        if (ending == QLatin1String("newIsFolder"))
            QVERIFY(QDir().mkpath(commit.newPath() + QStringLiteral("/inside")));

        if (!reason.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(reason)));
        QString why;
        bool ok = true;
        if (ending == QLatin1String("writeFails")) {
            ok = commit.writeNew(
                [](const QString &newPath) {
                    writeFile(newPath, "half"); // what a full disk leaves behind
                    errno = ENOSPC;
                    return false;
                },
                &why);
        } else {
            ok = commit.writeNew(writer("new"), &why);
        }
        if (ok) {
            QCOMPARE(fileBytes(commit.newPath()), QByteArray("new"));
            if (ending == QLatin1String("newGone"))
                QVERIFY(QFile::remove(commit.newPath()));
            ok = commit.install(&why);
        }
        if (ok) {
            QCOMPARE(fileBytes(path), QByteArray("new"));
            QCOMPARE(fileBytes(path + QStringLiteral(".fixwarden-old")), QByteArray("old"));
            QVERIFY(ending == QLatin1String("finish") ? commit.finish() : commit.rollBack());
            // Each ends the commit once.
            QVERIFY(!commit.finish());
            QVERIFY(!commit.rollBack());
        } else if (ending != QLatin1String("newIsFolder")) {
            commit.removeNew();
        }

        QCOMPARE(why, reason);
        QCOMPARE(ok, reason.isEmpty());
        QCOMPARE(fileBytes(path), hive);
        QCOMPARE(fileBytes(HiveCommit::backupPath(path)), backup);
        QCOMPARE(mode(path), 0640);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".fixwarden-old")));
        QCOMPARE(QFileInfo::exists(commit.newPath()), ending == QLatin1String("newIsFolder"));
    }

    // The backup is the file as it was before the first commit of the run, however many follow.
    void backupKeepsTheFirstVersion()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("SOFTWARE"));
        QVERIFY(writeFile(path, "first"));
        HiveCommit commit(path);
        QString why;
        for (const QByteArray &next : {QByteArray("second"), QByteArray("third")}) {
            QVERIFY2(commit.writeNew(writer(next), &why), qPrintable(why));
            QVERIFY2(commit.install(&why), qPrintable(why));
            QVERIFY(commit.finish());
            QCOMPARE(fileBytes(path), next);
        }
        QCOMPARE(fileBytes(HiveCommit::backupPath(path)), QByteArray("first"));
        // A new run keeps the file as that run found it.
        HiveCommit nextRun(path);
        QVERIFY2(nextRun.writeNew(writer("fourth"), &why), qPrintable(why));
        QVERIFY2(nextRun.install(&why), qPrintable(why));
        QVERIFY(nextRun.finish());
        QCOMPARE(fileBytes(HiveCommit::backupPath(path)), QByteArray("third"));
    }
};

QTEST_GUILESS_MAIN(TestHiveCommit)
#include "tst_hivecommit.moc"
