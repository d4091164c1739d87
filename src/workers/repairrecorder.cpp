#include "workers/repairrecorder.h"

#include "core/engine.h"
#include "core/global.h"
#include "core/machinesummary.h"
#include "core/tool.h"
#include "platform/platform.h"
#include "registry/regbackup.h"
#include "rules/cdiskscanconfig.h"
#include "util/logcategories.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "workers/pcscancoordinator.h"
#include "workers/systemfilecheck.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const char *const kCategoryNames[] = {"system", "registry", "disk"};

QString statusOf(const ScanFinding &finding, bool repaired)
{
    if (!repaired)
        return QStringLiteral("found");
    switch (finding.outcome()) {
    case FindingOutcome::Fixed:
        return QStringLiteral("fixed");
    case FindingOutcome::Failed:
        return QStringLiteral("failed");
    case FindingOutcome::Pending:
        break;
    }
    return QStringLiteral("left");
}

// Where the repair kept the damaged copy of a file it replaced today: "<data folder>/Damaged/<date>/<path
// below the drive>", or the last of "<that>.2", "<that>.3", ... when the file was replaced before on the same
// day (DamagedFiles::keep): the copy this repair kept is the newest; empty when no copy is there.
QString keptCopyOf(const QString &path, const QDate &day)
{
    const int slash = path.indexOf(QLatin1Char('\\'));
    if (slash < 0)
        return QString();
    const QString below = path.mid(slash + 1).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (below.isEmpty() || below.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QString();
    const QString kept = Global::dataFolder() + QStringLiteral("/Damaged/")
                         + day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('/') + below;
    if (!QFileInfo(kept).isFile())
        return QString();
    QString newest = kept;
    for (int n = 2; QFileInfo(kept + QStringLiteral(".%1").arg(n)).isFile(); ++n)
        newest = kept + QStringLiteral(".%1").arg(n);
    return newest;
}

QString machineText()
{
    const MachineSummary::OsFacts facts = MachineSummary::gatherOsFacts();
    const QString windows = (MachineSummary::windowsName(facts) + QLatin1Char(' ') + MachineSummary::packageText(facts))
                                .simplified();
    const QString computer = platform::current().environment().value(QStringLiteral("COMPUTERNAME"));
    return computer.isEmpty() ? windows : QStringLiteral("%1, %2").arg(computer, windows);
}

// Where this program writes: the data folder (core/global.h), which holds RegBackup/, Damaged/ and Reports/.
QString programFolder()
{
    return Global::dataFolder();
}

// The path below `folder` of an existing file, '/'-separated, with links resolved on both sides; empty when
// the file is not inside it.
QString pathBelow(const QString &folder, const QString &file)
{
    const QString base = QFileInfo(folder).canonicalFilePath();
    const QString path = QFileInfo(file).canonicalFilePath();
    if (base.isEmpty() || path.isEmpty() || !path.startsWith(base + QLatin1Char('/')))
        return QString();
    return path.mid(base.size() + 1);
}

// The history file may sit where an ordinary user can write it, and an undo writes system files and the
// registry with the program's rights: only what this program itself kept is taken. A kept copy is in the
// program's Damaged folder, below a day's folder, at the place of the very file it goes back to (a later
// copy of the same day carries a suffix after the file's name).
bool keptByThisProgram(const KeptFile &file, QString *reason)
{
    const QString below = pathBelow(programFolder() + QStringLiteral("/Damaged"), file.kept);
    const int slash = below.indexOf(QLatin1Char('/'));
    const int drive = file.original.indexOf(QLatin1String(":\\"));
    const QString original = drive == 1 ? file.original.mid(3).replace(QLatin1Char('\\'), QLatin1Char('/')) : QString();
    const QString kept = slash > 0 ? below.mid(slash + 1) : QString();
    const int name = original.lastIndexOf(QLatin1Char('/')) + 1;
    if (original.isEmpty() || kept.isEmpty() || original.split(QLatin1Char('/')).contains(QStringLiteral(".."))
        || kept.left(name).compare(original.left(name), Qt::CaseInsensitive) != 0
        || !kept.mid(name).startsWith(original.mid(name), Qt::CaseInsensitive)
        || kept.mid(name).contains(QLatin1Char('/'))) {
        *reason = QStringLiteral("%1 is not a copy this program kept of it").arg(file.kept);
        return false;
    }
    return true;
}

// Puts the kept copy's bytes over the file at its Windows path, whole or not at all.
bool putBack(const KeptFile &file, QString *reason)
{
    if (!keptByThisProgram(file, reason))
        return false;
    QFile kept(file.kept);
    if (!kept.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("the kept copy cannot be read: %1").arg(kept.errorString());
        return false;
    }
    const QByteArray bytes = kept.readAll();
    // A copy read short would go back as a file cut short.
    if (kept.error() != QFileDevice::NoError) {
        *reason = QStringLiteral("the kept copy cannot be read: %1").arg(kept.errorString());
        return false;
    }
    const QString host = platform::hostPath(file.original);
    if (host.isEmpty()) {
        *reason = QStringLiteral("the place of the file cannot be found");
        return false;
    }
    // As the repair put the copy in: written beside, synced, given the file's access rules, renamed over it.
    bool deferred = false;
    const bool written = Tool::writeFileReplacing(host, bytes, QString(), reason, &deferred);
    platform::files().forget(file.original);
    if (written && deferred)
        *reason = QStringLiteral("at the next restart");
    return written;
}

} // namespace

namespace RepairRecorder {

RepairReport reportOf(const PcScanCoordinator &coordinator, bool repaired, const QString &trigger)
{
    RepairReport report;
    report.date = QDateTime::currentDateTime();
    report.machine = machineText();
    report.edition = engineEdition().text;
    report.trigger = trigger;
    report.repaired = repaired;
    for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
        if (!coordinator.coversCategory(c))
            continue;
        ReportCategory category;
        category.name = QLatin1String(kCategoryNames[c]);
        const int count = coordinator.foundCount(c);
        for (int i = 0; i < count; ++i) {
            const ScanFinding *item = coordinator.resultItem(c, i);
            if (!item)
                continue;
            ReportFinding f;
            f.name = item->name();
            f.status = statusOf(*item, repaired);
            f.reason = item->reason();
            f.failureReason = item->failureReason();
            // "left" alone does not say whether the repair never reached it or the user kept it.
            if (f.status == QLatin1String("left") && f.failureReason.isEmpty() && !item->isSelected())
                f.failureReason = QStringLiteral("unticked before the repair: left as it is");
            f.place = item->place();
            f.rule = item->rule();
            const FindingDetails &d = item->details();
            switch (item->category()) {
            case ScanCategory::SystemFiles:
                f.path = item->name();
                f.state = systemFileStateText(d.state);
                f.source = item->restoredFrom();
                if (f.status == QLatin1String("fixed") && d.state != SystemFileState::Missing
                    && d.state != SystemFileState::NotChecked) {
                    const QString kept = keptCopyOf(item->name(), report.date.date());
                    if (!kept.isEmpty())
                        report.damagedFiles.append({item->name(), kept});
                }
                break;
            case ScanCategory::Registry:
                f.root = d.root;
                f.key = d.key;
                f.value = d.value;
                f.data = d.data;
                f.check = d.check;
                f.missingPath = d.missingPath;
                break;
            case ScanCategory::Disk:
                f.path = item->name();
                f.size = d.size;
                f.modified = d.modified.toLocalTime();     // the report shows the user's own time
                break;
            }
            category.fixed += f.status == QLatin1String("fixed") ? 1 : 0;
            category.failed += f.status == QLatin1String("failed") ? 1 : 0;
            category.findings.append(f);
        }
        category.found = category.findings.size();
        if (c == PcScanCoordinator::Disk) {
            if (const auto *disk = qobject_cast<const ObjDiskClean *>(coordinator.worker(c)))
                category.skipped = disk->skippedRules();
        }
        if (c == PcScanCoordinator::SysFiles && !engineEdition().systemScanSkipReason.isEmpty())
            category.skipped << engineEdition().systemScanSkipReason;
        report.categories.append(category);
    }
    if (repaired && coordinator.registryWorker())
        report.registryBackup = coordinator.registryWorker()->lastBackupPath();
    return report;
}

QString frontEnd()
{
    return QCoreApplication::applicationName() == QLatin1String("fixwarden-cli") ? QStringLiteral("command line")
                                                                                 : QStringLiteral("window");
}

QString recordRepair(const PcScanCoordinator &coordinator, bool monthly, QString *reason, QString *reportFile)
{
    const RepairReport report = reportOf(coordinator, true, monthly ? QStringLiteral("monthly") : frontEnd());
    QString saved;
    const QString folder = Global::dataFolder() + QStringLiteral("/Reports");
    const QString stem = folder + QLatin1Char('/') + report.date.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    QString path = stem + QStringLiteral(".html");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = stem + QStringLiteral("-%1.html").arg(n);
    QString why = QStringLiteral("cannot create the folder %1").arg(folder);
    if (QDir().mkpath(folder) && Report::save(report, path, &why))
        saved = path;
    else
        qCWarning(lcWorkers).noquote() << "the repair's report was not saved:" << why;
    if (reportFile)
        *reportFile = saved;
    RepairHistory history;
    QString id;
    RepairRecord record = RepairRecord::fromReport(report, saved);
    record.installation = RegBackup::currentTargetLine();
    if (!history.append(record, reason, &id))
        return QString();
    qCInfo(lcWorkers).noquote() << "repair recorded in" << history.filePath() << "as" << id;
    return id;
}

QStringList restorableKeys()
{
    const auto softwareRoot = [](const QString &path) {
        return path.compare(QLatin1String("HKEY_LOCAL_MACHINE\\SOFTWARE"), Qt::CaseInsensitive) == 0
               || path.compare(QLatin1String("HKEY_CURRENT_USER\\SOFTWARE"), Qt::CaseInsensitive) == 0;
    };
    QStringList keys;
    for (const TRegScanInfo *rule : qAsConst(*CDiskScanConfig::instance()->regScanInfoList())) {
        if (rule->err_type >= 1 && rule->err_type <= 8 && !(rule->err_type == 8 && softwareRoot(rule->reg_path)))
            keys << rule->reg_path;
    }
    return keys;
}

QString UndoResult::text() const
{
    if (!refusal.isEmpty())
        return QStringLiteral("Nothing was undone: %1").arg(refusal);
    QStringList lines;
    if (registryTried)
        lines << (registryRestored ? QStringLiteral("The registry backup was restored.")
                                   : QStringLiteral("The registry backup was not restored: %1").arg(registryReason));
    if (!filesBack.isEmpty())
        lines << QStringLiteral("Put back: %1").arg(filesBack.join(QStringLiteral(", ")));
    if (!filesFailed.isEmpty())
        lines << QStringLiteral("Not put back: %1").arg(filesFailed.join(QStringLiteral("; ")));
    if (lines.isEmpty())
        lines << QStringLiteral("There was nothing to undo.");
    if (!historyReason.isEmpty())
        lines << QStringLiteral("The undo could not be recorded in the history: %1").arg(historyReason);
    return lines.join(QLatin1Char('\n'));
}

UndoResult undo(const RepairRecord &record)
{
    UndoResult result;
    // The history is the program's, not the target's: it lists repairs of every installation this program
    // worked on, and a kept copy put back on another one would overwrite that one's file.
    if (!record.installation.isEmpty() && record.installation != RegBackup::currentTargetLine()) {
        result.refusal = QStringLiteral("repair %1 was made on another installation (%2)")
                             .arg(record.id, record.installation);
        qCWarning(lcWorkers).noquote() << "undo refused:" << result.refusal;
        return result;
    }
    if (!record.registryBackup.isEmpty()) {
        result.registryTried = true;
        // Only a backup in the program's own backup folder, where the registry clean writes them.
        if (pathBelow(programFolder() + QStringLiteral("/RegBackup"), record.registryBackup).isEmpty())
            result.registryReason = QStringLiteral("%1 is not in this program's backup folder")
                                        .arg(record.registryBackup);
        else
            result.registryRestored = RegBackup::restore(record.registryBackup, restorableKeys(),
                                                         &result.registryReason);
        if (!result.registryRestored)
            qCWarning(lcWorkers).noquote()
                << "undo: registry backup" << record.registryBackup << "not restored:" << result.registryReason;
    }
    for (const KeptFile &file : record.damagedFiles) {
        QString why;
        if (putBack(file, &why)) {
            // Held open by the running Windows: it goes back when Windows starts again.
            result.filesBack << (why.isEmpty() ? file.original : QStringLiteral("%1 (%2)").arg(file.original, why));
        } else {
            result.filesFailed << QStringLiteral("%1: %2").arg(file.original, why);
            qCWarning(lcWorkers).noquote() << "undo:" << file.original << "not put back:" << why;
        }
    }
    return result;
}

UndoResult undoRecorded(RepairHistory &history, const QString &id)
{
    UndoResult result;
    // Read again: the other front end may have undone it meanwhile.
    if (!history.load()) {
        result.refusal = history.problem();
        return result;
    }
    const RepairRecord *found = history.record(id);
    if (!found) {
        result.refusal = QStringLiteral("the history holds no repair %1").arg(id);
        return result;
    }
    if (found->undoneAt.isValid()) {
        result.refusal = QStringLiteral("repair %1 was undone already, on %2")
                             .arg(id, found->undoneAt.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
        return result;
    }
    if (!found->canUndo()) {
        result.refusal = QStringLiteral("repair %1 kept no registry backup and no damaged file").arg(id);
        return result;
    }
    const RepairRecord record = *found;
    result = undo(record);
    // Only what held counts as undone: a refused backup can be undone again once its cause is gone.
    if (result.ok() && !history.markUndone(id, QDateTime::currentDateTime(), result.text(), &result.historyReason))
        qCWarning(lcWorkers).noquote() << "the undo could not be recorded in the history:" << result.historyReason;
    return result;
}

} // namespace RepairRecorder
