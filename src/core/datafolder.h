#pragma once
// Where the program's files are: the per-machine data folder everything it writes goes to, the folder of the
// read-only files it ships, and the one-time move of what older versions wrote beside the program. Used by
// start-up (core/engine.h) on the main thread; locate() and shippedFolder() may be called from any thread.

#include <QString>
#include <QStringList>

namespace DataFolder {

// The per-machine data folder, '/' separators, not created here (platform::machineDataFolder):
//   FIXWARDEN_DATA_DIR when it is set, on every platform;
//   Windows: %ProgramData%\FixWarden;
//   elsewhere as root: /var/lib/fixwarden; else $XDG_STATE_HOME/fixwarden, or ~/.local/state/fixwarden.
QString locate();

// The folder of the shipped, read-only files (dedazada.db, the os/ check lists), '/' separators: the program
// folder when it holds the rule database (a build folder, a Windows installation, the portable zip), else
// the system's data folder of an installed build (<prefix>/share/fixwarden beside <prefix>/bin), else the
// program folder all the same, whose missing database is then reported where it is read.
QString shippedFolder(const QString &programFolder);

// What older versions wrote into the program folder, by name: settings, backups, fetched files, dumps, the
// os.dll copy.
QStringList legacyNames();

// Moves each of legacyNames() found in programFolder into dataFolder, with a log line for each; a folder
// whose name is taken already is merged entry by entry. Nothing already in dataFolder is replaced: what
// cannot move stays where it is, with a warning. Returns the names moved. Does nothing when both name the
// same folder.
QStringList moveFromProgramFolder(const QString &programFolder, const QString &dataFolder);

} // namespace DataFolder
