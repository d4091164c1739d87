#include "cli/cliscan.h"

#include "cli/cliinterrupt.h"
#include "cli/cliprogress.h"
#include "core/engine.h"
#include "util/timing.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "workers/pcscancoordinator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

const char *const kCategoryNames[PcScanCoordinator::CategoryCount] = {"system", "registry", "disk"};

QString findingStatus(const ScanFinding *finding, bool repaired)
{
    if (!repaired)
        return QStringLiteral("found");
    switch (finding->outcome()) {
    case FindingOutcome::Fixed:
        return QStringLiteral("fixed");
    case FindingOutcome::Failed:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("left");
    }
}

// Draws the bars of one phase: the sum over the covered categories, each category's own count after it.
// A finished scan shows its bar as 1 of 1; its step count is kept (stepsSeen) so the sum never shrinks.
void drawProgress(CliProgress &progress, const PcScanCoordinator &coordinator, bool repairPhase, int *stepsSeen)
{
    qint64 done = 0;
    qint64 total = 0;
    QStringList parts;
    for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
        if (!coordinator.coversCategory(c))
            continue;
        PcScanCoordinator::Bar bar = repairPhase ? coordinator.repairBar(c) : coordinator.scanBar(c);
        if (!repairPhase && coordinator.scanPhase(c) == PcScanCoordinator::AnalysisComplete)
            bar.value = bar.maximum = qMax(stepsSeen[c], 1);
        stepsSeen[c] = qMax(stepsSeen[c], bar.maximum);
        done += bar.value;
        total += bar.maximum;
        parts << QStringLiteral("%1 %2/%3").arg(categoryName(c)).arg(bar.value).arg(bar.maximum);
    }
    progress.show(repairPhase ? QStringLiteral("repair") : QStringLiteral("scan"), done, total, parts.join(QLatin1Char(' ')));
}

// Waits in an event loop until the coordinator shows this view.
// Waits in an event loop until the coordinator shows this view, or the user interrupts.
void waitForView(PcScanCoordinator &coordinator, PcScanCoordinator::View view)
{
    CliInterrupt *interrupt = CliInterrupt::instance();
    if (coordinator.view() == view || (interrupt && interrupt->wasInterrupted()))
        return;
    QEventLoop loop;
    QObject::connect(&coordinator, &PcScanCoordinator::viewChanged, &loop, [&loop, view](int shown) {
        if (shown == view)
            loop.quit();
    });
    if (interrupt)
        QObject::connect(interrupt, &CliInterrupt::interrupted, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
}

// After an interrupt: every worker was asked to stop; they are given a moment to reach their safe point (a
// file in hand finished or undone, a registry clean committed whole) before the report is read.
void waitForWorkersToStop(const PcScanCoordinator &coordinator)
{
    QElapsedTimer timer;
    timer.start();
    const auto busy = [&coordinator] {
        for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
            const ScanWorker *worker = coordinator.worker(c);
            if (worker && worker->isWorking())
                return true;
        }
        return false;
    };
    while (busy() && timer.elapsed() < Timing::ms(Timing::InterruptGrace))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Stops whatever the coordinator runs, at the workers' next safe points.
void stopEverything(PcScanCoordinator &coordinator)
{
    if (coordinator.isScanning())
        coordinator.OnButClk_StartStop();
    if (coordinator.allRepairState() == PcScanCoordinator::Running) {
        coordinator.OnButClk_AllRepair();
        return;
    }
    for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
        if (coordinator.rowState(c) == PcScanCoordinator::Running)
            coordinator.OnButClk_Fix(c);
    }
}

bool askToRepair(int findings)
{
    std::fprintf(stderr, "Repair %d finding(s)? [y/N] ", findings);
    std::fflush(stderr);
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

} // namespace

QString categoryName(int category)
{
    return category >= 0 && category < PcScanCoordinator::CategoryCount ? QLatin1String(kCategoryNames[category])
                                                                          : QString();
}

int categoryFromName(const QString &name)
{
    for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
        if (name.compare(QLatin1String(kCategoryNames[c]), Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

CliReport::Exit runScan(const CliScanRequest &request, CliReport &report)
{
    PcScanCoordinator coordinator;
    coordinator.setScanCategories(request.categories);
    CliProgress progress(request.progress);
    bool repairPhase = false;
    int stepsSeen[PcScanCoordinator::CategoryCount] = {0, 0, 0};
    QObject::connect(&coordinator, &PcScanCoordinator::scanRowChanged, [&] {
        if (!repairPhase)
            drawProgress(progress, coordinator, false, stepsSeen);
    });
    QObject::connect(&coordinator, &PcScanCoordinator::repairRowChanged, [&] {
        if (repairPhase)
            drawProgress(progress, coordinator, true, stepsSeen);
    });

    CliInterrupt *interrupt = CliInterrupt::instance();
    if (interrupt)
        QObject::connect(interrupt, &CliInterrupt::interrupted, &coordinator, [&coordinator] { stopEverything(coordinator); });
    const auto interrupted = [interrupt] { return interrupt && interrupt->wasInterrupted(); };

    coordinator.OnButClk_StartStop();
    waitForView(coordinator, PcScanCoordinator::ResultsView);
    progress.end();

    const int found = coordinator.foundTotal();
    bool repaired = false;
    if (request.repair && found > 0 && !interrupted()) {
        const bool confirmed = request.assumeYes || askToRepair(found);
        if (confirmed) {
            repairPhase = true;
            coordinator.OnButClk_AllRepair();
            waitForView(coordinator, PcScanCoordinator::RepairedView);
            progress.end();
            repaired = true;
            if (interrupted())
                waitForWorkersToStop(coordinator);
        } else {
            report.line(QStringLiteral("Nothing was changed."));
        }
    }

    // Every record is read once the workers are idle: they own the records and change them no more.
    QJsonArray categories;
    int left = 0;
    for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
        if (!coordinator.coversCategory(c))
            continue;
        const int count = coordinator.foundCount(c);
        QJsonArray findings;
        int fixed = 0;
        int failed = 0;
        // A million junk files would make a million of each: the JSON list is built only for --json, and the
        // text lines are printed one by one after the heading, never held.
        for (int i = 0; i < count; ++i) {
            const ScanFinding *item = coordinator.resultItem(c, i);
            if (!item)
                continue;
            const QString status = findingStatus(item, repaired);
            fixed += status == QLatin1String("fixed") ? 1 : 0;
            failed += status == QLatin1String("failed") ? 1 : 0;
            if (report.json())
                findings.append(
                    QJsonObject{{QStringLiteral("name"), item->name()}, {QStringLiteral("status"), status}});
        }
        left += count - fixed;
        QJsonObject category{{QStringLiteral("category"), categoryName(c)},
                             {QStringLiteral("found"), count},
                             {QStringLiteral("fixed"), fixed},
                             {QStringLiteral("failed"), failed},
                             {QStringLiteral("findings"), findings}};
        QString heading = QStringLiteral("%1: %2 found").arg(categoryName(c)).arg(count);
        // Rules the disk clean left out to keep the user's files safe, each with its reason.
        QStringList skipped;
        if (c == PcScanCoordinator::Disk) {
            category.insert(QStringLiteral("sizeMB"), coordinator.junkSizeMB());
            heading += QStringLiteral(" (%1 MB)").arg(coordinator.junkSizeMB(), 0, 'f', 2);
            if (const auto *disk = qobject_cast<const ObjDiskClean *>(coordinator.worker(c)))
                skipped = disk->skippedRules();
            category.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(skipped));
        }
        // Keys the registry scan could not read whole: "0 found" there would read as a clean key.
        if (c == PcScanCoordinator::Registry) {
            if (const auto *registry = qobject_cast<const ObjRegRepair *>(coordinator.worker(c)))
                skipped = registry->unreadKeys();
            category.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(skipped));
        }
        if (repaired)
            heading += QStringLiteral(", %1 fixed, %2 failed").arg(fixed).arg(failed);
        // A system scan with nothing to check says why, or "0 found" would read as a clean system.
        const QString &notScanned = engineEdition().systemScanSkipReason;
        if (c == PcScanCoordinator::SysFiles && !notScanned.isEmpty()) {
            category.insert(QStringLiteral("skipped"), QJsonArray{notScanned});
            heading = QStringLiteral("%1: skipped, %2").arg(categoryName(c), notScanned);
        }
        categories.append(category);
        report.line(heading);
        for (int i = 0; i < count && !report.json() && !report.quiet(); ++i) {
            if (const ScanFinding *item = coordinator.resultItem(c, i))
                report.line(QStringLiteral("  [%1] %2").arg(findingStatus(item, repaired), item->name()));
        }
        for (const QString &text : qAsConst(skipped))
            report.line(QStringLiteral("  [skipped] ") + text);
    }
    report.set(QStringLiteral("categories"), categories);
    report.set(QStringLiteral("found"), found);
    if (const int unchecked = coordinator.uncheckedCount()) {
        report.line(QStringLiteral("%1 system files could not be checked.").arg(unchecked));
    }
    report.set(QStringLiteral("unchecked"), coordinator.uncheckedCount());
    report.set(QStringLiteral("interrupted"), interrupted());
    if (interrupted()) {
        report.line(QStringLiteral("Interrupted: stopped at the next safe point; what was done before is kept."));
        left = qMax(left, 1);
    }
    if (request.repair) {
        report.set(QStringLiteral("repaired"), repaired);
        const QString backup = coordinator.registryWorker()->lastBackupPath();
        report.set(QStringLiteral("registryBackup"), backup.isEmpty() ? QJsonValue() : QJsonValue(backup));
        if (!backup.isEmpty())
            report.line(QStringLiteral("Registry backup: %1").arg(backup));
    }
    coordinator.releaseWorkers();
    return left > 0 ? CliReport::FindingsLeft : CliReport::Clean;
}
