#pragma once
// Runs a 7-Zip program on one archive: first "l -slt <archive>" to read what it would unpack, refused when
// that passes the unpacking limits, then "x <archive> -o<folder> -y", each as an argument list (never a
// command line), with its window hidden, waited for. The unpacking limits are shared with the archive
// library's reader (platform/offline/archivereader.h).

#include <QString>

namespace platform {

class Shell;

// What one archive may unpack: a small archive can hold gigabytes of zeros.
struct UnpackLimits {
    qint64 perFile = 256LL * 1024 * 1024;   // the most one entry may unpack to
    qint64 total = 1024LL * 1024 * 1024;    // the most all entries together may unpack to
    qint64 keepFree = 64LL * 1024 * 1024;   // what unpacking leaves free on the folder's volume
    qint64 freeSpace = -1;                  // tests: the volume's free space as it is taken; -1 asks the volume
};
// The limits in force, and what is left of the free space of folderHost's volume under them.
UnpackLimits unpackLimits();
qint64 unpackBudget(const UnpackLimits &limits, const QString &folderHost, bool *byFreeSpace);
// Tests only: other limits; a default-constructed value restores the program's.
void setUnpackLimitsForTests(const UnpackLimits &limits);

// Text for a size in a reason: "64 KiB", "1 MiB", "1000 bytes".
QString unpackSizeText(qint64 bytes);

// True only when the archive's listing stays within the unpacking limits and the program ran to its end
// within timeoutMs and reported success; otherwise it is ended and *reason (when given) says why.
bool runArchiver(Shell &shell, const QString &programHost, const QString &archiveHost, const QString &folderHost,
                 int timeoutMs, QString *reason = nullptr);

} // namespace platform
