#pragma once
// The folder each system keeps a program's per-machine data in, as this program names it for itself. The
// platform's backends and start-up (core/datafolder.h) both ask here, so the settings copy and everything
// else the program writes stay in one place. Any thread.

#include <QString>

namespace platform {

// '/' separators, not created here: FIXWARDEN_DATA_DIR when it is set (made absolute), on every platform;
// Windows: %ProgramData%\FixWarden; elsewhere as root: /var/lib/fixwarden; else $XDG_STATE_HOME/fixwarden
// (an absolute value only), else ~/.local/state/fixwarden.
QString machineDataFolder();
// The same for a process that runs as root (asRoot) or not, whoever runs this one; Windows ignores it.
QString machineDataFolder(bool asRoot);

} // namespace platform
