// A full PC scan through the real page (offscreen) against the same three workers started bare, on one
// target: 100 000 junk files in the user's TEMP (300 000 with --big) and 20 000 shared-library registry
// values (half naming files that exist). Prints each run's time, the page's ratio to the bare workers,
// the GUI event loop's longest stall while the page scans (a 10 ms timer measuring its own lateness), and
// the time the disk category's result list takes to open with every finding in it.
//
// "Bare" means no page: each worker's end of scan is seen through a direct connection on its own thread,
// so nothing waits for the GUI thread. Workers run without pacing in both cases.
//
//   bench_pcscanpage [--big]

#include "benchcommon.h"

#include "support/targetbuilder.h"
#include "support/testedition.h"

#include "core/global.h"
#include "util/timing.h"
#include "pages/cpage_pcscan.h"
#include "pages/cscansub_scanned.h"
#include "rules/tscaninfo.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "workers/objsystemscan.h"
#include "workers/pcscancoordinator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

int kJunkFolders = 100;
const int kJunkPerFolder = 1000;
const int kValues = 20000;
const QString kSharedDlls = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");

bool buildTarget(TargetBuilder &builder, const QString &targetRoot)
{
    builder.useWindows(TargetBuilder::Windows7ProSP1x64);
    for (int v = 0; v < 100; ++v) {
        if (!builder.addFolder(QStringLiteral("C:\\Program Files\\Vendor%1").arg(v)))
            return false;
    }
    for (int i = 0; i < kValues; ++i) {
        const QString path = QStringLiteral("C:\\Program Files\\Vendor%1\\lib%2.dll").arg(i % 100).arg(i);
        if (i % 2 == 0) {
            QFile file(QStringLiteral("%1/Program Files/Vendor%2/lib%3.dll").arg(targetRoot).arg(i % 100).arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write("MZ", 2) != 2)
                return false;
        }
        builder.setDword(platform::RegRoot::LocalMachine, kSharedDlls, path, 1);
    }
    if (!builder.write())
        return false;
    builder.activate();
    const QString temp = builder.hostPath(platform::current().environment().value(QStringLiteral("TEMP")));
    const QByteArray payload(512, 'j');
    for (int f = 0; f < kJunkFolders; ++f) {
        const QString folder = QStringLiteral("%1/junk%2").arg(temp).arg(f);
        if (!QDir().mkpath(folder))
            return false;
        for (int n = 0; n < kJunkPerFolder; ++n) {
            QFile file(QStringLiteral("%1/f%2.tmp").arg(folder).arg(n));
            if (!file.open(QIODevice::WriteOnly) || file.write(payload) != payload.size())
                return false;
        }
    }
    return true;
}

// The three workers started as the page starts them, with nothing of the page around them.
double bareScanMs()
{
    std::atomic<int> ended{0};
    auto count = [&ended](WorkStatus status, int) {
        if (status == WorkStatus::ScanFinished)
            ended.fetch_add(1);
    };
    std::unique_ptr<ScanWorker> workers[] = {startWorker<ObjSystemScan>(), startWorker<ObjRegRepair>(),
                                             startWorker<ObjDiskClean>()};
    for (const std::unique_ptr<ScanWorker> &w : workers)
        QObject::connect(w.get(), &ScanWorker::statusChanged, w.get(), count, Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    for (const std::unique_ptr<ScanWorker> &w : workers)
        QMetaObject::invokeMethod(w.get(), &ScanWorker::startScan, Qt::QueuedConnection);
    while (ended.load() < 3)
        QThread::usleep(200);
    const double ms = timer.nsecsElapsed() / 1e6;
    // The workers stay idle until destroyed; let their threads settle before the next run.
    for (const std::unique_ptr<ScanWorker> &w : workers) {
        w->disconnect();
        while (w->isWorking())
            QThread::usleep(200);
    }
    return ms;
}

struct PageRun {
    double ms = 0;
    double longestStallMs = 0;
    double popupMs = 0;
    int found = 0;
};

PageRun pageScan()
{
    PageRun run;
    CPage_PcScan page;
    page.show();
    QCoreApplication::processEvents();

    QElapsedTimer tick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        run.longestStallMs = std::max(run.longestStallMs, tick.nsecsElapsed() / 1e6 - 10.0);
        tick.restart();
    });

    QElapsedTimer timer;
    timer.start();
    tick.start();
    probe.start();
    page.coordinator()->OnButClk_StartStop();
    while (page.coordinator()->view() != PcScanCoordinator::ResultsView)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.ms = timer.nsecsElapsed() / 1e6;
    probe.stop();
    run.found = page.coordinator()->foundTotal();
    // The disk findings' list, opened as its button opens it.
    QElapsedTimer open;
    open.start();
    QMetaObject::invokeMethod(page.resultsPage(), "OnButClk_DiskViewRlts");
    QCoreApplication::processEvents();
    run.popupMs = open.nsecsElapsed() / 1e6;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    bench::printLoad("bench_pcscanpage");
    if (bench::bigRun(argc, argv))
        kJunkFolders = 300;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString targetRoot = dir.filePath(QStringLiteral("target"));
    const QString programDir = dir.filePath(QStringLiteral("program"));
    QDir().mkpath(targetRoot);
    QDir().mkpath(programDir + QStringLiteral("/os"));
    QDir::setCurrent(programDir);
    Global::strCurrentPath = programDir;
    TestEdition::change([&](Edition &edition) {
        edition.dataPath = dir.filePath(QStringLiteral("shared"));
        edition.checkList = QStringLiteral("os\\bench.txt");
    });
    QFile list(programDir + QStringLiteral("/os/bench.txt"));
    if (!list.open(QIODevice::WriteOnly) || list.write("[System32]\nkernel32.dll\n") <= 0)
        return 1;
    list.close();

    QElapsedTimer setup;
    setup.start();
    TargetBuilder builder(targetRoot);
    if (!buildTarget(builder, targetRoot))
        return 1;
    std::printf("setup: %d junk files, %d registry values, %lld ms\n", kJunkFolders * kJunkPerFolder, kValues,
                static_cast<long long>(setup.elapsed()));

    TRegScanInfo regRule;
    regRule.err_type = 1;
    regRule.reg_path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kSharedDlls;
    regRule.desc_cn = regRule.desc_en = QStringLiteral("SharedDLLs");
    QList<TRegScanInfo *> regRules{&regRule};
    TDiskScanInfo diskRule;
    diskRule.trash_path = QStringLiteral("%TEMP%");
    diskRule.clean_all_flag = 1;
    diskRule.desc_cn = diskRule.desc_en = QStringLiteral("temporary files");
    QList<TDiskScanInfo *> diskRules{&diskRule};
    ObjRegRepair::setRuleListForTests(&regRules);
    ObjDiskClean::setRuleListForTests(&diskRules);
    Timing::setForTests(Timing::WorkerPacing, 0);
    Timing::setForTests(Timing::JunkMinAge, 0);   // the junk was written a moment ago

    QVector<qint64> bareUs;
    QVector<qint64> pageUs;
    double worstStall = 0;
    int foundLast = 0;
    for (int run = 1; run <= 3; ++run) {
        const double bare = bareScanMs();
        const PageRun page = pageScan();
        bareUs << qint64(bare * 1000);
        pageUs << qint64(page.ms * 1000);
        worstStall = std::max(worstStall, page.longestStallMs);
        foundLast = page.found;
        std::printf("run %d: bare workers %.1f ms, through the page %.1f ms (%d issues found), ratio %.2f, "
                    "longest GUI stall %.1f ms, disk result list opened in %.1f ms\n",
                    run, bare, page.ms, page.found, page.ms / bare, page.longestStallMs, page.popupMs);
    }
    const double bareMedian = bench::median(bareUs) / 1000.0;
    const double pageMedian = bench::median(pageUs) / 1000.0;
    std::printf("median: bare %.1f ms, page %.1f ms, ratio %.2f; longest GUI stall over all page runs %.1f ms\n",
                bareMedian, pageMedian, pageMedian / bareMedian, worstStall);
    const int expected = kJunkFolders * kJunkPerFolder + kValues / 2;
    if (foundLast != expected)
        std::fprintf(stderr, "the page found %d issues, the target holds %d\n", foundLast, expected);

    ObjRegRepair::setRuleListForTests(nullptr);
    ObjDiskClean::setRuleListForTests(nullptr);
    Timing::restoreDefaults();
    TargetBuilder::deactivate();
    return foundLast == expected ? 0 : 1;
}
