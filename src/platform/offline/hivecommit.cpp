#include "platform/offline/hivecommit.h"

#include "platform/offline/hiveidentity.h"
#include "util/logcategories.h"
#include "util/volume.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace offline {

bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

namespace {

HiveCommit::LinkFunction g_link = ::link;
std::function<void(const char *)> g_crashPoint;

void syncFolderOf(const QString &path)
{
    syncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
}

// The volume cannot make hard links (FAT, some network shares): the file is renamed instead.
bool noHardLinks(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EXDEV || error == EMLINK
           || error == ENOSYS;
}

bool exists(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// A backup worth keeping: a whole hive, not what an interrupted copy left.
bool wholeHive(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const HiveHeader header = HiveHeader::parse(file.read(HiveHeader::kSize));
    return header.isHive && header.holdsAll(file.size());
}

} // namespace

HiveCommit::HiveCommit(const QString &hostPath) : m_path(hostPath) {}

QString HiveCommit::backupPath(const QString &hivePath)
{
    return hivePath + QStringLiteral(".fixwarden-backup");
}

void HiveCommit::setLinkForTests(LinkFunction link)
{
    g_link = link ? link : ::link;
}

void HiveCommit::setCrashPointForTests(std::function<void(const char *)> hook)
{
    g_crashPoint = std::move(hook);
}

void HiveCommit::crashPoint(const char *point)
{
    if (g_crashPoint)
        g_crashPoint(point);
}

QString HiveCommit::failure(const char *what, int error) const
{
    // A full volume is named, so the user knows which disk needs room.
    const QString text = QStringLiteral("%1 %2: %3")
                             .arg(QLatin1String(what), QFileInfo(m_path).fileName(),
                                  isNoSpaceError(error) ? noSpaceLeftOn(m_path)
                                                        : QString::fromLocal8Bit(strerror(error)));
    qCWarning(lcPlatform).noquote() << text << '(' << m_path << ')';
    return text;
}

bool HiveCommit::writeNew(const std::function<bool(const QString &newPath)> &write, QString *reason)
{
    errno = 0;
    if (!write(newPath()) || !syncPath(newPath(), O_RDONLY)) {
        *reason = failure("cannot write", errno ? errno : EIO);
        removeNew();
        return false;
    }
    const QByteArray target = QFile::encodeName(m_path);
    struct stat st;
    if (::stat(target.constData(), &st) == 0)
        ::chmod(QFile::encodeName(newPath()).constData(), st.st_mode & 07777);
    return true;
}

bool HiveCommit::keepBackup(QString *reason)
{
    // The backup is the hive as it was before the first change this program ever made to it: a later
    // run keeps it. Only one an interrupted copy left unfinished is made again.
    const QString backup = backupPath(m_path);
    if (m_backedUp || wholeHive(backup)) {
        m_backedUp = true;
        return true;
    }
    // Made under a passing name and renamed, so that the backup's name never holds half a file.
    const QString part = backup + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(part);
    ::unlink(partName.constData());
    // A hard link keeps the old file at no cost (the install gives the hive a new file, so the link keeps
    // the old one unchanged); where the volume has none, copy it.
    errno = 0;
    bool made = g_link(QFile::encodeName(m_path).constData(), partName.constData()) == 0;
    if (!made) {
        made = QFile::copy(m_path, part) && syncPath(part, O_RDONLY);
        if (!made)
            ::unlink(partName.constData());
    }
    if (!made || ::rename(partName.constData(), QFile::encodeName(backup).constData()) != 0) {
        const int error = errno ? errno : EIO;
        ::unlink(partName.constData());
        *reason = failure("cannot keep a backup of", error);
        return false;
    }
    m_backedUp = true;
    return true;
}

bool HiveCommit::install(QString *reason)
{
    const QByteArray target = QFile::encodeName(m_path);
    const QByteArray fresh = QFile::encodeName(newPath());
    const QByteArray old = QFile::encodeName(oldPath(m_path));
    if (!keepBackup(reason))
        return false;
    ::unlink(old.constData());
    errno = 0;
    if (g_link(target.constData(), old.constData()) == 0) {
        if (::rename(fresh.constData(), target.constData()) != 0) {
            *reason = failure("cannot replace", errno);
            ::unlink(old.constData());
            return false;
        }
    } else if (noHardLinks(errno)) {
        // No hard links here: the old file is renamed aside, then the new one takes its name.
        if (!exists(fresh)) {
            *reason = failure("cannot replace", ENOENT);
            return false;
        }
        if (::rename(target.constData(), old.constData()) != 0) {
            *reason = failure("cannot keep aside", errno);
            return false;
        }
        crashPoint("keptAside");
        if (::rename(fresh.constData(), target.constData()) != 0) {
            *reason = failure("cannot replace", errno);
            if (::rename(old.constData(), target.constData()) != 0)
                qCWarning(lcPlatform) << "cannot put back" << m_path << "from" << oldPath(m_path) << strerror(errno);
            return false;
        }
    } else {
        *reason = failure("cannot keep aside", errno);
        return false;
    }
    m_installed = true;
    return true;
}

bool HiveCommit::finish()
{
    if (!m_installed)
        return false;
    ::unlink(QFile::encodeName(oldPath(m_path)).constData());
    syncFolderOf(m_path);
    m_installed = false;
    return true;
}

bool HiveCommit::rollBack(bool *putBack)
{
    if (putBack)
        *putBack = true;
    if (!m_installed)
        return false;
    if (::rename(QFile::encodeName(oldPath(m_path)).constData(), QFile::encodeName(m_path).constData()) != 0) {
        qCWarning(lcPlatform) << "cannot put back" << m_path << "from" << oldPath(m_path) << strerror(errno);
        if (putBack)
            *putBack = false;
    } else {
    }
    syncFolderOf(m_path);
    m_installed = false;
    return true;
}

void HiveCommit::removeNew()
{
    ::unlink(QFile::encodeName(newPath()).constData());
}

void HiveCommit::removeLeftovers(const QString &hivePath)
{
    if (hivePath.isEmpty())
        return;
    const QByteArray target = QFile::encodeName(hivePath);
    const QByteArray old = QFile::encodeName(oldPath(hivePath));
    bool changed = false;
    for (const QString &gone : {newPath(hivePath), backupPath(hivePath) + QStringLiteral(".part")}) {
        if (::unlink(QFile::encodeName(gone).constData()) == 0)
            changed = true;
    }
    if (exists(old)) {
        // Without a record, a file kept aside is only left when the commit went through (or never began
        // to replace): the hive's own file is the one to keep, unless it is gone.
        if (exists(target)) {
            ::unlink(old.constData());
        } else if (::rename(old.constData(), target.constData()) != 0) {
            qCWarning(lcPlatform) << "cannot put back" << hivePath << "from" << oldPath(hivePath) << strerror(errno);
        } else {
            qCWarning(lcPlatform) << "put back" << hivePath << "after an interrupted registry write";
        }
        changed = true;
    }
    if (changed)
        syncFolderOf(hivePath);
}

} // namespace offline
} // namespace platform
