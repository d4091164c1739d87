/*
 * Runs the command-line commands other than scan and repair. Each one fills a CliReport in two
 * forms side by side: a JSON object stored under the command's key, and human-readable lines. A
 * failure is given as the report's one-line error. Each returns Clean when the command did what
 * was asked and FindingsLeft when it did not. refuseWritesTo alone returns TargetUnavailable, and
 * only for commands that write.
 */
#include "cli/clicommands.h"

#include "cli/cliprogress.h"
#include "core/engine.h"
#include "core/global.h"
#include "core/repairhistory.h"
#include "core/targetstate.h"
#include "filerepair/fetchedfile.h"
#include "registry/regbackup.h"
#include "registry/startupitems.h"
#include "rules/cdiskscanconfig.h"
#include "workers/objfilerepair.h"
#include "workers/repairrecorder.h"
#include "workers/workerthread.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>


CliReport::Exit runDetect(CliReport &report)
{
    // What start-up found: the command reports it, it does not detect again.
    const Edition &found = engineEdition();
    const QString &edition = found.text;
    const int versionCode = found.versionCode;
    const int width = found.width();
    const QString &checkList = found.checkList;
    const QString &serverFolder = found.serverFolder;
    const QString &serverUrl = found.serverUrl;
    // The JSON object and the text lines are built from the same locals, so --json and the plain
    // output report the same detection.
    report.set(QStringLiteral("detect"), QJsonObject{{QStringLiteral("edition"), edition},
                                                     {QStringLiteral("versionCode"), versionCode},
                                                     {QStringLiteral("width"), width},
                                                     {QStringLiteral("checkList"), checkList},
                                                     {QStringLiteral("serverFolder"), serverFolder},
                                                     {QStringLiteral("serverUrl"), serverUrl}});
    report.line(QStringLiteral("Edition:       %1").arg(edition));
    report.line(QStringLiteral("Version code:  %1").arg(versionCode));
    report.line(QStringLiteral("Width:         %1-bit").arg(width));
    report.line(QStringLiteral("Check list:    %1").arg(checkList));
    report.line(QStringLiteral("Server folder: %1").arg(serverUrl));
    return CliReport::Clean;
}

namespace {

// Builds one JSON object per startup entry and prints one line per entry in the same pass. "on "
// is padded to the width of "off" so the columns line up. An entry enabled under HKLM\Run would
// print as "on   Id  HKLM\Run  command", with "  [file not found]" added when the program is
// missing.
QJsonArray startupJson(const StartupItems &items, CliReport &report)
{
    QJsonArray list;
    for (const StartupItem &item : items.items()) {
        list.append(QJsonObject{{QStringLiteral("id"), item.sItemEnId},
                                {QStringLiteral("name"), item.sItem},
                                {QStringLiteral("command"), item.sCommand},
                                {QStringLiteral("root"), item.sHKey},
                                {QStringLiteral("key"), item.sKey},
                                {QStringLiteral("enabled"), item.bEnable != 0},
                                {QStringLiteral("location"), StartupItems::locationName(item.location())},
                                {QStringLiteral("program"), item.program},
                                {QStringLiteral("missing"), item.missing}});
        report.line(QStringLiteral("%1  %2  %3\\%4  %5%6")
                        .arg(item.bEnable ? QStringLiteral("on ") : QStringLiteral("off"), item.sItemEnId, item.sHKey,
                             item.sKey, item.sCommand,
                             item.missing ? QStringLiteral("  [file not found]") : QString()));
    }
    return list;
}

// The entry of that identity: an exact match first, else the one that differs only in case (the
// registry's names are case-blind); -1 when there is none or the name is ambiguous.
int findEntry(const StartupItems &items, const QString &name)
{
    int caseBlind = -1;
    int caseBlindCount = 0;
    for (int i = 0; i < items.items().size(); ++i) {
        const QString &id = items.items().at(i).sItemEnId;
        // An exact match returns at once, even after case-blind matches were seen. With entries
        // "Foo" and "foo", the name "foo" finds index 1, while "FOO" finds two case-blind matches
        // and gets -1.
        if (id == name)
            return i;
        if (id.compare(name, Qt::CaseInsensitive) == 0) {
            caseBlind = i;
            ++caseBlindCount;
        }
    }
    return caseBlindCount == 1 ? caseBlind : -1;
}

} // namespace

// Scans the startup stores first, so even "list" and a failed lookup still report every entry. The
// name is only looked up for "enable" and "disable".
CliReport::Exit runStartup(const QString &action, const QString &name, CliReport &report)
{
    StartupItems items;
    items.scan();
    QJsonObject result{{QStringLiteral("action"), action}};
    CliReport::Exit code = CliReport::Clean;
    QString error;
    if (action != QLatin1String("list")) {
        const int index = findEntry(items, name);
        result.insert(QStringLiteral("entry"), name);
        if (index < 0) {
            code = CliReport::FindingsLeft;
            error = QStringLiteral("no startup entry named %1").arg(name);
        } else {
            // Any action other than "enable" counts as disabling. The parser lets only "list",
            // "enable" and "disable" reach here.
            const int wanted = action == QLatin1String("enable") ? 1 : 0;
            StartupItem &item = items.items()[index];
            const bool change = item.bEnable != wanted;
            item.bEnable = wanted;
            // An entry that is already in the wanted state is not saved again, and "changed" comes
            // out false with exit Clean.
            if (change) {
                const StartupItems::SaveResult saved = items.save();
                if (!saved.ok()) {
                    code = CliReport::FindingsLeft;
                    // A commit reason, when the save gave one, is the whole error. Otherwise the
                    // error names the entries that failed, joined with commas.
                    error = saved.commitReason.isEmpty()
                                ? QStringLiteral("could not change: %1").arg(saved.failed.join(QStringLiteral(", ")))
                                : saved.commitReason;
                }
            }
            result.insert(QStringLiteral("changed"), change && code == CliReport::Clean);
            // What the stores hold now, read again rather than assumed.
            items.scan();
        }
    }
    result.insert(QStringLiteral("items"), startupJson(items, report));
    report.set(QStringLiteral("startup"), result);
    report.setError(error);
    return code;
}

// Runs one fetch on a worker thread and waits for it with a local event loop. Both connections are
// queued into the loop's thread, so the lambdas that write `entry` and `finished` run here and not
// on the worker. Their references to these locals stay valid because the loop only returns after
// fetchFinished, or if it is quit by other means.
CliReport::Exit runFetch(const QString &name, bool progress, CliReport &report)
{
    auto *worker = new ObjFileRepair;
    WorkerThread thread(QStringLiteral("FileRepair"));
    CliProgress bar(progress);
    bool finished = false;
    FetchedFile entry;
    QEventLoop loop;
    QObject::connect(worker, &ObjFileRepair::progressChanged, &loop, [&bar](int percent) {
        bar.show(QStringLiteral("fetch"), percent, 100, QStringLiteral("%"));
    }, Qt::QueuedConnection);
    QObject::connect(worker, &ObjFileRepair::fetchFinished, &loop,
                     [&](const FetchedFile &file) {
                         entry = file;
                         finished = true;
                         loop.quit();
                     },
                     Qt::QueuedConnection);
    thread.start(worker);
    // The fetch is queued, so it runs in the worker's thread once the thread has started. It is
    // posted only after both signals are connected, so a fast finish cannot be missed.
    QMetaObject::invokeMethod(worker, [worker, name] { worker->fetch(name); }, Qt::QueuedConnection);
    loop.exec();
    bar.end();

    // `finished` stays false unless fetchFinished arrived. In that case the error says the fetch
    // did not complete, rather than giving an empty entry error.
    const bool success = finished && entry.ok();
    QJsonObject result{{QStringLiteral("name"), name}, {QStringLiteral("ok"), success}};
    QString error;
    if (!success) {
        error = finished ? entry.error : QStringLiteral("the fetch did not complete");
    } else {
        QJsonArray variants;
        // Lists 32-bit variants first, then 64-bit ones. The size is cast to double for JSON and
        // printed with six significant digits, so 1234.5678 KB shows as "1234.57".
        const auto add = [&](const QVector<FileVariant> &list, int width) {
            for (const FileVariant &variant : list) {
                variants.append(QJsonObject{{QStringLiteral("width"), width},
                                            {QStringLiteral("version"), variant.version},
                                            {QStringLiteral("sizeKB"), double(variant.sizeKB)},
                                            {QStringLiteral("folder"), variant.folderName()},
                                            {QStringLiteral("path"), variant.path}});
                report.line(QStringLiteral("%1-bit  %2  %3 KB  %4")
                                .arg(width)
                                .arg(variant.version.isEmpty() ? QStringLiteral("-") : variant.version)
                                .arg(double(variant.sizeKB), 0, 'g', 6)
                                .arg(variant.path));
            }
        };
        add(entry.x86, 32);
        add(entry.x64, 64);
        // Unpacked with the check against the signed list of files turned off: said, not hidden.
        result.insert(QStringLiteral("verified"), !entry.unverified);
        if (entry.unverified)
            report.line(QStringLiteral("not verified: the archive was not checked against the file server's signed "
                                       "list of files"));
        result.insert(QStringLiteral("folder"), entry.folder);
        result.insert(QStringLiteral("variants"), variants);
    }
    // The thread is stopped before the worker is deleted, so the worker is never destroyed while
    // its thread may still be running its code.
    thread.stop();
    delete worker;
    report.set(QStringLiteral("fetch"), result);
    report.setError(error);
    return success ? CliReport::Clean : CliReport::FindingsLeft;
}

CliReport::Exit runRestoreRegistry(const QString &backupFile, CliReport &report)
{
    QString reason;
    // Only the keys RepairRecorder::restorableKeys() names may be written back. On failure
    // `reason` holds the cause for the one-line error.
    const bool ok = RegBackup::restore(backupFile, RepairRecorder::restorableKeys(), &reason);
    report.set(QStringLiteral("restore"), QJsonObject{{QStringLiteral("file"), backupFile}, {QStringLiteral("ok"), ok}});
    if (ok)
        report.line(QStringLiteral("Restored %1").arg(backupFile));
    if (!ok)
        report.setError(QStringLiteral("nothing was restored: %1").arg(reason));
    return ok ? CliReport::Clean : CliReport::FindingsLeft;
}

namespace {

// "canUndo" is true only while the record allows an undo and has not been undone yet. An undone
// record gives canUndo false and undone true.
QJsonObject recordJson(const RepairRecord &r)
{
    QJsonObject o = r.toJson();
    o.insert(QStringLiteral("summary"), r.summary());
    o.insert(QStringLiteral("canUndo"), r.canUndo() && !r.undoneAt.isValid());
    o.insert(QStringLiteral("undone"), r.undoneAt.isValid());
    return o;
}

} // namespace

CliReport::Exit runHistory(CliReport &report)
{
    RepairHistory history;
    const bool read = history.load();
    QJsonArray records;
    for (const RepairRecord &r : history.records()) {
        records.append(recordJson(r));
        // Each record gets a main line with id, date, trigger and summary. Its registry backup,
        // kept files and undo date follow on lines indented four spaces.
        report.line(QStringLiteral("%1  %2  %3  %4")
                        .arg(r.id, r.date.toString(QStringLiteral("yyyy-MM-dd hh:mm")), r.trigger, r.summary()));
        if (!r.registryBackup.isEmpty())
            report.line(QStringLiteral("    registry backup: %1").arg(QDir::toNativeSeparators(r.registryBackup)));
        for (const KeptFile &k : r.damagedFiles)
            report.line(QStringLiteral("    kept: %1 <- %2").arg(k.original, QDir::toNativeSeparators(k.kept)));
        if (r.undoneAt.isValid())
            report.line(QStringLiteral("    undone %1").arg(r.undoneAt.toString(QStringLiteral("yyyy-MM-dd hh:mm"))));
    }
    if (records.isEmpty())
        report.line(QStringLiteral("No repair is recorded."));
    report.set(QStringLiteral("history"),
               QJsonObject{{QStringLiteral("file"), history.filePath()}, {QStringLiteral("records"), records}});
    // A damaged history moved aside is said, but the (new, empty) history is still the answer.
    if (!history.problem().isEmpty())
        report.setError(history.problem());
    // The exit is FindingsLeft when the history could not be read or had a problem, even though
    // its records, possibly none, were still reported.
    return read && history.problem().isEmpty() ? CliReport::Clean : CliReport::FindingsLeft;
}

CliReport::Exit runUndo(const QString &id, CliReport &report)
{
    RepairHistory history;
    const RepairRecorder::UndoResult result = RepairRecorder::undoRecorded(history, id);
    QJsonObject undo{
        {QStringLiteral("id"), id}, {QStringLiteral("ok"), result.ok()}, {QStringLiteral("result"), result.text()}};
    // A refusal means nothing was tried, so the per-part fields are left out. "registryRestored"
    // appears only when a registry restore was attempted.
    if (result.refusal.isEmpty()) {
        if (result.registryTried)
            undo.insert(QStringLiteral("registryRestored"), result.registryRestored);
        undo.insert(QStringLiteral("filesBack"), QJsonArray::fromStringList(result.filesBack));
        undo.insert(QStringLiteral("filesFailed"), QJsonArray::fromStringList(result.filesFailed));
    }
    report.set(QStringLiteral("undo"), undo);
    if (result.ok()) {
        for (const QString &line : result.text().split(QLatin1Char('\n')))
            report.line(line);
    } else {
        // One line, as every error of this program: the parts of a partial undo are joined.
        report.setError(result.refusal.isEmpty()
                            ? QStringLiteral("the undo did not hold: %1")
                                  .arg(result.text().replace(QLatin1Char('\n'), QStringLiteral("; ")))
                            : QStringLiteral("nothing was undone: %1").arg(result.refusal));
    }
    return result.ok() ? CliReport::Clean : CliReport::FindingsLeft;
}

// Only repair, restore-registry, undo, and startup with an action other than "list" count as
// writing. Every other command gets Clean here whatever state the target is in.
CliReport::Exit refuseWritesTo(const QString &command, const QString &action, CliReport &report)
{
    const bool writes = command == QLatin1String("repair") || command == QLatin1String("restore-registry")
                        || command == QLatin1String("undo")
                        || (command == QLatin1String("startup") && action != QLatin1String("list"));
    const QString refusal = TargetState::writeRefusal();
    // Clean tells the caller to go on. Any other code is the run's result, with the refusal
    // already set as both the "refused" field and the error.
    if (!writes || refusal.isEmpty())
        return CliReport::Clean;
    report.set(QStringLiteral("refused"), refusal);
    report.setError(QStringLiteral("nothing was changed: %1").arg(refusal));
    return CliReport::TargetUnavailable;
}
