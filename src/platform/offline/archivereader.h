#pragma once
// Unpacking with the archive library: RAR (v4 and v5), 7z, zip and the other formats it reads, in this
// process.

#include "platform/archiverprocess.h"

#include <QString>

namespace platform {
namespace offline {

// Writes every regular file of the archive below folderHost, which must exist. An entry whose name is
// absolute, carries a drive or steps up with "..", and any entry that is not a regular file (a link, a hard
// link, a device), is left out: nothing is written outside the folder or through a link. False, with the
// reason, when the archive cannot be opened or read to its end, or when it would unpack past a limit of
// platform::unpackLimits() (what it unpacked is then left for the caller to remove, the entry in hand removed).
bool unpackArchiveFile(const QString &archiveHost, const QString &folderHost, QString *reason);

// The entry's name as a path below the folder ("x64/a.dll"), or empty when it must not be written there.
QString safeEntryPath(const QString &entryName);

} // namespace offline
} // namespace platform
