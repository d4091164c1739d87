#pragma once
// Stateless helpers for files, folders, archives and executables. Every path they take is a system path
// (a Windows-form path of the target, or a program path) and passes the path door before the file system
// is touched. All of them are reentrant and may be called from any thread.

#include "platform/platform.h"

#include <QString>

namespace Tool {

// The path exists (file or folder). On 64-bit Windows a path into "\system32\" is looked up with file-system
// redirection off, so a 32-bit build sees the real system folder. A path the door cannot settle is not there.
bool isFileExist(const QString &path);
// The same test with the door's three answers: a caller that acts on "missing" must not act on a path the
// door cannot settle (another drive, an unmatched short name), which isFileExist reports as not there.
platform::PathState pathState(const QString &path);
void removeFile(const QString &path);
// Writes bytes as a new file at a host path, whole or not at all: into "<hostPath>.fixwarden-part" in the
// same folder, flushed to the disk, then renamed into place. Never replaces a file that is there, even one
// that appeared meanwhile. The part file is removed on any failure; journal, when given, names it from
// before it is created until it is gone, so a part left by a crash or a kill can be removed at the next
// start (removeLeftoverPart). False with the reason when the file is not in place.
bool writeNewFileWhole(const QString &hostPath, const QByteArray &bytes, const QString &journal, QString *reason);
// The counterpart of writeNewFileWhole for a file that is there and is to be replaced: the bytes go into the
// part file, are flushed to the disk, given the file's access rules (platform::copyFileSecurity: its mode and
// owner offline, its DACL and owner on Windows), and only then is the part renamed over the file, so the old
// file stays whole until the new one takes its name. On the running Windows a file held open cannot be renamed over:
// the part is then scheduled to replace it at the next restart (MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT),
// *deferred is set and true returned; the part stays until then. False with the reason when nothing changed.
bool writeFileReplacing(const QString &hostPath, const QByteArray &bytes, const QString &journal, QString *reason,
                        bool *deferred);
// Removes the part file a journal names, if any, and the journal. Only a name ending in ".fixwarden-part"
// is ever removed.
void removeLeftoverPart(const QString &journal);
extern const char kPartSuffix[];
// Creates one folder level; a failure is shown to the user in a warning box (on the GUI thread).
void makeDir(const QString &path);
// Creates every missing level of a backslash-separated path; with lastIsFile the last component is a file
// name and is not created.
void makePath(const QString &path, bool lastIsFile);
// Removes a folder tree, breadth first. Read-only files stay, and so do the folders that hold them.
void removeDir(const QString &path);
// Removes a folder tree, depth first, clearing read-only files first.
void removeFilesinDir(const QString &path);

QString getFileName(const QString &path);   // after the last separator; "" without one
QString getBaseName(const QString &path);   // after the last separator, up to the last dot
QString getSuffix(const QString &path);     // after the last dot; the whole text without one
int getFileSizeKB(const QString &path);     // KiB rounded down; 0 when the file cannot be opened

// The file header's machine field is i386. False for other machines and for files that cannot be read.
bool isPe32(const QString &path);
// "a.b.c.d" from the executable's version resource, or "" without one.
QString getFileVersion(const QString &path);

// Unpacks the archive into the folder with the 7-Zip program (x "<archive>" -o"<folder>" -y) and waits for
// it to end (at most Timing::ArchiveTimeout, then it is killed). `program` is the 7-Zip program's path; empty
// takes the platform's archiver. True only when the program ran to the end and reported success.
bool uncompressFile(const QString &archive, const QString &folder, const QString &program = QString());
// Unpacks the archive into the folder (a fresh one) the platform's way: offline with the archive library, on
// Windows with 7z.exe beside the program. Only regular files inside the folder are written. False, with the
// reason, when the archive cannot be read whole or there is nothing to unpack it with.
bool unpackArchive(const QString &archive, const QString &folder, QString *reason = nullptr);

// Opens the file manager on the file's folder with the file selected.
bool openFolderAndSelect(const QString &path);

} // namespace Tool
