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

// Commands that write to the target (repair, startup enable/disable, restore-registry) on a target that
// cannot be written (read-only, hibernated): the reason as the run's error and TargetUnavailable, before
// anything is scanned or written. Clean when the target may be written.
CliReport::Exit refuseWritesTo(const QString &command, const QString &action, CliReport &report);
