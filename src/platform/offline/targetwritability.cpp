/*
 * Decides, from reads alone, whether a mounted installation may be written. targetWriteRefusal
 * asks holdsResumeImage first and readOnlyFolder second, and returns the first refusal text it
 * gets, or empty. holdsResumeImage opens hiberfil.sys through openRegularFile, so a pipe or device
 * in its place is skipped instead of waited on.
 */
#include "platform/offline/targetwritability.h"

#include "platform/offline/regularfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {
namespace offline {

QString hibernatedRefusal()
{
    return QStringLiteral("Windows on this disk was shut down with Fast Startup or is hibernated. Writing now would "
                          "be lost or damage it when it resumes. Start it, then shut down with Shift held (or run "
                          "`shutdown /s /t 0`), and try again.");
}

bool holdsResumeImage(const QString &targetRoot)
{
    if (targetRoot.isEmpty())
        return false;
    // Hidden and System are included because Windows marks hiberfil.sys so. A case-sensitive mount
    // may hold several spellings, and each one is checked.
    const QStringList names = QDir(targetRoot)
                                  .entryList(QStringList{QStringLiteral("hiberfil.sys")},
                                             QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // The name filter ignores case; only the file Windows would call hiberfil.sys counts.
        if (name.compare(QLatin1String("hiberfil.sys"), Qt::CaseInsensitive) != 0)
            continue;
        QFile file;
        if (!openRegularFile(QDir(targetRoot).filePath(name), QIODevice::ReadOnly, &file))
            continue;
        // Lowering makes "HIBR" and "hibr" alike. A file shorter than four bytes gives fewer bytes
        // and never matches.
        const QByteArray signature = file.read(4).toLower();
        if (signature == "hibr" || signature == "wake")
            return true;
    }
    return false;
}

QString readOnlyFolder(const QStringList &hostFolders)
{
    for (const QString &folder : hostFolders) {
        if (folder.isEmpty())
            continue;
        const QByteArray path = QFile::encodeName(folder);
        struct statvfs volume;
        // A statvfs that fails does not count as read-only; the access check below still runs.
        if (::statvfs(path.constData(), &volume) == 0 && (volume.f_flag & ST_RDONLY))
            return folder;
        // A FUSE file system may refuse writes without saying so in its mount flags.
        if (::access(path.constData(), W_OK) != 0 && errno == EROFS)
            return folder;
    }
    return QString();
}

QString targetWriteRefusal(const QString &targetRoot, const QStringList &hostFolders)
{
    if (holdsResumeImage(targetRoot))
        return hibernatedRefusal();
    // The root comes first in the list, so a read-only root is the folder named in the text.
    const QString readOnly = readOnlyFolder(QStringList{targetRoot} + hostFolders);
    if (!readOnly.isEmpty())
        return QStringLiteral("The Windows installation is mounted read-only (%1): it can be scanned, but nothing can "
                              "be repaired. Mount it read-write to repair it.")
            .arg(readOnly);
    return QString();
}

} // namespace offline
} // namespace platform
