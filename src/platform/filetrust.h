#pragma once
// Who besides the administrators can change a file or folder: the check the program runs on everything it
// trusts (its rule database, check lists, settings and data folder) before it acts on them as administrator
// or root, and the creation of its data folder with write access for the administrators alone. The
// build's backend implements it (POSIX modes and owners offline, ACLs on Windows). Any thread.

#include <QString>

namespace platform {

// How much of a file or folder is judged:
//   Whole        any change at all (its content, its entries, its permissions, its owner);
//   FolderAbove  only what lets another user rename, remove or replace the entries of a folder that stands
//                above a trusted path: adding new entries is harmless there (the sticky /tmp; C:\, where
//                users may create folders).
enum class TrustScope { Whole, FolderAbove };

// Empty when only the administrators (root; on Windows Administrators, SYSTEM, TrustedInstaller) or the
// account running the program can change what is at hostPath as far as scope says; else the reason,
// naming the path and who else can write it. Only this one entry is judged, not the folders above it. A
// path that does not exist gives a reason too.
QString writableByOthers(const QString &hostPath, TrustScope scope = TrustScope::Whole);

// Creates the folder hostPath, with any missing folders above it, writable by the administrators alone
// (root and the running account offline: mode 0700; on Windows Administrators and SYSTEM, with read access
// for users). A folder that already exists is left as it is. False with *reason when it cannot be made.
bool makePrivateFolder(const QString &hostPath, QString *reason);

} // namespace platform
