// The offline folder walk's listing: what it says of a file's age, and a listing that goes on while the
// folder changes under it.

#include "platform/offline/handlewalk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using platform::FolderEntry;
using platform::PathState;
using platform::offline::HandleWalk;

namespace {

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x", 1) == 1;
}

} // namespace

class TestHandleWalk final : public QObject {
    Q_OBJECT

private slots:
    void fileAgeIsTheLatestOfItsTimes_data();
    void fileAgeIsTheLatestOfItsTimes();
    void entriesVanishingDuringTheListing();
    void folderLargerThanOneRead();
};

void TestHandleWalk::fileAgeIsTheLatestOfItsTimes_data()
{
    QTest::addColumn<qint64>("mtimeOffsetSeconds");   // where the modification time is set, from now

    // An unpacker dates the modification time back to the archive's; the change time is the moment of
    // that very change, and tells when the file came.
    QTest::newRow("dated three days back") << qint64(-3 * 86400);
    QTest::newRow("dated years back") << qint64(-20 * 365 * 86400);
    // The modification time ahead of the others is the latest.
    QTest::newRow("dated a day ahead") << qint64(86400);
}

void TestHandleWalk::fileAgeIsTheLatestOfItsTimes()
{
    QFETCH(qint64, mtimeOffsetSeconds);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Temp")));
    const QString file = root.filePath(QStringLiteral("Temp/setup.cab"));
    QVERIFY(writeFile(file));
    const qint64 before = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    const qint64 mtime = before / 1000 + mtimeOffsetSeconds;
    const timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);

    PathState state = PathState::Missing;
    const std::unique_ptr<HandleWalk> walk = HandleWalk::open(root.path(), {QStringLiteral("Temp")}, &state);
    QVERIFY(walk);
    QVector<FolderEntry> entries;
    QVERIFY(walk->list(QString(), &entries));
    QCOMPARE(entries.size(), 1);
    if (mtimeOffsetSeconds > 0) {
        QCOMPARE(entries.first().modifiedMs, mtime * 1000);
    } else {
        QVERIFY2(entries.first().modifiedMs >= before, qPrintable(QString::number(entries.first().modifiedMs)));
        QVERIFY(entries.first().modifiedMs <= QDateTime::currentMSecsSinceEpoch());
    }
}

// Another program deletes files while the folder is listed: each entry gone before it could be looked at
// is left out, and the rest of the listing stands.
void TestHandleWalk::entriesVanishingDuringTheListing()
{
    constexpr int kFiles = 3000;
    constexpr int kRounds = 8;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("Temp"));
    QVERIFY(QDir().mkpath(folder));

    PathState state = PathState::Missing;
    const std::unique_ptr<HandleWalk> walk = HandleWalk::open(root.path(), {QStringLiteral("Temp")}, &state);
    QVERIFY(walk);
    for (int round = 0; round < kRounds; ++round) {
        QStringList gone;
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("gone-%1-%2.tmp").arg(round).arg(i);
            QVERIFY(writeFile(folder + QLatin1Char('/') + name));
            gone << folder + QLatin1Char('/') + name;
        }
        QVERIFY(writeFile(folder + QStringLiteral("/kept.tmp")));

        std::atomic<bool> go{false};
        std::thread deleter([&] {
            while (!go.load()) {
            }
            for (auto it = gone.crbegin(); it != gone.crend(); ++it)
                ::unlink(QFile::encodeName(*it).constData());
        });
        QVector<FolderEntry> entries;
        go.store(true);
        const bool listed = walk->list(QString(), &entries);
        deleter.join();

        QVERIFY2(listed, qPrintable(QStringLiteral("round %1").arg(round)));
        bool kept = false;
        for (const FolderEntry &entry : qAsConst(entries))
            kept = kept || entry.name == QLatin1String("kept.tmp");
        QVERIFY(kept);
    }
}

// A folder whose entries take many reads of the directory (thousands of long names) is listed whole,
// each name once, with its size, and with the folders among them told apart.
void TestHandleWalk::folderLargerThanOneRead()
{
    constexpr int kFiles = 6000;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("Temp"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    const QString padding(80, QLatin1Char('n'));
    for (int i = 0; i < kFiles; ++i) {
        QFile file(QStringLiteral("%1/%2-%3.tmp").arg(folder, padding).arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(i % 7, 'x')), qint64(i % 7));
    }

    PathState state = PathState::Missing;
    const std::unique_ptr<HandleWalk> walk = HandleWalk::open(root.path(), {QStringLiteral("Temp")}, &state);
    QVERIFY(walk);
    QVector<FolderEntry> entries;
    QVERIFY(walk->list(QString(), &entries));
    QCOMPARE(entries.size(), kFiles + 1);
    QSet<int> seen;
    for (const FolderEntry &entry : qAsConst(entries)) {
        if (entry.name == QLatin1String("sub")) {
            QVERIFY(entry.folder);
            continue;
        }
        QVERIFY(!entry.folder);
        const int i = entry.name.section(QLatin1Char('-'), 1).section(QLatin1Char('.'), 0, 0).toInt();
        QVERIFY(!seen.contains(i));
        seen.insert(i);
        QCOMPARE(entry.size, qint64(i % 7));
    }
    QCOMPARE(seen.size(), kFiles);
}

QTEST_GUILESS_MAIN(TestHandleWalk)
#include "tst_handlewalk.moc"
