// The disk junk scan over a large generated tree, beside `find` walking the same tree in the same run.
// Prints both times, their ratio, and the peak memory of the process before and after the scan.
//
//   bench_diskscan [files-per-folder] [top-folders] [subfolders-per-top]
// The default is 20 files in each of 5 000 folders (50 top folders with 99 subfolders each): 100 000 files.

#include "support/targetbuilder.h"

#include "core/global.h"
#include "core/timing.h"
#include "platform/platform.h"
#include "rules/tscaninfo.h"
#include "workers/objdiskclean.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// One field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 where there is none.
qint64 procStatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak figure so the scan's own peak can be read (Linux 4.0+); false where it cannot.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool makeTree(const QString &root, int topFolders, int subFolders, int filesPerFolder, int *folders, int *files)
{
    QByteArray payload(1024, 'x');
    int folderCount = 0;
    int fileCount = 0;
    auto fill = [&](const QString &folder) {
        if (!QDir().mkpath(folder))
            return false;
        ++folderCount;
        for (int f = 0; f < filesPerFolder; ++f) {
            QFile file(QStringLiteral("%1/f%2.tmp").arg(folder).arg(f, 3, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write(payload.constData(), (fileCount * 37) % payload.size());
            ++fileCount;
        }
        return true;
    };
    for (int t = 0; t < topFolders; ++t) {
        const QString top = QStringLiteral("%1/a%2").arg(root).arg(t, 3, 10, QLatin1Char('0'));
        if (!fill(top))
            return false;
        for (int s = 0; s < subFolders; ++s) {
            if (!fill(QStringLiteral("%1/b%2").arg(top).arg(s, 3, 10, QLatin1Char('0'))))
                return false;
        }
    }
    *folders = folderCount;
    *files = fileCount;
    return true;
}

// Runs find over the tree; returns the time in ms, or -1 when it cannot run.
qint64 timeFind(const QString &root, qint64 *files, qint64 *bytes)
{
    QProcess find;
    QElapsedTimer timer;
    timer.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f"),
                                        QStringLiteral("-printf"), QStringLiteral("%s\\n")});
    if (!find.waitForFinished(600000) || find.exitCode() != 0)
        return -1;
    const qint64 elapsed = timer.elapsed();
    *files = 0;
    *bytes = 0;
    for (const QByteArray &line : find.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        ++*files;
        *bytes += line.toLongLong();
    }
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int filesPerFolder = args.value(1, QStringLiteral("20")).toInt();
    const int topFolders = args.value(2, QStringLiteral("50")).toInt();
    const int subFolders = args.value(3, QStringLiteral("99")).toInt();

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a work folder\n");
        return 1;
    }
    // The program folder (settings, dump file) and the target beside it.
    const QString programDir = work.filePath(QStringLiteral("program"));
    const QString targetRoot = work.filePath(QStringLiteral("target"));
    const QString junkHost = targetRoot + QStringLiteral("/Junk");
    QDir().mkpath(programDir);
    QDir().mkpath(QStringLiteral("%1/data").arg(work.path()));
    QDir::setCurrent(programDir);
    Global::strCurrentPath = programDir;
    Global::strDataPath = work.filePath(QStringLiteral("data"));
    QDir().mkpath(targetRoot);
    TargetBuilder target(targetRoot);
    target.useWindows(TargetBuilder::Windows7ProSP1x64);
    if (!target.write()) {
        std::fprintf(stderr, "cannot write the target\n");
        return 1;
    }
    target.activate();

    int folders = 0;
    int files = 0;
    QElapsedTimer generation;
    generation.start();
    if (!makeTree(junkHost, topFolders, subFolders, filesPerFolder, &folders, &files)) {
        std::fprintf(stderr, "cannot generate the tree\n");
        return 1;
    }
    std::printf("tree: %d files in %d folders, generated in %lld ms\n", files, folders,
                static_cast<long long>(generation.elapsed()));

    qint64 findFiles = 0;
    qint64 findBytes = 0;
    timeFind(junkHost, &findFiles, &findBytes);   // warm the cache so both walks read the same way
    const qint64 findMs = timeFind(junkHost, &findFiles, &findBytes);
    if (findMs < 0) {
        std::fprintf(stderr, "find did not run\n");
        return 1;
    }

    TDiskScanInfo rule;
    rule.desc_cn = QStringLiteral("bench");
    rule.desc_en = QStringLiteral("bench");
    rule.trash_path = QStringLiteral("C:\\Junk");
    rule.clean_all_flag = 1;
    QList<TDiskScanInfo *> rules{&rule};
    ObjDiskClean::setRuleListForTests(&rules);
    Timing::setForTests(Timing::WorkerPacing, 0);
    Timing::setForTests(Timing::JunkMinAge, 0);   // the tree was written a moment ago

    ObjDiskClean *worker = ObjDiskClean::instance();
    QEventLoop loop;
    QObject::connect(worker, &ObjDiskClean::sig_DiscWork_Status, &loop, [&loop](uint status, int) {
        if (status == 2)
            loop.quit();
    });

    const bool peakReset = resetPeak();
    const qint64 hwmBefore = procStatusKb("VmHWM");
    const qint64 rssBefore = procStatusKb("VmRSS");
    QElapsedTimer scanTimer;
    scanTimer.start();
    QMetaObject::invokeMethod(worker, &ObjDiskClean::scanAllErrors, Qt::QueuedConnection);
    loop.exec();
    const qint64 scanMs = scanTimer.elapsed();
    const qint64 hwmAfter = procStatusKb("VmHWM");

    std::printf("find -type f -printf '%%s\\n': %lld ms (%lld files, %.2f MB)\n", static_cast<long long>(findMs),
                static_cast<long long>(findFiles), findBytes / 1024.0 / 1024.0);
    std::printf("scan (pacing 0): %lld ms (%d files, %.2f MB)\n", static_cast<long long>(scanMs),
                worker->getTrashFileCount(), worker->getTrashTotalSizeMB());
    std::printf("ratio scan/find: %.2f\n", findMs > 0 ? double(scanMs) / double(findMs) : 0.0);
    std::printf("memory: VmRSS before scan %lld kB; VmHWM before %lld kB, after %lld kB (peak reset before scan: %s); "
                "scan peak above its start: %lld kB\n",
                static_cast<long long>(rssBefore), static_cast<long long>(hwmBefore),
                static_cast<long long>(hwmAfter), peakReset ? "yes" : "no",
                static_cast<long long>(hwmAfter - rssBefore));

    // The clean of everything found, pacing 0 as well.
    QEventLoop cleanLoop;
    QObject::connect(worker, &ObjDiskClean::sig_DiscWork_Status, &cleanLoop, [&cleanLoop](uint status, int) {
        if (status == 12)
            cleanLoop.quit();
    });
    QElapsedTimer cleanTimer;
    cleanTimer.start();
    QMetaObject::invokeMethod(worker, &ObjDiskClean::cleanAllErrors, Qt::QueuedConnection);
    cleanLoop.exec();
    const qint64 cleanMs = cleanTimer.elapsed();
    qint64 leftFiles = 0;
    qint64 leftBytes = 0;
    timeFind(junkHost, &leftFiles, &leftBytes);
    std::printf("clean (pacing 0): %lld ms (%lld files left)\n", static_cast<long long>(cleanMs),
                static_cast<long long>(leftFiles));

    const int scanned = worker->getTrashFileCount();
    ObjDiskClean::destroyInstance();
    ObjDiskClean::setRuleListForTests(nullptr);
    Timing::restoreDefaults();
    TargetBuilder::deactivate();
    if (findFiles != files || scanned != files || leftFiles != 0) {
        std::fprintf(stderr, "walks disagree: generated %d, find %lld, scan %d\n", files,
                     static_cast<long long>(findFiles), scanned);
        return 1;
    }
    return 0;
}
