#include "platform/filetrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool trustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// A group may write what it owns when it is root's or the running account's own group.
bool trustedGroup(gid_t group)
{
    return group == 0 || group == ::getegid();
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString writableByOthers(const QString &hostPath, TrustScope scope)
{
    const QByteArray name = QFile::encodeName(hostPath);
    struct stat link;
    if (::lstat(name.constData(), &link) != 0)
        return QStringLiteral("%1 cannot be checked: %2").arg(hostPath, errnoText());
    // A link's own owner decides where it points; what it points at is judged as well.
    if (S_ISLNK(link.st_mode) && !trustedOwner(link.st_uid))
        return QStringLiteral("%1 is a link owned by user %2").arg(hostPath).arg(link.st_uid);
    struct stat entry;
    if (::stat(name.constData(), &entry) != 0)
        return QStringLiteral("%1 cannot be checked: %2").arg(hostPath, errnoText());
    if (!trustedOwner(entry.st_uid))
        return QStringLiteral("%1 is owned by user %2, not by root").arg(hostPath).arg(entry.st_uid);
    // In a sticky folder only the owner of an entry may rename or remove it.
    if (scope == TrustScope::FolderAbove && S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX))
        return QString();
    if (entry.st_mode & S_IWOTH)
        return QStringLiteral("%1 is writable by every user").arg(hostPath);
    if ((entry.st_mode & S_IWGRP) && !trustedGroup(entry.st_gid))
        return QStringLiteral("%1 is writable by the users of group %2").arg(hostPath).arg(entry.st_gid);
    return QString();
}

bool makePrivateFolder(const QString &hostPath, QString *reason)
{
    if (QFileInfo::exists(hostPath)) {
        if (QFileInfo(hostPath).isDir())
            return true;
        *reason = QStringLiteral("%1 exists and is not a folder").arg(hostPath);
        return false;
    }
    const QString parent = QFileInfo(hostPath).absolutePath();
    if (parent != hostPath && !makePrivateFolder(parent, reason))
        return false;
    if (::mkdir(QFile::encodeName(hostPath).constData(), 0700) != 0 && errno != EEXIST) {
        *reason = QStringLiteral("cannot create %1: %2").arg(hostPath, errnoText());
        return false;
    }
    return true;
}

} // namespace platform
