#include "cli/cliscan.h"

#include "cli/cliinterrupt.h"
#include "cli/cliprogress.h"
#include "core/engine.h"
#include "core/ignorelist.h"
#include "net/systemfiledownload.h"
#include "core/report.h"
#include "util/timing.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "workers/objsystemscan.h"
#include "restore/restoresettings.h"
#include "workers/pcscancoordinator.h"
#include "workers/systemfilecheck.h"
#include "workers/repairrecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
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

// One finding's line of the text output: its status and name, where a restored file came from, and what
// is wrong with a damaged system file.
QString findingLine(const ScanFinding &item, bool repaired)
{
    QString line = QStringLiteral("  [%1] %2").arg(findingStatus(&item, repaired), item.name());
    const QString from = repaired ? item.restoredFrom() : QString();
    if (!from.isEmpty())
        line += QStringLiteral(" (from %1)").arg(from);
    if (item.category() == ScanCategory::SystemFiles && item.details().state != SystemFileState::Missing)
        line += QStringLiteral(" (%1: %2)").arg(systemFileStateText(item.details().state), item.reason());
    return line;
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// What a script needs to tell one finding from another and why it was flagged, beside its name and status:
// system files their path, state and source; registry entries their root, key, value, data, check and
// reason; junk files their path, rule, size and age. Every finding also carries the identity the ignore
// list knows it by. name is the finding's name(), made once by the caller.
void addDetails(QJsonObject &object, const ScanFinding &item, const QString &name)
{
    QString identity;
    switch (item.category()) {
    case ScanCategory::SystemFiles: {
        const FindingDetails details = item.details();
        object.insert(QStringLiteral("path"), name);
        object.insert(QStringLiteral("state"), systemFileStateName(details.state));
        object.insert(QStringLiteral("reason"), item.reason());
        // Where a repair took the file from; before one, the first source it would ask: the user's first
        // local source, else the file server.
        QString source = item.restoredFrom();
        if (source.isEmpty() && details.state != SystemFileState::NotChecked) {
            const QStringList local = RestoreSettings::sources();
            source = local.isEmpty() ? SystemFileDownload::urlFor(name) : QDir::toNativeSeparators(local.first());
        }
        object.insert(QStringLiteral("source"), textOrNull(source));
        identity = IgnoreList::systemIdentity(name);
        break;
    }
    case ScanCategory::Registry: {
        const FindingDetails details = item.details();
        // Checks 4, 7 and 8 find keys; the others values.
        const bool value = details.check != 4 && details.check != 7 && details.check != 8;
        object.insert(QStringLiteral("root"), details.root);
        object.insert(QStringLiteral("key"), details.key);
        object.insert(QStringLiteral("value"), value ? QJsonValue(details.value) : QJsonValue());
        object.insert(QStringLiteral("data"), details.data);
        object.insert(QStringLiteral("check"), details.check);
        object.insert(QStringLiteral("checkName"), ObjRegRepair::checkName(details.check));
        object.insert(QStringLiteral("reason"), item.reason());
        object.insert(QStringLiteral("missing"), textOrNull(details.missingPath));
        identity = IgnoreList::registryIdentity(details.root, details.key, details.value, value);
        break;
    }
    case ScanCategory::Disk:
        object.insert(QStringLiteral("path"), name);
        object.insert(QStringLiteral("rule"), item.rule());
        object.insert(QStringLiteral("folder"), item.place());
        object.insert(QStringLiteral("size"), item.fileSize());
        object.insert(QStringLiteral("modified"),
                      item.modifiedMs() >= 0
                          ? QJsonValue(QDateTime::fromMSecsSinceEpoch(item.modifiedMs(), Qt::UTC).toString(Qt::ISODate))
                          : QJsonValue());
        identity = IgnoreList::diskIdentity(name);
        break;
    }
    const QString failure = item.failureReason();
    if (!failure.isEmpty())
        object.insert(QStringLiteral("failure"), failure);
    object.insert(QStringLiteral("identity"), identity);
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
    std::fflush(stdout);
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
    // The findings the user keeps: the settings list (read now, in the program folder) and --ignore's.
    IgnoreList::addExtra(request.ignored);
    if (!IgnoreList::problem().isEmpty())
        report.set(QStringLiteral("ignoreListProblem"), IgnoreList::problem());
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
        int fixed = 0;
        int failed = 0;
        // A million junk files would make a million of each: the JSON list is written finding by finding as
        // the document is (CliReport::list), and the text lines are printed one by one after the heading,
        // never held.
        // The disk's space per rule, by rule name.
        struct RuleSpace {
            int files = 0;
            qint64 bytes = 0;
            qint64 freed = 0;
        };
        QMap<QString, RuleSpace> spaceByRule;
        for (int i = 0; i < count; ++i) {
            const ScanFinding *item = coordinator.resultItem(c, i);
            if (!item)
                continue;
            const FindingOutcome outcome = repaired ? item->outcome() : FindingOutcome::Pending;
            fixed += outcome == FindingOutcome::Fixed ? 1 : 0;
            failed += outcome == FindingOutcome::Failed ? 1 : 0;
            if (c == PcScanCoordinator::Disk) {
                RuleSpace &space = spaceByRule[item->rule()];
                const qint64 size = qMax<qint64>(item->fileSize(), 0);
                ++space.files;
                space.bytes += size;
                if (outcome == FindingOutcome::Fixed)
                    space.freed += size;
            }
        }
        QJsonValue findings = QJsonArray();
        if (report.json()) {
            findings = report.list(count, [&coordinator, c, repaired](int i) -> QJsonValue {
                const ScanFinding *item = coordinator.resultItem(c, i);
                if (!item)
                    return QJsonValue(QJsonValue::Undefined);
                const QString name = item->name();
                QJsonObject finding{{QStringLiteral("name"), name},
                                    {QStringLiteral("status"), findingStatus(item, repaired)}};
                // Where a restored file came from: an install image, media, an installation, a server.
                const QString from = repaired ? item->restoredFrom() : QString();
                if (!from.isEmpty())
                    finding.insert(QStringLiteral("restoredFrom"), from);
                addDetails(finding, *item, name);
                return finding;
            });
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
            QJsonArray rules;
            for (auto it = spaceByRule.cbegin(); it != spaceByRule.cend(); ++it) {
                QJsonObject rule{{QStringLiteral("rule"), it.key()},
                                 {QStringLiteral("files"), it.value().files},
                                 {QStringLiteral("size"), it.value().bytes}};
                if (repaired)
                    rule.insert(QStringLiteral("freed"), it.value().freed);
                rules.append(rule);
            }
            category.insert(QStringLiteral("rules"), rules);
            heading += QStringLiteral(" (%1 MB)").arg(coordinator.junkSizeMB(), 0, 'f', 2);
            if (const auto *disk = qobject_cast<const ObjDiskClean *>(coordinator.worker(c)))
                skipped = disk->skippedRules();
            category.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(skipped));
        }
        // The files the system scan could not check are listed apart: they are not findings, nothing
        // repairs them, and the count says how many there are.
        if (c == PcScanCoordinator::SysFiles) {
            QJsonArray unchecked;
            if (const auto *sys = qobject_cast<const ObjSystemScan *>(coordinator.worker(c))) {
                for (const ObjSystemScan::UncheckedFile &file : sys->uncheckedFiles())
                    unchecked.append(
                        QJsonObject{{QStringLiteral("name"), file.path},
                                    {QStringLiteral("state"), systemFileStateName(SystemFileState::NotChecked)},
                                    {QStringLiteral("reason"), file.reason}});
            }
            category.insert(QStringLiteral("unchecked"), unchecked);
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
                report.line(findingLine(*item, repaired));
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
    if (!request.reportFile.isEmpty()) {
        // The report as the window saves it, of what this run found and did.
        QString why;
        const bool saved = Report::save(RepairRecorder::reportOf(coordinator, repaired, RepairRecorder::frontEnd()),
                                        request.reportFile, &why);
        report.set(QStringLiteral("report"), saved ? QJsonValue(request.reportFile) : QJsonValue());
        if (saved)
            report.line(QStringLiteral("Report: %1").arg(request.reportFile));
        else
            report.setError(QStringLiteral("the report was not saved: %1").arg(why));
        if (!saved)
            left = qMax(left, 1);
    }
    // The document's finding lists are read from the workers' records: it is written while they still exist.
    const CliReport::Exit exit = left > 0 ? CliReport::FindingsLeft : CliReport::Clean;
    report.finish(exit);
    coordinator.releaseWorkers();
    return exit;
}
