/*
 * Picks the folder for per-machine data. A non-empty FIXWARDEN_DATA_DIR wins on every platform;
 * otherwise each platform has its own default. The form without arguments picks the root or
 * non-root path itself.
 */
#include "platform/machinefolders.h"

#include <QDir>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace platform {

QString machineDataFolder()
{
#ifdef Q_OS_WIN
    return machineDataFolder(true);
#else
    // The effective user id decides, so a set-user-id run counts as root.
    return machineDataFolder(::geteuid() == 0);
#endif
}

QString machineDataFolder(bool asRoot)
{
    // Every path built here except the fixed root one ends up with '/' separators and no redundant
    // separators or '.' parts.
    const auto clean = [](const QString &path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); };
    const QString configured = qEnvironmentVariable("FIXWARDEN_DATA_DIR");
    if (!configured.isEmpty())
        return clean(QDir(configured).absolutePath());
#ifdef Q_OS_WIN
    QString programData = qEnvironmentVariable("ProgramData");
    if (programData.isEmpty())
        programData = QStringLiteral("C:/ProgramData");
    return clean(programData + QStringLiteral("/FixWarden"));
#else
    if (asRoot)
        return QStringLiteral("/var/lib/fixwarden");
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative value.
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return clean(state + QStringLiteral("/fixwarden"));
    return clean(QDir::homePath() + QStringLiteral("/.local/state/fixwarden"));
#endif
}

} // namespace platform
