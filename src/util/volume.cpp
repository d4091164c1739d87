/*
 * Climbs from the path to its nearest existing folder, then takes the drive root on Windows, or
 * elsewhere the highest folder that stat still finds on the same device. The no-space message
 * names that place, and isNoSpaceError tells which errno values mean a full volume.
 */
#include "util/volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

QString volumeOf(const QString &hostPath)
{
    QString path = QFileInfo(hostPath).absoluteFilePath();
    // Stops at the root, where a path is its own parent, so a path that exists nowhere ends there.
    while (!QFileInfo::exists(path) && path != QFileInfo(path).path())
        path = QFileInfo(path).path();
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(QFileInfo(path).absoluteDir().rootPath());
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return hostPath;
    // Up the folders while they are on the same device: the last one is where the volume is mounted.
    for (;;) {
        const QString parent = QFileInfo(path).path();
        struct stat up;
        if (parent == path || ::stat(QFile::encodeName(parent).constData(), &up) != 0 || up.st_dev != st.st_dev)
            return path;
        path = parent;
    }
#endif
}

QString noSpaceLeftOn(const QString &hostPath)
{
    return QStringLiteral("no space left on %1").arg(volumeOf(hostPath));
}

bool isNoSpaceError(int error)
{
#ifdef EDQUOT
    // A user's exhausted disk quota counts as full too, where the C library defines EDQUOT.
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC;
}
