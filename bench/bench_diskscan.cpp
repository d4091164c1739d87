// The disk junk scan and clean over generated trees, beside `find` walking the same tree in the same run:
// the scan against `find -printf %s`, the command line's whole disk scan against the same `find`, the
// clean against `find -delete` on a copy of the tree, the peak memory of the scan and of the command
// line, and the cost per file as the tree grows.
//
//   bench_diskscan [--big] [files-per-folder] [largest file count]
// Trees of 1 000, 10 000 and 100 000 files (1 000 000 with --big), 20 files in each folder, in top
// folders of 100 subfolders each: 100 000 files are 5 000 folders.
//
//   bench_diskscan --make-target <folder> <file count>
// Only writes a target with that many junk files under C:\Windows\Temp and the command line beside it, and
// prints how to run it, for a profiler (valgrind --tool=massif or callgrind, heaptrack) to look at one scan.

#include "benchcommon.h"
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
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Rounds of each timed walk; the median counts.
constexpr int kRounds = 5;

using bench::procStatusKb;
using bench::resetPeak;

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

// The measuring side of runChild, run as "bench_diskscan --run-measured <result file> <program> [args]": a
// fresh process, small, that forks the program, waits for it and writes its wall time in ms and its peak
// resident memory in kB to the result file. The kernel counts into a process's peak the peak of the memory
// it was started from: a program spawned straight from this benchmark, after a scan of a million files,
// would be charged with the benchmark's own peak. Forked from this small process it is charged with at
// most this process's few megabytes, below the command line's own start.
int runMeasured(char **argv)
{
    const char *resultFile = argv[0];
    char **program = argv + 1;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = ::fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, 1);
        ::execv(program[0], program);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return 2;
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const long long ms = (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000;
    FILE *out = std::fopen(resultFile, "w");
    if (!out)
        return 2;
    std::fprintf(out, "%lld %ld\n", ms, usage.ru_maxrss);
    std::fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// Runs a program to its end with the environment given, through runMeasured; its wall time in ms and its
// peak resident memory in kB. False when it cannot run or exits otherwise than with 0 or 1 (the command
// line's "findings left").
bool runChild(const QStringList &arguments, const QStringList &environment, qint64 *ms, qint64 *peakKb)
{
    const QString resultFile = QDir::temp().filePath(QStringLiteral("bench_diskscan-%1.result").arg(::getpid()));
    QVector<QByteArray> argBytes{QFile::encodeName(QCoreApplication::applicationFilePath()),
                                 QByteArrayLiteral("--run-measured"), QFile::encodeName(resultFile)};
    for (const QString &a : arguments)
        argBytes << QFile::encodeName(a);
    QVector<QByteArray> envBytes;
    for (char **e = environ; *e; ++e)
        envBytes << QByteArray(*e);
    for (const QString &e : environment)
        envBytes << e.toLocal8Bit();
    QVector<char *> argv, envp;
    for (QByteArray &a : argBytes)
        argv << a.data();
    argv << nullptr;
    for (QByteArray &e : envBytes)
        envp << e.data();
    envp << nullptr;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    QFile result(resultFile);
    if (!result.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> figures = result.readAll().simplified().split(' ');
    result.close();
    result.remove();
    if (figures.size() != 2)
        return false;
    *ms = figures.at(0).toLongLong();
    *peakKb = figures.at(1).toLongLong();
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

// The tree's shape for a file count: top folders of up to 100 folders each, filesPerFolder files in each.
void treeShape(int size, int filesPerFolder, int *topFolders, int *subFolders)
{
    const int folderCount = qMax(1, size / filesPerFolder);
    *subFolders = qMin(99, folderCount - 1);
    *topFolders = qMax(1, folderCount / (*subFolders + 1));
}

double usPerFile(qint64 ms, qint64 files) { return files > 0 ? double(ms) * 1000.0 / double(files) : 0.0; }
double ratio(qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; }

// --make-target: a target under folder/target with files junk files under C:\Windows\Temp\Junk, the command
// line in folder/cli, and how to run it printed.
int makeTarget(const QString &folder, int files)
{
    const QString targetRoot = folder + QStringLiteral("/target");
    const QString cliDir = folder + QStringLiteral("/cli");
    const QString dataDir = folder + QStringLiteral("/data");
    const QString runDir = folder + QStringLiteral("/run");
    for (const QString &path : {targetRoot, cliDir, dataDir, runDir})
        QDir().mkpath(path);
    TargetBuilder target(targetRoot);
    target.useWindows(TargetBuilder::Windows7ProSP1x64);
    const QString built = QStringLiteral(FIXWARDEN_PROGRAM_DIR);
    for (const char *name : {"fixwarden-cli", "dedazada.db"}) {
        QFile::remove(cliDir + QLatin1Char('/') + QLatin1String(name));
        if (!QFile::copy(built + QLatin1Char('/') + QLatin1String(name),
                         cliDir + QLatin1Char('/') + QLatin1String(name))) {
            std::fprintf(stderr, "cannot copy %s beside the target\n", name);
            return 1;
        }
    }
    int topFolders = 0;
    int subFolders = 0;
    treeShape(files, 20, &topFolders, &subFolders);
    int folderCount = 0;
    int fileCount = 0;
    if (!target.write()
        || !makeTree(target.hostPath(QStringLiteral("C:\\Windows\\Temp\\Junk")), topFolders, subFolders, 20,
                     &folderCount, &fileCount)) {
        std::fprintf(stderr, "cannot write the target\n");
        return 1;
    }
    std::printf("%d junk files in %d folders\n"
                "FIXWARDEN_JUNK_MIN_AGE=0 FIXWARDEN_DATA_DIR=%s XDG_RUNTIME_DIR=%s %s/fixwarden-cli scan --only disk "
                "--target %s\n",
                fileCount, folderCount, qPrintable(dataDir), qPrintable(runDir), qPrintable(cliDir),
                qPrintable(targetRoot));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--run-measured") == 0)
        return runMeasured(argv + 2);
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--make-target") == 0)
        return makeTarget(QFile::decodeName(argv[2]), QByteArray(argv[3]).toInt());
    bench::printLoad("bench_diskscan");
    const bool big = bench::bigRun(argc, argv);
    QStringList args = app.arguments();
    args.removeAll(QStringLiteral("--big"));
    const int filesPerFolder = args.value(1, QStringLiteral("20")).toInt();
    const int largest = args.value(2, big ? QStringLiteral("1000000") : QStringLiteral("100000")).toInt();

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

    // The command line from the same build, in a program folder of its own with the rule database, so its
    // settings and dump files stay in the work folder. Its junk goes under C:\Windows\Temp, which a rule
    // of the database cleans whole.
    const QString cliDir = work.filePath(QStringLiteral("cli"));
    const QString built = QStringLiteral(FIXWARDEN_PROGRAM_DIR);
    QDir().mkpath(cliDir);
    const bool cliReady = QFile::copy(built + QStringLiteral("/fixwarden-cli"), cliDir + QStringLiteral("/fixwarden-cli"))
                          && QFile::copy(built + QStringLiteral("/dedazada.db"), cliDir + QStringLiteral("/dedazada.db"));
    if (!cliReady)
        std::fprintf(stderr, "no fixwarden-cli beside the benchmark: its rows are left out\n");
    const QStringList cliEnv{QStringLiteral("FIXWARDEN_JUNK_MIN_AGE=0"),
                             QStringLiteral("FIXWARDEN_DATA_DIR=") + work.filePath(QStringLiteral("clidata")),
                             QStringLiteral("XDG_RUNTIME_DIR=") + work.filePath(QStringLiteral("clirun"))};
    QDir().mkpath(work.filePath(QStringLiteral("clidata")));
    QDir().mkpath(work.filePath(QStringLiteral("clirun")));
    const QStringList cliArgs{cliDir + QStringLiteral("/fixwarden-cli"), QStringLiteral("scan"), QStringLiteral("--only"),
                              QStringLiteral("disk"), QStringLiteral("--target"), targetRoot};
    const QString windowsTemp = target.hostPath(QStringLiteral("C:\\Windows\\Temp"));
    QDir().mkpath(windowsTemp);
    // The command line's own start: the same scan with no junk at all.
    qint64 cliStartMs = -1;
    qint64 cliStartKb = -1;
    if (cliReady && !runChild(cliArgs, cliEnv, &cliStartMs, &cliStartKb))
        std::fprintf(stderr, "fixwarden-cli did not run\n");
    // The same with --json, whose document lists every finding.
    const QStringList cliJsonArgs = cliArgs + QStringList{QStringLiteral("--json")};
    qint64 cliJsonStartMs = -1;
    qint64 cliJsonStartKb = -1;
    if (cliReady && !runChild(cliJsonArgs, cliEnv, &cliJsonStartMs, &cliJsonStartKb))
        std::fprintf(stderr, "fixwarden-cli --json did not run\n");
    std::printf("command line with no junk: %lld ms, peak %lld kB\n", static_cast<long long>(cliStartMs),
                static_cast<long long>(cliStartKb));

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
    std::printf("%8s %8s | %9s %9s %6s %8s | %9s %6s %12s | %9s %9s %6s %8s | %12s\n", "files", "folders",
                "find ms", "scan ms", "ratio", "us/file", "cli ms", "ratio", "cli +peak kB", "rm ms", "clean ms",
                "ratio", "us/file", "scan peak kB");
    for (int size = 1000; size <= largest; size *= 10) {
        int topFolders = 0;
        int subFolders = 0;
        treeShape(size, filesPerFolder, &topFolders, &subFolders);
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
        // Each walk runs five times, taking turns, and the median of each counts.
        QVector<qint64> findRounds;
        QVector<qint64> scanRounds;
        qint64 peakKb = 0;
        bool peakReset = true;
        for (int round = 0; round < kRounds; ++round) {
            findRounds << timeFind(junkHost, &findFiles, &findBytes);
            peakReset = resetPeak() && peakReset;
            const qint64 rssBefore = procStatusKb("VmRSS");
            scanRounds << runWorker(worker, &ScanWorker::startScan, WorkStatus::ScanFinished);
            peakKb = qMax(peakKb, procStatusKb("VmHWM") - rssBefore);
        }
        const qint64 findMs = findRounds.contains(-1) ? -1 : bench::median(findRounds);
        const qint64 scanMs = bench::median(scanRounds);
        const int scanned = worker->findingCount();

        // The command line's whole disk scan over the same tree, moved under the Windows temp folder for it
        // (a rename: the files stay as they are), the median of five, and its peak above its own start.
        qint64 cliMs = -1;
        qint64 cliPeakKb = -1;
        qint64 cliJsonPeakKb = -1;
        const QString cliHost = windowsTemp + QLatin1Char('/') + name;
        if (cliReady && QDir().rename(junkHost, cliHost)) {
            QVector<qint64> cliRounds;
            for (int round = 0; round < kRounds; ++round) {
                qint64 ms = -1;
                qint64 kb = -1;
                if (!runChild(cliArgs, cliEnv, &ms, &kb)) {
                    std::fprintf(stderr, "fixwarden-cli failed on %d files\n", files);
                    break;
                }
                cliRounds << ms;
                cliPeakKb = qMax(cliPeakKb, kb - cliStartKb);
            }
            cliMs = cliRounds.size() == kRounds ? bench::median(cliRounds) : -1;
            // Memory does not depend on the machine's load: one run with --json gives its peak.
            qint64 jsonMs = -1;
            qint64 jsonKb = -1;
            if (runChild(cliJsonArgs, cliEnv, &jsonMs, &jsonKb))
                cliJsonPeakKb = jsonKb - cliJsonStartKb;
            else
                std::fprintf(stderr, "fixwarden-cli --json failed on %d files\n", files);
            QDir().rename(cliHost, junkHost);
        }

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

        std::printf("%8d %8d | %9lld %9lld %6.2f %8.2f | %9lld %6.2f %12lld | %9lld %9lld %6.2f %8.2f | %12lld%s\n",
                    files, folders, static_cast<long long>(findMs), static_cast<long long>(scanMs),
                    ratio(scanMs, findMs), usPerFile(scanMs, files), static_cast<long long>(cliMs),
                    ratio(cliMs, findMs), static_cast<long long>(cliPeakKb), static_cast<long long>(rmMs),
                    static_cast<long long>(cleanMs),
                    ratio(cleanMs, rmMs), usPerFile(cleanMs, files), static_cast<long long>(peakKb),
                    peakReset ? "" : " (peak not reset)");
        std::printf("%8d files: command line peak %.1f MB above start, with --json %.1f MB (goal at 1 000 000 "
                    "files: at most 150 MB)\n",
                    files, cliPeakKb / 1024.0, cliJsonPeakKb / 1024.0);
        if (findMs < 0 || rmMs < 0 || findFiles != files || scanned != files || leftFiles != 0) {
            std::fprintf(stderr, "walks disagree: generated %d, find %lld, scan %d, left after clean %lld\n", files,
                         static_cast<long long>(findFiles), scanned, static_cast<long long>(leftFiles));
            agreed = false;
        }
        QDir(junkHost).removeRecursively();
        QDir(copyHost).removeRecursively();
    }
    std::printf("find: find -type f -printf '%%s\\n', scan: the worker's scan, the median of five each; cli: "
                "fixwarden-cli scan --only disk from start to exit, the median of five, +peak: its peak resident memory "
                "above its peak with no junk; rm: find -delete on a copy of the tree, clean: the worker's clean, "
                "each from a sync to a sync; pacing 0; scan peak: VmHWM after the scan minus VmRSS before it\n");

    ownedWorker.reset();
    ObjDiskClean::setRuleListForTests(nullptr);
    Timing::restoreDefaults();
    TargetBuilder::deactivate();
    return agreed ? 0 : 1;
}
