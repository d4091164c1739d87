#pragma once
// Who may do what with a file, carried from one file to another: a file written in place of another (a
// system file replaced through a part file renamed over it) gets the access rules of the file it replaces,
// not the defaults of the folder or the process. The build's backend implements it: the POSIX mode, and
// the owner and group when running as root, offline (a mounted NTFS through ntfs-3g maps them, ext4 keeps
// them); the security descriptor's owner, group and DACL on Windows. Any thread.

#include <QString>

namespace platform {

// Gives the file at toHost (a host path) the access rules of the file at fromHost: offline its permission
// bits (set-id and sticky bits included) and, as root, its owner and group; on Windows its DACL, protected
// or not as it is there, its group, and its owner where the program may set it (an owner it may not give,
// such as TrustedInstaller without the restore privilege, stays as created, with a warning). False, with
// the reason, when the rules that grant access (the mode, the owner as root, the DACL) could not be read or
// given; toHost may then be partly changed and should not take fromHost's place.
bool copyFileSecurity(const QString &fromHost, const QString &toHost, QString *reason);

} // namespace platform
