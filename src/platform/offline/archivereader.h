#pragma once
// Unpacking with the archive library: RAR (v4 and v5), 7z, zip and the other formats it reads, in this
// process.

#include <QString>

namespace platform {
namespace offline {

// What one archive may unpack: a small archive can hold gigabytes of zeros.
struct UnpackLimits {
    qint64 perFile = 256LL * 1024 * 1024;   // the most one entry may unpack to
    qint64 total = 1024LL * 1024 * 1024;    // the most all entries together may unpack to
    qint64 keepFree = 64LL * 1024 * 1024;   // what unpacking leaves free on the folder's volume
    qint64 freeSpace = -1;                  // tests: the volume's free space as it is taken; -1 asks the volume
};
UnpackLimits unpackLimits();
// Tests only: other limits; a default-constructed value restores the program's.
void setUnpackLimitsForTests(const UnpackLimits &limits);

// Writes every regular file of the archive below folderHost, which must exist. An entry whose name is
// absolute, carries a drive or steps up with "..", and any entry that is not a regular file (a link, a hard
// link, a device), is left out: nothing is written outside the folder or through a link. False, with the
// reason, when the archive cannot be opened or read to its end, or when it would unpack past a limit of
// unpackLimits() (what it unpacked is then left for the caller to remove, the entry in hand removed).
bool unpackArchiveFile(const QString &archiveHost, const QString &folderHost, QString *reason);

// The entry's name as a path below the folder ("x64/a.dll"), or empty when it must not be written there.
QString safeEntryPath(const QString &entryName);

} // namespace offline
} // namespace platform
