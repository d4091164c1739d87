// The path door against plain stat: 10 000 check-list paths of a mounted target, asked in the case the
// lists spell them while the disk spells them otherwise, through a cold door, the same door warm, and
// plain stat of the host paths the door found.
#include "platform/offline/pathdoor.h"
#include "support/targetbuilder.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <sys/stat.h>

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

// A clean of n files of one folder as the program's tools do it through the door: ask where the file is,
// remove it, tell the door, confirm it reads missing; then copy n files back in the same way. The time
// per file should not grow with n.
void cleanAndCopyThroughTheDoor(int n)
{
    QTemporaryDir dir;
    TargetBuilder target(dir.path());
    target.addFolder(QStringLiteral("C:\\Windows\\Temp"));
    // Other folders the door has seen, as after a scan.
    for (int i = 0; i < 500; ++i)
        target.addFolder(QStringLiteral("C:\\Windows\\Cached%1").arg(i));
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        paths << QStringLiteral("C:\\Windows\\Temp\\File%1.tmp").arg(i);
        target.addFile(QStringLiteral("C:\\Windows\\Temp\\file%1.tmp").arg(i));
    }
    platform::offline::PathDoor door(dir.path());
    for (int i = 0; i < 500; ++i)
        door.state(QStringLiteral("C:\\Windows\\Cached%1\\x").arg(i));

    QElapsedTimer t;
    t.start();
    int missing = 0;
    for (const QString &p : paths) {
        QFile::remove(door.hostPath(p));
        door.forget(p);
        missing += door.state(p) == platform::PathState::Missing;
    }
    const qint64 clean = t.nsecsElapsed();

    const QString source = dir.path() + QStringLiteral("/source.bin");
    QFile f(source);
    f.open(QIODevice::WriteOnly);
    f.write("MZ");
    f.close();
    t.restart();
    int present = 0;
    for (const QString &p : paths) {
        if (door.state(p) == platform::PathState::Missing)
            QFile::copy(source, door.hostPath(p));
        door.forget(p);
        present += door.state(p) == platform::PathState::Present;
    }
    const qint64 copy = t.nsecsElapsed();
    std::printf("clean %5d files: %8.2f ms %6.2f us/file (missing after: %d)   copy back: %8.2f ms %6.2f us/file "
                "(present after: %d)\n",
                n, clean / 1e6, perPathUs(clean, n), missing, copy / 1e6, perPathUs(copy, n), present);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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

    platform::offline::PathDoor door(dir.path());
    QElapsedTimer t;
    int present = 0;
    t.start();
    for (const QString &p : paths)
        present += door.state(p) == platform::PathState::Present;
    const qint64 cold = t.nsecsElapsed();

    t.restart();
    for (const QString &p : paths)
        door.state(p);
    const qint64 warm = t.nsecsElapsed();

    QVector<QByteArray> hostPaths;
    for (const QString &p : paths)
        hostPaths << QFile::encodeName(door.hostPath(p));
    t.restart();
    int statPresent = 0;
    for (const QByteArray &h : hostPaths) {
        struct stat st;
        statPresent += ::stat(h.constData(), &st) == 0;
    }
    const qint64 plain = t.nsecsElapsed();

    std::printf("paths: %d (present %d, by stat %d), check-list entries read: %d\n", int(paths.size()), present,
                statPresent, int(listed.size()));
    std::printf("door cold:   %8.2f ms  %6.2f us/path\n", cold / 1e6, perPathUs(cold, paths.size()));
    std::printf("door warm:   %8.2f ms  %6.2f us/path\n", warm / 1e6, perPathUs(warm, paths.size()));
    std::printf("plain stat:  %8.2f ms  %6.2f us/path\n", plain / 1e6, perPathUs(plain, paths.size()));
    std::printf("ratio cold/stat: %.1f  warm/stat: %.1f\n", double(cold) / plain, double(warm) / plain);
    for (int n : {1000, 2000, 4000, 8000})
        cleanAndCopyThroughTheDoor(n);
    return 0;
}
