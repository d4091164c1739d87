#pragma once
// The engine's side of the repair history and the report: the report of the PC scan coordinator's last scan
// and repair, the history record appended after every repair (window, command line, monthly), and the undo
// of a recorded repair. Main thread, with the coordinator's workers idle (they own the findings read here).

#include "core/repairhistory.h"
#include "core/report.h"

#include <QString>
#include <QStringList>

class PcScanCoordinator;

namespace RepairRecorder {

// The report of what the coordinator's last scan found and, when repaired, what its repair did. trigger:
// "window", "command line" or "monthly".
RepairReport reportOf(const PcScanCoordinator &coordinator, bool repaired, const QString &trigger);

// What started a repair of this process when it is not the monthly one: "command line" in fixwarden-cli,
// "window" otherwise.
QString frontEnd();

// After a repair: saves its report as "<program folder>/Reports/<yyyy-MM-dd_hh-mm-ss>.html" (and .json),
// where History's "Save report" finds it, and appends its record, naming the report, to the history file.
// monthly marks the monthly run. Returns the record's id, or empty with the reason when the history could
// not be written (the repair stands).
QString recordRepair(const PcScanCoordinator &coordinator, bool monthly, QString *reason = nullptr,
                     QString *reportFile = nullptr);

// The keys a registry clean deletes below: those of the registry rules the scan runs (checks 1 to 8; check
// 8 never judges the SOFTWARE roots themselves). A backup can only hold entries below them.
QStringList restorableKeys();

struct UndoResult {
    QString refusal; // why nothing was tried; empty when the undo ran
    bool registryTried = false;
    bool registryRestored = false;
    QString registryReason;  // why the registry backup was not put back
    QStringList filesBack;   // Windows paths put back
    QStringList filesFailed; // "path: reason"
    QString historyReason;   // why the history could not be marked undone; empty when it was (or need not be)
    bool ok() const { return refusal.isEmpty() && (!registryTried || registryRestored) && filesFailed.isEmpty(); }
    // What the user is told, one line per part.
    QString text() const;
};

// Puts a record's registry backup back (RegBackup::restore: a backup of another installation, or one that
// names keys no clean deletes below, is refused with the reason and changes nothing) and its kept damaged
// files over the files the repair wrote, each whole or not at all. Each part is tried; the result says which
// held. The history file may be writable by anyone, so only files this program wrote are taken: a backup in
// "<program folder>/RegBackup/", a kept copy in "<program folder>/Damaged/<day>/" at the place of the file it
// goes back to; anything else is refused with the reason.
// A record that names the installation it was made on is refused whole on any other (result.refusal), so
// neither its registry backup nor its kept files reach another Windows.
UndoResult undo(const RepairRecord &record);

// The undo of the window's History and of "fixwarden-cli undo": undoes the repair `id` of history and, when
// every part held, marks it undone there with the result text (history.records() then shows it). Refused,
// with nothing tried, for an id the history does not hold (or a history that cannot be read), and for a
// repair undone already. A part that did not hold leaves the repair undoable, to be tried again once its
// cause is gone.
UndoResult undoRecorded(RepairHistory &history, const QString &id);

} // namespace RepairRecorder
