/*
 * File helpers on target paths: each Windows-style path is mapped through platform::hostPath, and
 * an empty mapping makes the helper do nothing or fail. Files are written whole by writing a
 * ".fixwarden-part" file, syncing it and renaming it into place. An optional journal file names
 * the part first, so removeLeftoverPart can delete it after a crash. Helpers that change the
 * target call platform::files().forget on the path afterwards. Version and PE checks read through
 * QFileSource.
 */
#include "core/tool.h"

#include "core/engine.h"
#include "core/notifier.h"
#include "util/logcategories.h"
#include "util/pereader.h"
#include "util/timing.h"
#include "util/volume.h"
#include "platform/archiverprocess.h"
#include "platform/filesecurity.h"
#include "platform/platform.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif


namespace Tool {

// Part files end with this suffix. removeLeftoverPart deletes only paths that carry it.
const char kPartSuffix[] = ".fixwarden-part";

namespace {

// Flushes what was written to the file to the disk, not only to the system's cache.
bool syncToDisk(QFile &file)
{
    // Moves Qt's buffer to the system first; the sync call then pushes the system's cache to the
    // disk.
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// A rename is durable once its folder is: a no-op where folders cannot be opened (Windows).
void syncFolder(const QString &folder)
{
#ifndef Q_OS_WIN
    // The folder is opened only to sync its entries. Failures are ignored.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder)
#endif
}

// Renames a file, failing (never replacing) where the new name is taken, even by a file that appeared a
// moment ago. Empty on success, else why not.
QString renameNoReplace(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name. MOVEFILE_WRITE_THROUGH
    // returns only once the move is flushed.
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()), MOVEFILE_WRITE_THROUGH))
        return QString();
    return GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS
               ? QStringLiteral("A file is already in its place")
               : QStringLiteral("Cannot put the file in its place (error %1)").arg(GetLastError());
#else
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
#ifdef SYS_renameat2
    constexpr unsigned int kNoReplace = 1;   // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), kNoReplace) == 0)
        return QString();
    // EINVAL or ENOSYS means the flag or the call is unsupported here, so the code falls through
    // to the hard-link way. Any other error is final.
    if (errno == EEXIST)
        return QStringLiteral("A file is already in its place");
    if (errno != EINVAL && errno != ENOSYS)
        return QStringLiteral("Cannot put the file in its place: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    // Where the file system cannot rename without replacing: a hard link fails on a taken name too.
    if (::link(a.constData(), b.constData()) != 0) {
        // On success, the old name is then unlinked, leaving the file under the new name.
        return errno == EEXIST ? QStringLiteral("A file is already in its place")
                               : QStringLiteral("Cannot put the file in its place: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::unlink(a.constData());
    return QString();
#endif
}

// Renames a file over another, replacing it in one step. Empty on success, else why not; *held is set when
// Windows refuses because the file is in use.
QString renameReplacing(const QString &from, const QString &to, bool *held)
{
    *held = false;
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return QString();
    // These errors mean another process holds the file, which lets the caller defer the rename to
    // a restart.
    const DWORD error = GetLastError();
    *held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_USER_MAPPED_FILE
            || error == ERROR_LOCK_VIOLATION;
    return QStringLiteral("Cannot put the file in its place (error %1)").arg(error);
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return QString();
    return QStringLiteral("Cannot put the file in its place: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
#endif
}

// Schedules a rename for the next restart of the running Windows; false where there is none (offline).
bool renameAtRestart(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    // The rename is only recorded, for the next boot. Elsewhere it always returns false.
    return MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)
           != 0;
#else
    Q_UNUSED(from)
    Q_UNUSED(to)
    return false;
#endif
}

} // namespace

// The order is: note the part in the journal, create the part new, write and sync it, rename it
// into place without replacing, sync the folder, drop the journal. Any failure removes both the
// part and the journal. A crash between steps leaves the note pointing at the part. reason must
// not be null.
bool writeNewFileWhole(const QString &hostPath, const QByteArray &bytes, const QString &journal, QString *reason)
{
    const QString part = hostPath + QLatin1String(kPartSuffix);
    // The note is committed before the part exists, so any part that exists has a note.
    if (!journal.isEmpty()) {
        QDir().mkpath(QFileInfo(journal).absolutePath());
        QSaveFile note(journal);
        if (!note.open(QIODevice::WriteOnly) || note.write(QFile::encodeName(part)) < 0 || !note.commit()) {
            *reason = QStringLiteral("Cannot note the file being written: %1").arg(note.errorString());
            return false;
        }
    }
    const auto dropPart = [&] {
        QFile::remove(part);
        if (!journal.isEmpty())
            QFile::remove(journal);
    };
    QFile::remove(part);   // a part of ours that a crash left without its note
    QFile file(part);
    // Cleared so that a stale value is not read as a full disk.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // A full volume is named, so the user knows which disk needs room.
        *reason = isNoSpaceError(errno) ? QStringLiteral("Cannot create the file: %1").arg(noSpaceLeftOn(hostPath))
                                        : QStringLiteral("Cannot create the file: %1").arg(file.errorString());
        dropPart();
        return false;
    }
    errno = 0;
    const bool written = file.write(bytes) == bytes.size() && syncToDisk(file);
    // Captured before close(), which may set errno again.
    const int writeError = errno;
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        *reason = isNoSpaceError(writeError) ? QStringLiteral("Cannot write the file: %1").arg(noSpaceLeftOn(hostPath))
                                             : QStringLiteral("Cannot write the file: %1").arg(file.errorString());
        dropPart();
        return false;
    }
    // If hostPath appeared while the part was being written, this fails rather than overwriting
    // it.
    const QString refused = renameNoReplace(part, hostPath);
    if (!refused.isEmpty()) {
        *reason = refused;
        dropPart();
        return false;
    }
    // Makes the rename itself survive a power loss.
    syncFolder(QFileInfo(hostPath).absolutePath());
    if (!journal.isEmpty())
        QFile::remove(journal);
    return true;
}

// Takes the same steps as writeNewFileWhole, but the rename replaces the existing file and first
// copies that file's access rules onto the part. When Windows refuses because the file is in use
// and a restart rename can be scheduled, it returns true with *deferred set and no reason.
bool writeFileReplacing(const QString &hostPath, const QByteArray &bytes, const QString &journal, QString *reason,
                        bool *deferred)
{
    *deferred = false;
    const QString part = hostPath + QLatin1String(kPartSuffix);
    if (!journal.isEmpty()) {
        QDir().mkpath(QFileInfo(journal).absolutePath());
        QSaveFile note(journal);
        if (!note.open(QIODevice::WriteOnly) || note.write(QFile::encodeName(part)) < 0 || !note.commit()) {
            *reason = QStringLiteral("Cannot note the file being written: %1").arg(note.errorString());
            return false;
        }
    }
    const auto dropJournal = [&] {
        if (!journal.isEmpty())
            QFile::remove(journal);
    };
    const auto dropPart = [&] {
        QFile::remove(part);
        dropJournal();
    };
    QFile::remove(part); // a part of ours that a crash left without its note
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *reason = QStringLiteral("Cannot create the file: %1").arg(file.errorString());
        dropPart();
        return false;
    }
    const bool written = file.write(bytes) == bytes.size() && syncToDisk(file);
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        *reason = QStringLiteral("Cannot write the file: %1").arg(file.errorString());
        dropPart();
        return false;
    }
    // The new file takes the old one's place with the old one's access rules (mode and owner; the DACL on
    // Windows), not the defaults this process creates files with.
    if (QFileInfo::exists(hostPath) && !platform::copyFileSecurity(hostPath, part, reason)) {
        dropPart();
        return false;
    }
    bool held = false;
    const QString refused = renameReplacing(part, hostPath, &held);
    if (!refused.isEmpty()) {
        // The journal goes but the part stays: the scheduled rename needs it at boot.
        if (held && renameAtRestart(part, hostPath)) {
            // The part must outlive this run: the restart puts it in place, not a cleanup at the next start.
            dropJournal();
            *deferred = true;
            return true;
        }
        *reason = refused;
        dropPart();
        return false;
    }
    syncFolder(QFileInfo(hostPath).absolutePath());
    dropJournal();
    return true;
}

// A missing or unreadable journal means nothing is done. Otherwise the journal is removed in every
// case, and the named part only when it ends in kPartSuffix and is a regular file.
void removeLeftoverPart(const QString &journal)
{
    QFile note(journal);
    if (!note.open(QIODevice::ReadOnly))
        return;
    const QString part = QFile::decodeName(note.readAll());
    note.close();
    if (part.endsWith(QLatin1String(kPartSuffix)) && QFileInfo(part).isFile()) {
        if (QFile::remove(part))
            qCWarning(lcWorkers) << "removed what an interrupted restore left:" << part;
        else
            qCWarning(lcWorkers) << "cannot remove what an interrupted restore left:" << part;
    }
    QFile::remove(journal);
}

namespace {

// The PE reader's view of a file opened through Qt (any path the platform can name).
class QFileSource final : public pe::Source {
public:
    // m_file is declared before m_open, so it is built before openRegularFile is given it.
    explicit QFileSource(const QString &hostPath)
        : m_file(hostPath), m_open(platform::files().openRegularFile(hostPath, QIODevice::ReadOnly, &m_file))
    {
    }
    bool isOpen() const { return m_open; }
    bool read(std::uint64_t offset, void *dst, std::size_t n) override
    {
        // Tested as n > size - offset so that offset + n cannot overflow. With size 100, offset 90
        // and n 20, the read is refused.
        if (!m_open || offset > std::uint64_t(m_file.size()) || n > std::uint64_t(m_file.size()) - offset)
            return false;
        if (!m_file.seek(qint64(offset)))
            return false;
        return m_file.read(static_cast<char *>(dst), qint64(n)) == qint64(n);
    }

private:
    QFile m_file;
    bool m_open;
};

void showCreateFailure(const QString &path)
{
    Notifier::warn(QStringLiteral("Dedazada"), QStringLiteral("create directory %1 failed").arg(path));
}

QString toBackslashes(QString path) { return path.replace(QLatin1Char('/'), QLatin1Char('\\')); }

// What Windows calls a read-only entry: a missing owner write bit. The access() test behind
// QFileInfo::isWritable cannot tell, as an administrator (root) may write anything.
bool isReadableAndWritable(const QFileInfo &info)
{
    return info.isReadable() && (info.permissions() & QFileDevice::WriteOwner);
}

// Works depth first. Links are left out of the listing, so they are neither followed nor removed.
// Each file is made owner-writable before removal. Each folder is removed after its contents, and
// every failure is ignored.
void removeTree(const QString &hostFolder)
{
    QDir dir(hostFolder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllDirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                          QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            removeTree(entry.absoluteFilePath());
            continue;
        }
        QFile::setPermissions(entry.absoluteFilePath(), entry.permissions() | QFileDevice::WriteOwner);
        qCDebug(lcPlatform) << "remove file  : " << entry.absoluteFilePath();
        QFile::remove(entry.absoluteFilePath());
    }
    QDir().rmdir(hostFolder);
    qCDebug(lcPlatform) << "remove empty dir : " << hostFolder;
}

} // namespace

bool isFileExist(const QString &path)
{
    return pathState(path) == platform::PathState::Present;
}

// On a 64-bit edition, a path containing "\system32\" (any case) is checked with redirection
// turned off and turned back on before returning. "C:\Windows\System32\x.dll" matches; a path
// ending at "System32" without the backslash does not.
platform::PathState pathState(const QString &path)
{
    platform::Backend &backend = platform::current();
    if (engineEdition().is64Bit && path.contains(QLatin1String("\\system32\\"), Qt::CaseInsensitive)) {
        void *token = backend.redirection().disable();
        const platform::PathState state = backend.files().state(path);
        backend.redirection().revert(token);
        return state;
    }
    return backend.files().state(path);
}

void removeFile(const QString &path)
{
    // An unmappable path removes nothing and is not forgotten.
    const QString host = platform::hostPath(path);
    if (host.isEmpty())
        return;
    QFile::remove(host);
    platform::files().forget(path);
}

void makeDir(const QString &path)
{
    const QString host = platform::hostPath(path);
    // An existing folder is left alone. mkdir makes a single level, so a missing parent fails and
    // is reported through Notifier.
    if (!host.isEmpty() && QDir(host).exists())
        return;
    if (host.isEmpty() || !QDir().mkdir(host)) {
        showCreateFailure(path);
        return;
    }
    platform::files().forget(path);
}

// "C:\a\b\f.txt" with lastIsFile makes "C:\", "C:\a\" and "C:\a\b\" in turn; existing ones are
// skipped by makeDir. Without lastIsFile the full path is made as well.
void makePath(const QString &path, bool lastIsFile)
{
    int from = 0;
    int slash = -1;
    while ((slash = path.indexOf(QLatin1Char('\\'), from)) >= 0) {
        makeDir(path.left(slash + 1));
        from = slash + 1;
    }
    if (!lastIsFile)
        makeDir(path);
}

// Folders are gathered breadth first. An entry that is not readable and owner-writable is skipped
// and never walked. A link is removed as itself. Folders are then removed last-found first, so the
// deepest go before their parents, and a folder that still holds skipped entries stays.
void removeDir(const QString &path)
{
    if (!isFileExist(path))
        return;
    const QString host = platform::hostPath(path);
    if (host.isEmpty())
        return;
    QStringList folders{host};
    for (int i = 0; i < folders.size(); ++i) {
        QDir dir(folders.at(i));
        const QFileInfoList entries = dir.entryInfoList(
            QDir::AllDirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // A link is removed as itself and never walked: a link in an unpacked archive must not lead the
            // removal into a folder outside the tree.
            if (!entry.isSymLink() && !isReadableAndWritable(entry))
                continue;
            if (entry.isDir() && !entry.isSymLink()) {
                folders.append(entry.absoluteFilePath());
            } else if (!dir.remove(entry.fileName())) {
                qCDebug(lcPlatform) << QStringLiteral("remove file %1 failed!").arg(entry.fileName());
            }
        }
    }
    for (int i = folders.size() - 1; i >= 0; --i) {
        if (!QDir().rmdir(folders.at(i)))
            qCDebug(lcPlatform) << QStringLiteral("remove dir %1 failed!").arg(folders.at(i));
    }
    platform::files().forget(path);
}

void removeFilesinDir(const QString &path)
{
    const QString host = platform::hostPath(path);
    if (host.isEmpty())
        return;
    removeTree(host);
    platform::files().forget(path);
}

// "a/b/c.txt" gives "c.txt". With no separator at all, the result is empty.
QString getFileName(const QString &path)
{
    const QString p = toBackslashes(path);
    const int slash = p.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? QString() : p.mid(slash + 1);
}

// "a\b\c.tar.gz" gives "c.tar". Only the last dot is cut.
QString getBaseName(const QString &path)
{
    const QString p = toBackslashes(path);
    const QString name = p.mid(p.lastIndexOf(QLatin1Char('\\')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// The last dot is searched for in the whole path: "x\y.dll" gives "dll". With no dot, the path
// comes back unchanged.
QString getSuffix(const QString &path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path : path.mid(dot + 1);
}

// Rounded down, so a file under 1024 bytes gives 0, the same as an unmappable or unopenable path.
int getFileSizeKB(const QString &path)
{
    const QString host = platform::hostPath(path);
    if (host.isEmpty())
        return 0;
    QFile file(host);
    if (!platform::files().openRegularFile(host, QIODevice::ReadOnly, &file))
        return 0;
    return int(file.size() / 1024);
}

bool isPe32(const QString &path)
{
    const QString host = platform::hostPath(path);
    if (host.isEmpty())
        return false;
    QFileSource source(host);
    return source.isOpen() && pe::isPe32(source);
}

// An empty result can mean the file could not be opened or has no version resource; only the debug
// log tells the two apart.
QString getFileVersion(const QString &path)
{
    const QString host = platform::hostPath(path);
    if (host.isEmpty())
        return QString();
    QFileSource source(host);
    if (!source.isOpen()) {
        qCDebug(lcPlatform) << "cannot open" << path << "for its version";
        return QString();
    }
    const std::string text = pe::fileVersionText(source);
    if (text.empty())
        qCDebug(lcPlatform) << "no version resource in" << path;
    return QString::fromStdString(text);
}

// An empty program means the shell's own archiver is used. If any path cannot be mapped, the
// archiver is not run and false is returned. After a run, successful or not, the folder is
// forgotten.
bool uncompressFile(const QString &archive, const QString &folder, const QString &program)
{
    qCDebug(lcPlatform) << "uncompressFile begin";
    bool ok = false;
    const QString archiveHost = platform::hostPath(archive);
    const QString folderHost = platform::hostPath(folder);
    const QString programHost = program.isEmpty() ? platform::current().shell().archiverProgram()
                                                  : platform::hostPath(program);
    if (programHost.isEmpty() || archiveHost.isEmpty() || folderHost.isEmpty()) {
        qCDebug(lcPlatform) << "uncompressFile: no archiver program or an unknown path" << archive << folder << program;
    } else {
        QString reason;
        ok = platform::runArchiver(platform::current().shell(), programHost, archiveHost, folderHost,
                                   Timing::ms(Timing::ArchiveTimeout), &reason);
        if (!ok)
            qCDebug(lcPlatform) << "uncompressFile:" << reason;
        platform::files().forget(folder);
    }
    qCDebug(lcPlatform) << "uncompressFile end" << ok;
    return ok;
}

// reason may be null. The folder is forgotten whatever the unpack returned.
bool unpackArchive(const QString &archive, const QString &folder, QString *reason)
{
    const QString archiveHost = platform::hostPath(archive);
    const QString folderHost = platform::hostPath(folder);
    if (archiveHost.isEmpty() || folderHost.isEmpty()) {
        if (reason)
            *reason = QStringLiteral("unknown path %1 or %2").arg(archive, folder);
        return false;
    }
    const bool ok = platform::current().shell().unpackArchive(archiveHost, folderHost, reason);
    platform::files().forget(folder);
    return ok;
}

// False when the path has no host mapping; otherwise the shell's answer.
bool openFolderAndSelect(const QString &path)
{
    const QString host = platform::hostPath(path);
    if (host.isEmpty())
        return false;
    return platform::current().shell().openFolderAndSelect(host);
}

} // namespace Tool
