// Registry scan speed: shared-library count keys, some of their values naming files that exist, scanned
// with no pacing. Prints the scan time, the time of its file-existence tests, and the ratio of the two,
// with the status taken blocking as front ends take it and the findings read from the worker's list as
// they read them (beside it, a listener to each finding, queued). Then the floor in the same run: a bare hivex walk of the same keys
// (every value's name and data) plus the same existence tests, and the scan's peak memory beside the
// hive's size.
//
//   bench_regscan [--big]
// One key of 20 000 values, half naming files that exist; with --big, ten keys of 100 000 values each (a
// million values, one in ten naming a file that exists), as a real SOFTWARE hive holds.
#include "benchcommon.h"

#include "core/global.h"
#include "util/timing.h"
#include "platform/platform.h"
#include "registry/registerop.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "workers/objregrepair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <hivex.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

struct Size {
    int keys;
    int valuesPerKey;
    int existingEvery;   // one value in this many names a file that exists
};

// CPU time of the whole process (both threads), to read the wall-clock figures on a loaded machine.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}
const QString kSharedDlls = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");

QString keyPath(int key)
{
    return key == 0 ? kSharedDlls : kSharedDlls + QStringLiteral("%1").arg(key);
}

// The floor: the same keys walked with hivex alone (each value's name and data read), and the same
// existence test of each DWORD value's name. Returns the time in ns; *values counts what was read.
qint64 bareWalkNs(const QString &hivePath, int keys, qint64 *values, qint64 *existNs)
{
    QElapsedTimer timer;
    timer.start();
    *values = 0;
    *existNs = 0;
    hive_h *h = hivex_open(QFile::encodeName(hivePath).constData(), 0);
    if (!h)
        return -1;
    for (int k = 0; k < keys; ++k) {
        hive_node_h node = hivex_root(h);
        for (const QString &part : keyPath(k).split(QLatin1Char('\\')).mid(1))
            node = node ? hivex_node_get_child(h, node, part.toUtf8().constData()) : 0;
        hive_value_h *list = node ? hivex_node_values(h, node) : nullptr;
        for (hive_value_h *v = list; v && *v; ++v) {
            const size_t nameLength = hivex_value_key_len(h, *v);
            char *name = hivex_value_key(h, *v);
            hive_type type;
            size_t length = 0;
            char *data = hivex_value_value(h, *v, &type, &length);
            if (name && type == hive_t_REG_DWORD) {
                const QString path = QString::fromUtf8(name, int(nameLength));
                QElapsedTimer exist;
                exist.start();
                platform::files().state(path);
                *existNs += exist.nsecsElapsed();
            }
            free(name);
            free(data);
            ++*values;
        }
        free(list);
    }
    hivex_close(h);
    return timer.nsecsElapsed();
}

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

    bench::printLoad("bench_regscan");
    const Size size = bench::bigRun(argc, argv) ? Size{10, 100000, 10} : Size{1, 20000, 2};
    const int totalValues = size.keys * size.valuesPerKey;

    QElapsedTimer setup;
    setup.start();
    TargetBuilder builder(targetRoot);
    builder.useWindows(TargetBuilder::Windows7ProSP1x64);
    // The files are written straight into the folders the builder made: only the registry side is measured.
    for (int v = 0; v < 100; ++v) {
        if (!builder.addFolder(QStringLiteral("C:\\Program Files\\Vendor%1").arg(v)))
            return 1;
    }
    int existing = 0;
    for (int i = 0; i < totalValues; ++i) {
        const QString path = QStringLiteral("C:\\Program Files\\Vendor%1\\lib%2.dll").arg(i % 100).arg(i);
        if (i % size.existingEvery == 0) {
            QFile file(QStringLiteral("%1/Program Files/Vendor%2/lib%3.dll").arg(targetRoot).arg(i % 100).arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write("MZ", 2) != 2)
                return 1;
            ++existing;
        }
        builder.setDword(platform::RegRoot::LocalMachine, keyPath(i / size.valuesPerKey), path, 1);
    }
    std::printf("setup: files and registry model %lld ms\n", static_cast<long long>(setup.elapsed()));
    if (!builder.write())
        return 1;
    builder.activate();
    const QString hivePath = builder.hivePath(TargetBuilder::Software);
    const qint64 hiveKb = QFileInfo(hivePath).size() / 1024;
    std::printf("setup: %d keys, %d values, %d files, SOFTWARE hive %lld kB, %lld ms\n", size.keys, totalValues,
                existing, static_cast<long long>(hiveKb), static_cast<long long>(setup.elapsed()));

    QList<TRegScanInfo *> rules;
    std::vector<std::unique_ptr<TRegScanInfo>> owned;
    for (int k = 0; k < size.keys; ++k) {
        owned.push_back(std::make_unique<TRegScanInfo>());
        TRegScanInfo &rule = *owned.back();
        rule.err_type = 1;
        rule.reg_path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + keyPath(k);
        rule.desc_cn = rule.desc_en = QStringLiteral("SharedDLLs %1").arg(k);
        rules.append(&rule);
    }
    ObjRegRepair::setRuleListForTests(&rules);
    Timing::setForTests(Timing::WorkerPacing, 0);

    std::unique_ptr<ObjRegRepair> ownedWorker = startWorker<ObjRegRepair>();
    ObjRegRepair *worker = ownedWorker.get();
    // The page and the command line take the status blocking and read the findings from the worker's
    // list; a listener to each finding (queued) is shown beside it for what a per-finding hand-over costs.
    const struct {
        const char *name;
        bool perFinding;
    } wirings[] = {{"findings read from the list (as the page and the command line)", false},
                   {"a listener per finding, queued", true}};
    QVector<qint64> pageScanNs;     // the runs wired as the page wires them
    for (const auto &wiring : wirings) {
        PageStandIn page;
        QObject::connect(worker, &ScanWorker::statusChanged, &page, &PageStandIn::OnStatus,
                         Qt::BlockingQueuedConnection);
        if (wiring.perFinding)
            QObject::connect(worker, &ScanWorker::findingRecorded, &page, &PageStandIn::OnFindError,
                             Qt::QueuedConnection);
        for (int run = 1; run <= 3; ++run) {
            page.ended = false;
            page.findings = 0;
            bench::resetPeak();
            const qint64 rssBefore = bench::procStatusKb("VmRSS");
            QElapsedTimer timer;
            const double cpuBefore = processCpuMs();
            timer.start();
            QMetaObject::invokeMethod(worker, "startScan", Qt::QueuedConnection);
            while (!page.ended)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const qint64 totalNs = timer.nsecsElapsed();
            QCoreApplication::processEvents();       // the queued findings still on their way
            if (!wiring.perFinding)
                page.findings = worker->findingCount();
            const double cpuMs = processCpuMs() - cpuBefore;
            const qint64 existNs = worker->existenceTestNanos();
            const qint64 peakKb = bench::procStatusKb("VmHWM") - rssBefore;
            std::printf("%s, scan run %d: %.1f ms, %d findings, existence tests %.1f ms, outside them %.1f ms, "
                        "scan/existence %.2fx, process CPU %.1f ms, peak +%lld kB (%.2fx the hive)\n",
                        wiring.name, run, totalNs / 1e6, page.findings, existNs / 1e6, (totalNs - existNs) / 1e6,
                        double(totalNs) / double(existNs), cpuMs, static_cast<long long>(peakKb),
                        hiveKb > 0 ? double(peakKb) / double(hiveKb) : 0.0);
            if (!wiring.perFinding)
                pageScanNs << totalNs;
        }
        QObject::disconnect(worker, nullptr, &page, nullptr);
    }

    // The share of the key read itself in the time outside the existence tests.
    QElapsedTimer read;
    read.start();
    CRegisterOP key(rules.first()->reg_path);
    std::printf("first key read alone: %d values, %.1f ms\n", key.GetValueCount(), read.nsecsElapsed() / 1e6);

    // The floor, three times, the median counts, against the median of the scan runs wired as the page.
    QVector<qint64> floorNs;
    for (int run = 1; run <= 3; ++run) {
        qint64 values = 0;
        qint64 existNs = 0;
        const qint64 ns = bareWalkNs(hivePath, size.keys, &values, &existNs);
        std::printf("floor run %d: bare hivex walk with the same existence tests %.1f ms (existence %.1f ms), "
                    "%lld values\n",
                    run, ns / 1e6, existNs / 1e6, static_cast<long long>(values));
        if (ns > 0)
            floorNs << ns;
    }
    const qint64 scanMedian = bench::median(pageScanNs);
    const qint64 floorMedian = bench::median(floorNs);
    std::printf("scan (as the page wires it, median) %.1f ms / floor (median) %.1f ms: %.2fx\n", scanMedian / 1e6,
                floorMedian / 1e6, floorMedian > 0 ? double(scanMedian) / double(floorMedian) : 0.0);

    ownedWorker.reset();
    ObjRegRepair::setRuleListForTests(nullptr);
    TargetBuilder::deactivate();
    return 0;
}

#include "bench_regscan.moc"
