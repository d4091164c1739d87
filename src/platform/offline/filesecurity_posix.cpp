#include "platform/filesecurity.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool copyFileSecurity(const QString &fromHost, const QString &toHost, QString *reason)
{
    const QByteArray from = QFile::encodeName(fromHost);
    const QByteArray to = QFile::encodeName(toHost);
    struct stat original {};
    if (::stat(from.constData(), &original) != 0) {
        *reason = QStringLiteral("Cannot read the permissions of %1: %2")
                      .arg(fromHost, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Owner first: chown clears the set-id bits, which the mode then gives back. Only root may give a file
    // away; anyone else writes files that are their own, as the original most likely is.
    if (::geteuid() == 0 && ::chown(to.constData(), original.st_uid, original.st_gid) != 0) {
        *reason = QStringLiteral("Cannot give %1 the owner of the file it replaces: %2")
                      .arg(toHost, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::chmod(to.constData(), original.st_mode & 07777) != 0) {
        *reason = QStringLiteral("Cannot give %1 the permissions of the file it replaces: %2")
                      .arg(toHost, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace platform
