#include "platform/offline/hivecommit.h"

#include "util/logcategories.h"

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
namespace {

bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

HiveCommit::HiveCommit(const QString &hostPath) : m_path(hostPath) {}

QString HiveCommit::backupPath(const QString &hivePath)
{
    return hivePath + QStringLiteral(".fixwarden-backup");
}

QString HiveCommit::failure(const char *what, int error) const
{
    const QString text = QStringLiteral("%1 %2: %3")
                             .arg(QLatin1String(what), QFileInfo(m_path).fileName(),
                                  QString::fromLocal8Bit(strerror(error)));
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

bool HiveCommit::install(QString *reason)
{
    const QByteArray target = QFile::encodeName(m_path);
    if (!m_backedUp) {
        const QString backup = backupPath(m_path);
        const QByteArray backupName = QFile::encodeName(backup);
        ::unlink(backupName.constData());
        // A hard link keeps the old file at no cost; where the mount has none, copy it.
        if (::link(target.constData(), backupName.constData()) != 0 && !QFile::copy(m_path, backup)) {
            *reason = failure("cannot keep a backup of", errno ? errno : EIO);
            return false;
        }
        m_backedUp = true;
    }
    const QByteArray old = QFile::encodeName(oldPath());
    ::unlink(old.constData());
    if (::link(target.constData(), old.constData()) != 0) {
        *reason = failure("cannot keep aside", errno);
        return false;
    }
    if (::rename(QFile::encodeName(newPath()).constData(), target.constData()) != 0) {
        *reason = failure("cannot replace", errno);
        ::unlink(old.constData());
        return false;
    }
    m_installed = true;
    return true;
}

bool HiveCommit::finish()
{
    if (!m_installed)
        return false;
    ::unlink(QFile::encodeName(oldPath()).constData());
    syncPath(QFileInfo(m_path).absolutePath(), O_RDONLY | O_DIRECTORY);
    m_installed = false;
    return true;
}

bool HiveCommit::rollBack()
{
    if (!m_installed)
        return false;
    if (::rename(QFile::encodeName(oldPath()).constData(), QFile::encodeName(m_path).constData()) != 0)
        qCWarning(lcPlatform) << "cannot put back" << m_path << "from" << oldPath() << strerror(errno);
    syncPath(QFileInfo(m_path).absolutePath(), O_RDONLY | O_DIRECTORY);
    m_installed = false;
    return true;
}

void HiveCommit::removeNew()
{
    ::unlink(QFile::encodeName(newPath()).constData());
}

} // namespace offline
} // namespace platform
