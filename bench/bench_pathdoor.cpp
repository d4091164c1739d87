// The path door against plain stat: 10 000 check-list paths of a mounted target, asked in the case the
// lists spell them while the disk spells them otherwise, through a cold door, the same door warm, and
// plain stat of the host paths the door found. Then files copied into the target through the door against
// cp of the same files, and removed again through the door, for growing numbers of files.
#include "benchcommon.h"
#include "platform/offline/pathdoor.h"
#include "support/targetbuilder.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList checkListPaths()
{
    QStringList paths;
    QDirIterator it(QStringLiteral(FIXWARDEN_SOURCE_DIR "/data/os"), QStringList() << QStringLiteral("*.txt"),
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QString folder = QStringLiteral("System32");
        QTextStream in(&f);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            if (line.startsWith(QLatin1Char('['))) {
                folder = line.mid(1, line.size() - 2);
                continue;
            }
            paths << QStringLiteral("C:\\Windows\\%1\\%2").arg(folder, line);
        }
    }
    return paths;
}

double perPathUs(qint64 ns, int n) { return double(ns) / 1000.0 / n; }

// A plain copy of one small file, as a program copies a file into the target (no temporary file, no
// permission games): the door's share of a copy-in is then what the figures show.
bool plainCopy(const QByteArray &from, const QByteArray &to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char buffer[16384];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer, size_t(n)) == n;
    }
    ::close(in);
    if (out >= 0)
        ::close(out);
    return ok;
}

struct CopyInRound {
    qint64 copy = 0;
    qint64 cp = 0;
    qint64 clean = 0;
    int present = 0;
    int missing = 0;
};

// n files copied into one folder of the target through the door (ask whether the file is missing, where
// it goes, copy, tell the door, confirm it reads present), against cp copying the same files into another
// folder of the target; then the same files removed through the door. The time per file should not grow
// with n.
CopyInRound copyInAndCleanThroughTheDoor(int n)
{
    QTemporaryDir dir;
    TargetBuilder target(dir.path());
    target.addFolder(QStringLiteral("C:\\Windows\\Temp"));
    target.addFolder(QStringLiteral("C:\\Windows\\CpTemp"));
    // Other folders the door has seen, as after a scan.
    for (int i = 0; i < 500; ++i)
        target.addFolder(QStringLiteral("C:\\Windows\\Cached%1").arg(i));
    const QString sourceFolder = dir.path() + QStringLiteral("/source");
    QDir().mkpath(sourceFolder);
    const QByteArray bytes(4096, 'x');
    QStringList paths;
    QVector<QByteArray> sources;
    for (int i = 0; i < n; ++i) {
        paths << QStringLiteral("C:\\Windows\\Temp\\File%1.dll").arg(i);
        const QString source = sourceFolder + QStringLiteral("/file%1.dll").arg(i);
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        sources << QFile::encodeName(source);
    }
    platform::offline::PathDoor door(dir.path());
    for (int i = 0; i < 500; ++i)
        door.state(QStringLiteral("C:\\Windows\\Cached%1\\x").arg(i));

    QElapsedTimer t;
    t.start();
    int present = 0;
    for (int i = 0; i < n; ++i) {
        const QString &p = paths.at(i);
        if (door.state(p) == platform::PathState::Missing)
            plainCopy(sources.at(i), QFile::encodeName(door.hostPath(p)));
        door.forget(p);
        present += door.state(p) == platform::PathState::Present;
    }
    const qint64 copy = t.nsecsElapsed();

    QProcess cp;
    t.restart();
    cp.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cp \"$0\"/* \"$1\""), sourceFolder,
                                    target.hostPath(QStringLiteral("C:\\Windows\\CpTemp"))});
    cp.waitForFinished(600000);
    const qint64 cpNs = t.nsecsElapsed();

    t.restart();
    int missing = 0;
    for (const QString &p : paths) {
        QFile::remove(door.hostPath(p));
        door.forget(p);
        missing += door.state(p) == platform::PathState::Missing;
    }
    return CopyInRound{copy, cpNs, t.nsecsElapsed(), present, missing};
}

// Three rounds of n files, each in a target of its own; the medians count, the ratio's taken of each
// round's own (its copy-in and its cp ran side by side, under the same load).
void copyInAndClean(int n)
{
    QVector<qint64> copies, cps, cleans, ratios; // ratios: copy-in over cp of the same round, in 1/1000
    int present = n;
    int missing = n;
    for (int round = 0; round < 3; ++round) {
        const CopyInRound r = copyInAndCleanThroughTheDoor(n);
        copies << r.copy;
        cps << r.cp;
        cleans << r.clean;
        ratios << r.copy * 1000 / qMax<qint64>(1, r.cp);
        present = qMin(present, r.present);
        missing = qMin(missing, r.missing);
    }
    const qint64 copy = bench::median(copies);
    const qint64 cpNs = bench::median(cps);
    const qint64 clean = bench::median(cleans);
    std::printf("%6d files: copy-in %8.2f ms %6.2f us/file (present after: %d)  cp %8.2f ms %6.2f us/file  "
                "ratio copy-in/cp: %.2f   clean %8.2f ms %6.2f us/file (missing after: %d)  (medians of 3)\n",
                n, copy / 1e6, perPathUs(copy, n), present, cpNs / 1e6, perPathUs(cpNs, n),
                bench::median(ratios) / 1000.0, clean / 1e6, perPathUs(clean, n), missing);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::printLoad("bench_pathdoor");
    QTemporaryDir dir;
    TargetBuilder target(dir.path());
    target.useWindows(TargetBuilder::Windows10Homex64);

    const QStringList listed = checkListPaths();
    if (listed.isEmpty()) {
        std::printf("no check lists found under %s/data/os\n", FIXWARDEN_SOURCE_DIR);
        return 1;
    }
    // 10 000 paths: the lists' files, then the same names in further folders, as a scan of several
    // versions' lists meets them. One in ten is left missing.
    QStringList paths;
    for (int round = 0; paths.size() < 10000; ++round) {
        for (const QString &p : listed) {
            if (paths.size() == 10000)
                break;
            paths << (round == 0 ? p : QString(p).replace(QLatin1String("\\Windows\\"),
                                                           QStringLiteral("\\Windows\\Extra%1\\").arg(round)));
        }
    }
    QSet<QString> created;
    for (int i = 0; i < paths.size(); ++i) {
        if (qHash(paths[i].toLower()) % 10 == 0 || created.contains(paths[i].toLower()))
            continue;
        created.insert(paths[i].toLower());
        // The disk spells names in lower case, the lists as Windows shows them.
        QString onDisk = paths[i];
        const int slash = onDisk.lastIndexOf(QLatin1Char('\\'));
        onDisk = onDisk.left(slash + 1) + onDisk.mid(slash + 1).toLower();
        target.addFile(onDisk);
    }

    QVector<QByteArray> hostPaths;
    {
        platform::offline::PathDoor door(dir.path());
        for (const QString &p : paths)
            hostPaths << QFile::encodeName(door.hostPath(p));
    }
    // Five rounds, each with a door of its own (its first pass is the cold one); the medians count.
    QVector<qint64> colds, warms, plains;
    int present = 0;
    int statPresent = 0;
    for (int round = 0; round < 5; ++round) {
        platform::offline::PathDoor door(dir.path());
        QElapsedTimer t;
        present = 0;
        t.start();
        for (const QString &p : paths)
            present += door.state(p) == platform::PathState::Present;
        colds << t.nsecsElapsed();

        t.restart();
        for (const QString &p : paths)
            door.state(p);
        warms << t.nsecsElapsed();

        t.restart();
        statPresent = 0;
        for (const QByteArray &h : hostPaths) {
            struct stat st;
            statPresent += ::stat(h.constData(), &st) == 0;
        }
        plains << t.nsecsElapsed();
    }
    const qint64 cold = bench::median(colds);
    const qint64 warm = bench::median(warms);
    const qint64 plain = bench::median(plains);

    std::printf("paths: %d (present %d, by stat %d), check-list entries read: %d\n", int(paths.size()), present,
                statPresent, int(listed.size()));
    std::printf("door cold:   %8.2f ms  %6.2f us/path\n", cold / 1e6, perPathUs(cold, paths.size()));
    std::printf("door warm:   %8.2f ms  %6.2f us/path\n", warm / 1e6, perPathUs(warm, paths.size()));
    std::printf("plain stat:  %8.2f ms  %6.2f us/path\n", plain / 1e6, perPathUs(plain, paths.size()));
    std::printf("ratio cold/stat: %.2f  warm/stat: %.2f\n", double(cold) / plain, double(warm) / plain);
    for (int n : {1000, 2000, 4000, 8000, 16000})
        copyInAndClean(n);
    return 0;
}
