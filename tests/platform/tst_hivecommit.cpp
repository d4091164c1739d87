// The steps that replace a hive file on disk: the new file beside it, the backup of the first version,
// the old file kept aside until every hive is in place, and the way back when one is not.
#include "platform/offline/hivecommit.h"
#include "util/volume.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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

// A volume without hard links, as FAT is: link() is refused as the kernel refuses it there.
int noHardLink(const char *, const char *)
{
    errno = EPERM;
    return -1;
}

// The start of a hive file: its header block says "regf" and holds all it claims, then a tag.
QByteArray hiveBytes(const QByteArray &tag)
{
    QByteArray bytes("regf");
    bytes.append(QByteArray(0x1000 - bytes.size(), '\0'));
    return bytes + tag;
}

bool run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output = program + QLatin1Char(' ') + QString::fromLocal8Bit(p.readAll()).trimmed();
    if (p.error() == QProcess::FailedToStart)
        *output += p.errorString();
    return ok;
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
        QTest::addColumn<bool>("hardLinks"); // false: the volume has none (FAT), the old file is renamed aside

        for (const bool links : {true, false}) {
            const char *volume = links ? "" : ", no hard links";
            QTest::addRow("finished%s", volume)
                << "finish" << QByteArray("new") << QByteArray("old") << QString() << links;
            QTest::addRow("rolled back%s", volume)
                << "rollBack" << QByteArray("old") << QByteArray("old") << QString() << links;
            QTest::addRow("new file not written%s", volume)
                << "writeFails" << QByteArray("old") << QByteArray("<none>")
                << "cannot write NTUSER.DAT: no space left on <volume>" << links;
            QTest::addRow("new file gone before install%s", volume)
                << "newGone" << QByteArray("old") << QByteArray("old")
                << "cannot replace NTUSER.DAT: No such file or directory" << links;
            QTest::addRow("new file's name taken by a folder%s", volume)
                << "newIsFolder" << QByteArray("old") << QByteArray("<none>")
                << "cannot write NTUSER.DAT: Is a directory" << links;
        }
    }

    void oneCommit()
    {
        QFETCH(QString, ending);
        QFETCH(QByteArray, hive);
        QFETCH(QByteArray, backup);
        QFETCH(QString, reason);
        QFETCH(bool, hardLinks);
        HiveCommit::setLinkForTests(hardLinks ? nullptr : noHardLink);
        const auto restoreLinks = qScopeGuard([] { HiveCommit::setLinkForTests(nullptr); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("NTUSER.DAT"));
        // A full volume is named as the folder it is mounted on.
        reason.replace(QLatin1String("<volume>"), volumeOf(path));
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

    // The backup is the file as it was before the first commit ever, however many follow, in this run or
    // in later ones; only a backup that is not a whole hive (left by an interrupted copy) is made again.
    void backupKeepsTheFirstVersion_data()
    {
        QTest::addColumn<QByteArray>("before"); // a backup already there before the first commit ("": none)
        QTest::addColumn<bool>("hardLinks");
        QTest::newRow("no backup yet") << QByteArray() << true;
        QTest::newRow("no backup yet, no hard links") << QByteArray() << false;
        QTest::newRow("a half copy is made again") << hiveBytes("older").left(100) << true;
    }

    void backupKeepsTheFirstVersion()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, hardLinks);
        HiveCommit::setLinkForTests(hardLinks ? nullptr : noHardLink);
        const auto restoreLinks = qScopeGuard([] { HiveCommit::setLinkForTests(nullptr); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("SOFTWARE"));
        QVERIFY(writeFile(path, hiveBytes("first")));
        if (!before.isEmpty())
            QVERIFY(writeFile(HiveCommit::backupPath(path), before));
        HiveCommit commit(path);
        QString why;
        for (const QByteArray &next : {QByteArray("second"), QByteArray("third")}) {
            QVERIFY2(commit.writeNew(writer(hiveBytes(next)), &why), qPrintable(why));
            QVERIFY2(commit.install(&why), qPrintable(why));
            QVERIFY(commit.finish());
            QCOMPARE(fileBytes(path), hiveBytes(next));
        }
        QCOMPARE(fileBytes(HiveCommit::backupPath(path)), hiveBytes("first"));
        // A later run keeps the backup of the first change, not the file as that run found it.
        HiveCommit nextRun(path);
        QVERIFY2(nextRun.writeNew(writer(hiveBytes("fourth")), &why), qPrintable(why));
        QVERIFY2(nextRun.install(&why), qPrintable(why));
        QVERIFY(nextRun.finish());
        QCOMPARE(fileBytes(path), hiveBytes("fourth"));
        QCOMPARE(fileBytes(HiveCommit::backupPath(path)), hiveBytes("first"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // What a commit interrupted by a crash leaves beside a hive when no record covers it.
    void leftoversRemoved_data()
    {
        QTest::addColumn<bool>("hiveThere");
        QTest::addColumn<QByteArray>("hive"); // afterwards
        QTest::newRow("renamed aside, new file not yet in place") << false << QByteArray("old");
        QTest::newRow("new file in place, old one not yet removed") << true << QByteArray("new");
    }

    void leftoversRemoved()
    {
        QFETCH(bool, hiveThere);
        QFETCH(QByteArray, hive);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("NTUSER.DAT"));
        QVERIFY(writeFile(HiveCommit::oldPath(path), "old"));
        QVERIFY(writeFile(HiveCommit::newPath(path), "new"));
        if (hiveThere)
            QVERIFY(QFile::rename(HiveCommit::newPath(path), path));
        QVERIFY(writeFile(HiveCommit::backupPath(path) + QStringLiteral(".part"), "half"));
        if (!hiveThere)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("put back")));
        HiveCommit::removeLeftovers(path);
        QCOMPARE(fileBytes(path), hive);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("NTUSER.DAT")});
    }

    // On a real FAT volume, where the kernel refuses hard links: the commit goes through by renames and
    // the backup is a copy.
    void commitOnFatVolume()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a FAT image needs root");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString image = dir.filePath(QStringLiteral("fat.img"));
        const QString mountPoint = dir.filePath(QStringLiteral("mnt"));
        QVERIFY(QDir().mkpath(mountPoint));
        QString output;
        QFile img(image);
        QVERIFY(img.open(QIODevice::WriteOnly) && img.resize(16 * 1024 * 1024));
        img.close();
        if (!run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32"), image}, &output))
            QSKIP(qPrintable(QStringLiteral("cannot make a FAT image here: ") + output));
        // The kernel's own FAT driver where it has one, else the FAT driver in user space over FUSE.
        bool fuse = false;
        if (!run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}, &output)) {
            QString fuseOutput;
            if (!run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), image, mountPoint},
                     &fuseOutput))
                QSKIP(qPrintable(QStringLiteral("cannot mount a FAT image here: ") + output + fuseOutput));
            fuse = true;
        }
        const auto unmount = qScopeGuard([&] {
            QString ignored;
            if (fuse)
                run(QStringLiteral("fusermount"), {QStringLiteral("-u"), mountPoint}, &ignored);
            else
                run(QStringLiteral("umount"), {mountPoint}, &ignored);
        });
        const QString path = QDir(mountPoint).filePath(QStringLiteral("SOFTWARE"));
        QVERIFY(writeFile(path, hiveBytes("old")));
        QCOMPARE(
            ::link(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".l")).constData()),
            -1);
        HiveCommit commit(path);
        QString why;
        QVERIFY2(commit.writeNew(writer(hiveBytes("new")), &why), qPrintable(why));
        QVERIFY2(commit.install(&why), qPrintable(why));
        QVERIFY(commit.finish());
        QCOMPARE(fileBytes(path), hiveBytes("new"));
        QCOMPARE(fileBytes(HiveCommit::backupPath(path)), hiveBytes("old"));
        QCOMPARE(QDir(mountPoint).entryList(QDir::Files).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestHiveCommit)
#include "tst_hivecommit.moc"
