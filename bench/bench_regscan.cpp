// Registry scan speed: one shared-library key with 20 000 counts, half of them naming files that exist,
// scanned with no pacing. Prints the scan time, the time of its file-existence tests, and the ratio of
// the two, with the page's connections: status blocking queued, findings either blocking queued (as the
// ready sub-page wires them) or queued.
#include "core/global.h"
#include "util/timing.h"
#include "registry/registerop.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "workers/objregrepair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>

namespace {

const int kValues = 20000;

// CPU time of the whole process (both threads), to read the wall-clock figures on a loaded machine.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}
const QString kSharedDlls = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");

// Stands for the PC scan page: takes the status and finding hand-overs the way the page does.
class PageStandIn final : public QObject {
    Q_OBJECT
public:
    bool ended = false;
    int findings = 0;
public slots:
    void OnStatus(WorkStatus status, int) { ended = ended || status == WorkStatus::ScanFinished; }
    void OnFindError(ScanFinding *) { ++findings; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("fixwarden.*.debug=false"));

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString targetRoot = dir.filePath(QStringLiteral("target"));
    const QString programDir = dir.filePath(QStringLiteral("program"));
    QDir().mkpath(targetRoot);
    QDir().mkpath(programDir);
    QDir::setCurrent(programDir);
    Global::strCurrentPath = programDir;
    TestEdition::useDataPath(dir.filePath(QStringLiteral("shared")));

    QElapsedTimer setup;
    setup.start();
    TargetBuilder builder(targetRoot);
    builder.useWindows(TargetBuilder::Windows7ProSP1x64);
    // The files are written straight into the folders the builder made: only the registry side is measured.
    for (int v = 0; v < 100; ++v) {
        if (!builder.addFolder(QStringLiteral("C:\\Program Files\\Vendor%1").arg(v)))
            return 1;
    }
    for (int i = 0; i < kValues; ++i) {
        const QString path = QStringLiteral("C:\\Program Files\\Vendor%1\\lib%2.dll").arg(i % 100).arg(i);
        if (i % 2 == 0) {
            QFile file(QStringLiteral("%1/Program Files/Vendor%2/lib%3.dll").arg(targetRoot).arg(i % 100).arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write("MZ", 2) != 2)
                return 1;
        }
        builder.setDword(platform::RegRoot::LocalMachine, kSharedDlls, path, 1);
    }
    std::printf("setup: files and registry model %lld ms\n", static_cast<long long>(setup.elapsed()));
    if (!builder.write())
        return 1;
    builder.activate();
    std::printf("setup: %d values, %d files, %lld ms\n", kValues, kValues / 2,
                static_cast<long long>(setup.elapsed()));

    TRegScanInfo rule;
    rule.err_type = 1;
    rule.reg_path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kSharedDlls;
    rule.desc_cn = rule.desc_en = QStringLiteral("SharedDLLs");
    QList<TRegScanInfo *> rules{&rule};
    ObjRegRepair::setRuleListForTests(&rules);
    Timing::setForTests(Timing::WorkerPacing, 0);

    std::unique_ptr<ObjRegRepair> ownedWorker = startWorker<ObjRegRepair>();
    ObjRegRepair *worker = ownedWorker.get();
    const struct {
        const char *name;
        Qt::ConnectionType findings;
    } wirings[] = {{"findings blocking queued", Qt::BlockingQueuedConnection},
                   {"findings queued", Qt::QueuedConnection}};
    for (const auto &wiring : wirings) {
        PageStandIn page;
        QObject::connect(worker, &ScanWorker::statusChanged, &page, &PageStandIn::OnStatus,
                         Qt::BlockingQueuedConnection);
        QObject::connect(worker, &ScanWorker::findingRecorded, &page, &PageStandIn::OnFindError,
                         wiring.findings);
        for (int run = 1; run <= 3; ++run) {
            page.ended = false;
            page.findings = 0;
            QElapsedTimer timer;
            const double cpuBefore = processCpuMs();
            timer.start();
            QMetaObject::invokeMethod(worker, "startScan", Qt::QueuedConnection);
            while (!page.ended)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const qint64 totalNs = timer.nsecsElapsed();
            QCoreApplication::processEvents();       // the queued findings still on their way
            const double cpuMs = processCpuMs() - cpuBefore;
            const qint64 existNs = worker->existenceTestNanos();
            std::printf("%s, scan run %d: %.1f ms, %d findings, existence tests %.1f ms, outside them %.1f ms, "
                        "scan/existence %.2fx, process CPU %.1f ms\n",
                        wiring.name, run, totalNs / 1e6, page.findings, existNs / 1e6, (totalNs - existNs) / 1e6,
                        double(totalNs) / double(existNs), cpuMs);
        }
        QObject::disconnect(worker, nullptr, &page, nullptr);
    }

    // The share of the key read itself in the time outside the existence tests.
    QElapsedTimer read;
    read.start();
    CRegisterOP key(rule.reg_path);
    std::printf("key read alone: %d values, %.1f ms\n", key.GetValueCount(), read.nsecsElapsed() / 1e6);

    ownedWorker.reset();
    ObjRegRepair::setRuleListForTests(nullptr);
    TargetBuilder::deactivate();
    return 0;
}

#include "bench_regscan.moc"
