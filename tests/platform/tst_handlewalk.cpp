// The offline folder walk's listing: a listing that goes on while the folder changes under it.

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
    void entriesVanishingDuringTheListing();
};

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

QTEST_GUILESS_MAIN(TestHandleWalk)
#include "tst_handlewalk.moc"
