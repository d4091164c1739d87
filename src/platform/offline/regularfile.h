#pragma once
// Opening files the program does not own (system files, hives, lists) so that a pipe, socket, device or
// folder put where a file is expected is refused at once as "not a file" instead of holding the open or
// the read for ever.

#include <QIODevice>
#include <QString>

class QFile;

namespace platform {
namespace offline {

// A descriptor of the regular file at hostPath, opened with flags (O_RDONLY, or O_RDWR | O_CREAT), close-
// on-exec and blocking once it is known to be a regular file; -1 otherwise, with errno set (EINVAL for
// something that is not a regular file).
int openRegularFd(const QString &hostPath, int flags);

// The same for a QFile, which then owns the descriptor. ReadOnly, or ReadWrite (creating the file); Text
// and the other flags are passed on.
bool openRegularFile(const QString &hostPath, QIODevice::OpenMode mode, QFile *file);

} // namespace offline
} // namespace platform
