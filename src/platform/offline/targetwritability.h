#pragma once
// Whether a mounted installation may be written at all, told without writing anything to it: a volume the
// kernel or FUSE mounted read-only, or a Windows that was hibernated or shut down with Fast Startup (its
// hiberfil.sys still holds a resume image, and whatever is written now is lost or damages the disk when
// it resumes). Owned by the offline backend's registry; free functions, safe on any thread.

#include <QString>
#include <QStringList>

namespace platform {
namespace offline {

// What the user is told for a hibernated or Fast Startup target.
QString hibernatedRefusal();

// True when hiberfil.sys at the target's root (any case of its name) is a regular file whose first four
// bytes are a resume image's signature ("hibr", "wake", in either case).
bool holdsResumeImage(const QString &targetRoot);

// The host folder among these that lies on a read-only mount (statvfs, or EROFS from access(W_OK)); empty
// when none does. Nothing is created or written to find out.
QString readOnlyFolder(const QStringList &hostFolders);

// Why nothing may be written to the target whose C:\ is targetRoot, with folders (the hive folders, the
// profile) checked as well: the hibernation first, since ntfs-3g mounts such a volume read-only and that
// is the reason the user must act on; then a read-only mount. Empty when writes may go through.
QString targetWriteRefusal(const QString &targetRoot, const QStringList &hostFolders);

} // namespace offline
} // namespace platform
