#include "cli/cliscan.h"

#include "cli/cliprogress.h"
#include "core/engine.h"
#include "workers/objregrepair.h"
#include "workers/pcscancoordinator.h"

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
void waitForView(PcScanCoordinator &coordinator, PcScanCoordinator::View view)
{
    if (coordinator.view() == view)
        return;
    QEventLoop loop;
    QObject::connect(&coordinator, &PcScanCoordinator::viewChanged, &loop, [&loop, view](int shown) {
        if (shown == view)
            loop.quit();
    });
    loop.exec();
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

    coordinator.OnButClk_StartStop();
    waitForView(coordinator, PcScanCoordinator::ResultsView);
    progress.end();

    const int found = coordinator.foundTotal();
    bool repaired = false;
    if (request.repair && found > 0) {
        const bool confirmed = request.assumeYes || askToRepair(found);
        if (confirmed) {
            repairPhase = true;
            coordinator.OnButClk_AllRepair();
            waitForView(coordinator, PcScanCoordinator::RepairedView);
            progress.end();
            repaired = true;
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
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            const ScanFinding *item = coordinator.resultItem(c, i);
            if (!item)
                continue;
            const QString status = findingStatus(item, repaired);
            fixed += status == QLatin1String("fixed") ? 1 : 0;
            failed += status == QLatin1String("failed") ? 1 : 0;
            // Every name in Windows' own form, as the other two categories give theirs: the disk worker
            // keeps its paths with forward slashes.
            QString name = item->name();
            if (c == PcScanCoordinator::Disk)
                name.replace(QLatin1Char('/'), QLatin1Char('\\'));
            findings.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("status"), status}});
            lines << QStringLiteral("  [%1] %2").arg(status, name);
        }
        left += count - fixed;
        QJsonObject category{{QStringLiteral("category"), categoryName(c)},
                             {QStringLiteral("found"), count},
                             {QStringLiteral("fixed"), fixed},
                             {QStringLiteral("failed"), failed},
                             {QStringLiteral("findings"), findings}};
        QString heading = QStringLiteral("%1: %2 found").arg(categoryName(c)).arg(count);
        if (c == PcScanCoordinator::Disk) {
            category.insert(QStringLiteral("sizeMB"), coordinator.junkSizeMB());
            heading += QStringLiteral(" (%1 MB)").arg(coordinator.junkSizeMB(), 0, 'f', 2);
        }
        if (repaired)
            heading += QStringLiteral(", %1 fixed, %2 failed").arg(fixed).arg(failed);
        // A system scan with nothing to check says why, or "0 found" would read as a clean system.
        const QString &skipped = engineEdition().systemScanSkipReason;
        if (c == PcScanCoordinator::SysFiles && !skipped.isEmpty()) {
            category.insert(QStringLiteral("skipped"), skipped);
            heading = QStringLiteral("%1: skipped, %2").arg(categoryName(c), skipped);
        }
        categories.append(category);
        report.line(heading);
        for (const QString &text : qAsConst(lines))
            report.line(text);
    }
    report.set(QStringLiteral("categories"), categories);
    report.set(QStringLiteral("found"), found);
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
