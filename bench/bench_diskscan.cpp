// The disk junk scan and clean over generated trees, beside `find` walking the same tree in the same run:
// the scan against `find -printf %s`, the clean against `find -delete` on a copy of the tree, the peak
// memory of the scan, and the cost per file as the tree grows.
//
//   bench_diskscan [files-per-folder] [largest file count]
// Trees of 1 000, 10 000 and 100 000 files (up to the largest), 20 files in each folder, in top folders
// of 100 subfolders each: the largest is 100 000 files in 5 000 folders.

#include "support/targetbuilder.h"
#include "support/testedition.h"

#include "core/global.h"
#include "util/timing.h"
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
#include <unistd.h>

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

// Runs `find root args...`; the time in ms, or -1 when it cannot run.
qint64 timeFindAction(const QString &root, const QStringList &args)
{
    QProcess find;
    QElapsedTimer timer;
    timer.start();
    find.start(QStringLiteral("find"), QStringList{root} + args);
    if (!find.waitForFinished(600000) || find.exitCode() != 0)
        return -1;
    return timer.elapsed();
}

bool copyTree(const QString &from, const QString &to)
{
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
    return cp.waitForFinished(600000) && cp.exitCode() == 0;
}

// Runs one slot of the worker and waits for the status that ends it.
qint64 runWorker(ObjDiskClean *worker, void (ScanWorker::*slot)(), WorkStatus endStatus)
{
    QEventLoop loop;
    const QMetaObject::Connection c = QObject::connect(worker, &ScanWorker::statusChanged, &loop,
                                                       [&loop, endStatus](WorkStatus status, int) {
                                                           if (status == endStatus)
                                                               loop.quit();
                                                       });
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection);
    loop.exec();
    const qint64 elapsed = timer.elapsed();
    QObject::disconnect(c);
    return elapsed;
}

double usPerFile(qint64 ms, qint64 files) { return files > 0 ? double(ms) * 1000.0 / double(files) : 0.0; }
double ratio(qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int filesPerFolder = args.value(1, QStringLiteral("20")).toInt();
    const int largest = args.value(2, QStringLiteral("100000")).toInt();

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a work folder\n");
        return 1;
    }
    // The program folder (settings, dump file) and the target beside it.
    const QString programDir = work.filePath(QStringLiteral("program"));
    const QString targetRoot = work.filePath(QStringLiteral("target"));
    QDir().mkpath(programDir);
    QDir().mkpath(QStringLiteral("%1/data").arg(work.path()));
    QDir::setCurrent(programDir);
    Global::strCurrentPath = programDir;
    TestEdition::useDataPath(work.filePath(QStringLiteral("data")));
    QDir().mkpath(targetRoot);
    TargetBuilder target(targetRoot);
    target.useWindows(TargetBuilder::Windows7ProSP1x64);
    if (!target.write()) {
        std::fprintf(stderr, "cannot write the target\n");
        return 1;
    }
    target.activate();
    Timing::setForTests(Timing::WorkerPacing, 0);

    TDiskScanInfo rule;
    rule.desc_cn = QStringLiteral("bench");
    rule.desc_en = QStringLiteral("bench");
    rule.clean_all_flag = 1;
    QList<TDiskScanInfo *> rules{&rule};
    ObjDiskClean::setRuleListForTests(&rules);
    Timing::setForTests(Timing::JunkMinAge, 0);   // the tree was written a moment ago

    std::unique_ptr<ObjDiskClean> ownedWorker = startWorker<ObjDiskClean>();
    ObjDiskClean *worker = ownedWorker.get();

    bool agreed = true;
    std::printf("%8s %8s | %9s %9s %6s %8s | %9s %9s %6s %8s | %12s\n", "files", "folders", "find ms", "scan ms",
                "ratio", "us/file", "rm ms", "clean ms", "ratio", "us/file", "scan peak kB");
    for (int size = 1000; size <= largest; size *= 10) {
        const int folderCount = qMax(1, size / filesPerFolder);
        const int subFolders = qMin(99, folderCount - 1);
        const int topFolders = qMax(1, folderCount / (subFolders + 1));
        const QString name = QStringLiteral("Junk%1").arg(size);
        const QString junkHost = targetRoot + QLatin1Char('/') + name;
        const QString copyHost = work.filePath(QStringLiteral("copy%1").arg(size));
        int folders = 0;
        int files = 0;
        if (!makeTree(junkHost, topFolders, subFolders, filesPerFolder, &folders, &files) || !copyTree(junkHost, copyHost)) {
            std::fprintf(stderr, "cannot generate the tree of %d files\n", size);
            return 1;
        }
        platform::files().forget(QStringLiteral("C:\\") + name);
        rule.trash_path = QStringLiteral("C:\\") + name;

        qint64 findFiles = 0;
        qint64 findBytes = 0;
        timeFind(junkHost, &findFiles, &findBytes);   // warm the cache so both walks read the same way
        // The machine is shared: each walk runs three times, taking turns, and the best of each counts.
        qint64 findMs = -1;
        qint64 scanMs = -1;
        qint64 peakKb = 0;
        bool peakReset = true;
        for (int round = 0; round < 3; ++round) {
            const qint64 f = timeFind(junkHost, &findFiles, &findBytes);
            findMs = findMs < 0 ? f : qMin(findMs, f);
            peakReset = resetPeak() && peakReset;
            const qint64 rssBefore = procStatusKb("VmRSS");
            const qint64 s = runWorker(worker, &ScanWorker::startScan, WorkStatus::ScanFinished);
            peakKb = qMax(peakKb, procStatusKb("VmHWM") - rssBefore);
            scanMs = scanMs < 0 ? s : qMin(scanMs, s);
        }
        const int scanned = worker->findingCount();

        // The copy is walked once before, as the tree was, so both deletions start from a warm cache. Each
        // deletion starts after a sync and ends with one, so neither pays for what the other left to write.
        timeFindAction(copyHost, {QStringLiteral("-type"), QStringLiteral("f")});
        ::sync();
        QElapsedTimer rmTimer;
        rmTimer.start();
        qint64 rmMs = timeFindAction(copyHost, {QStringLiteral("-delete")});
        ::sync();
        rmMs = rmMs < 0 ? -1 : rmTimer.elapsed();
        ::sync();
        QElapsedTimer cleanTimer;
        cleanTimer.start();
        runWorker(worker, &ScanWorker::startRepair, WorkStatus::RepairFinished);
        ::sync();
        const qint64 cleanMs = cleanTimer.elapsed();
        qint64 leftFiles = 0;
        qint64 leftBytes = 0;
        timeFind(junkHost, &leftFiles, &leftBytes);

        std::printf("%8d %8d | %9lld %9lld %6.2f %8.2f | %9lld %9lld %6.2f %8.2f | %12lld%s\n", files, folders,
                    static_cast<long long>(findMs), static_cast<long long>(scanMs), ratio(scanMs, findMs),
                    usPerFile(scanMs, files), static_cast<long long>(rmMs), static_cast<long long>(cleanMs),
                    ratio(cleanMs, rmMs), usPerFile(cleanMs, files), static_cast<long long>(peakKb),
                    peakReset ? "" : " (peak not reset)");
        if (findMs < 0 || rmMs < 0 || findFiles != files || scanned != files || leftFiles != 0) {
            std::fprintf(stderr, "walks disagree: generated %d, find %lld, scan %d, left after clean %lld\n", files,
                         static_cast<long long>(findFiles), scanned, static_cast<long long>(leftFiles));
            agreed = false;
        }
        QDir(junkHost).removeRecursively();
        QDir(copyHost).removeRecursively();
    }
    std::printf("find: find -type f -printf '%%s\\n', scan: the worker's scan, best of three each; rm: find -delete "
                "on a copy of the tree, clean: the worker's clean, each from a sync to a sync; pacing 0; "
                "scan peak: VmHWM after the scan minus VmRSS before it\n");

    ownedWorker.reset();
    ObjDiskClean::setRuleListForTests(nullptr);
    Timing::restoreDefaults();
    TargetBuilder::deactivate();
    return agreed ? 0 : 1;
}
