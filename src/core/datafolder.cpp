/*
 * Sets out where the program's files live and moves what older versions left beside the program
 * into the per-machine data folder. moveFromProgramFolder walks legacyNames(), skips links and
 * hands each entry to moveEntry. moveEntry renames when the target name is free, merges one folder
 * into another entry by entry, or copies then deletes across file systems. The returned list and
 * the log line name only what actually moved.
 */
#include "core/datafolder.h"

#include "platform/machinefolders.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DataFolder {

namespace {

// Turns native separators into '/' and drops "." parts, ".." parts and doubled slashes, so joins
// and comparisons see one spelling; "C:\\a\\.\\b\\" becomes "C:/a/b".
QString clean(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// Moves source to target; a folder onto an existing folder entry by entry. Appends what moved to *moved
// (relative names) and returns false when anything stayed behind.
bool moveEntry(const QString &source, const QString &target, const QString &name, QStringList *moved)
{
    const QFileInfo info(source);
    // A rename is tried only when the target name is free, so an existing entry is never replaced.
    if (!QFileInfo::exists(target) && QFile::rename(source, target)) {
        moved->append(name);
        return true;
    }
    if (info.isDir() && QFileInfo(target).isDir()) {
        bool all = true;
        const QStringList entries = QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                           | QDir::NoDotAndDotDot);
        // The recursive call comes before "&& all", so every entry is still tried after an earlier
        // one failed.
        for (const QString &entry : entries)
            all = moveEntry(source + QLatin1Char('/') + entry, target + QLatin1Char('/') + entry,
                            name + QLatin1Char('/') + entry, moved)
                  && all;
        // The source folder is removed only once every entry has left it.
        if (all)
            QDir().rmdir(source);
        return all;
    }
    // The copy fallback is only for a file whose rename failed while the target name stays free.
    if (!QFileInfo::exists(target) && !info.isDir()) {
        // Another file system: copy, then remove the original only once the copy is whole.
        if (QFile::copy(source, target) && QFile::remove(source)) {
            moved->append(name);
            return true;
        }
        // Reached when the copy or the removal of the source failed; deleting the target leaves
        // the original as the one copy.
        QFile::remove(target);
    }
    qCWarning(lcPlatform).noquote() << "cannot move" << QDir::toNativeSeparators(source) << "to"
                                    << QDir::toNativeSeparators(target)
                                    << (QFileInfo::exists(target) ? "- that name is taken; it stays where it is"
                                                                  : "- it stays where it is");
    return false;
}

} // namespace

QString locate()
{
    return platform::machineDataFolder();
}

QString shippedFolder(const QString &programFolder)
{
    const QString program = clean(programFolder);
    // An installed build finds its files beside bin, e.g. program folder /usr/bin gives
    // /usr/share/fixwarden.
    if (QFileInfo::exists(program + QStringLiteral("/dedazada.db")))
        return program;
    const QString installed = clean(program + QStringLiteral("/../share/fixwarden"));
    if (QFileInfo::exists(installed + QStringLiteral("/dedazada.db")))
        return installed;
    return program;
}

QStringList legacyNames()
{
    return {QStringLiteral("option.ini"), QStringLiteral("RegBackup"),    QStringLiteral("FileRepair"),
            QStringLiteral("SysScan"),    QStringLiteral("dumpFile.txt"), QStringLiteral("dumpReg.txt"),
            QStringLiteral("os.dll")};
}

QStringList moveFromProgramFolder(const QString &programFolder, const QString &dataFolder)
{
    QStringList moved;
    const QString from = clean(QDir(programFolder).absolutePath());
    const QString to = clean(QDir(dataFolder).absolutePath());
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity names = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity names = Qt::CaseSensitive;
#endif
    // With the same folder, or a data folder that is not a directory, nothing moves and the empty
    // list is returned.
    if (from.compare(to, names) == 0 || !QFileInfo(to).isDir())
        return moved;
    for (const QString &name : legacyNames()) {
        const QString source = from + QLatin1Char('/') + name;
        const QFileInfo info(source);
        // A dangling link fails exists() but passes isSymLink(), so it reaches the link warning
        // instead of being skipped silently.
        if (!info.exists() && !info.isSymLink())
            continue;
        // A link was never written by the program: it is not followed, nor moved.
        if (info.isSymLink()) {
            qCWarning(lcPlatform).noquote() << QDir::toNativeSeparators(source) << "is a link; it is not moved";
            continue;
        }
        moveEntry(source, to + QLatin1Char('/') + name, name, &moved);
    }
    if (!moved.isEmpty())
        qCInfo(lcPlatform).noquote() << "moved what an earlier version kept beside the program from"
                                     << QDir::toNativeSeparators(from) << "to the data folder"
                                     << QDir::toNativeSeparators(to) << ':' << moved.join(QStringLiteral(", "));
    return moved;
}

} // namespace DataFolder
