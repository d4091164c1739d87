#pragma once
// The commands other than scan and repair: what was detected, the startup entries, a file fetched from
// the file server, and a registry backup put back.

#include "cli/clireport.h"

#include <QString>

CliReport::Exit runDetect(CliReport &report);

// action: "list", "disable" or "enable"; name: the entry for the last two.
CliReport::Exit runStartup(const QString &action, const QString &name, CliReport &report);

CliReport::Exit runFetch(const QString &name, bool progress, CliReport &report);

// backupFile: an absolute path.
CliReport::Exit runRestoreRegistry(const QString &backupFile, CliReport &report);

// The repair history (core/repairhistory.h): every recorded repair, oldest first, with its id for undo. A
// history file that had to be set aside is said as the run's error.
CliReport::Exit runHistory(CliReport &report);

// Undoes the recorded repair `id` as the window's History does (RepairRecorder::undoRecorded): its registry
// backup restored, the damaged files it kept put back, the record marked undone. Exit 1 when it is refused
// (unknown, undone already, another installation's) or a part did not hold.
CliReport::Exit runUndo(const QString &id, CliReport &report);

// Commands that write to the target (repair, startup enable/disable, restore-registry, undo) on a target that
// cannot be written (read-only, hibernated): the reason as the run's error and TargetUnavailable, before
// anything is scanned or written. Clean when the target may be written.
CliReport::Exit refuseWritesTo(const QString &command, const QString &action, CliReport &report);
