#include "platform/offline/regularfile.h"

#include "util/logcategories.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace offline {

int openRegularFd(const QString &hostPath, int flags)
{
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer, and a device may never
    // answer. O_NOCTTY: a terminal put there must not become ours.
    const int fd = ::open(QFile::encodeName(hostPath).constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        qCWarning(lcPlatform) << "not a file, not read:" << hostPath;
        errno = EINVAL;
        return -1;
    }
    // A regular file never blocks; reads go on as usual.
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

bool openRegularFile(const QString &hostPath, QIODevice::OpenMode mode, QFile *file)
{
    if (hostPath.isEmpty())
        return false;
    const bool write = (mode & QIODevice::WriteOnly) != 0;
    const int fd = openRegularFd(hostPath, write ? O_RDWR | O_CREAT : O_RDONLY);
    if (fd < 0)
        return false;
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace offline
} // namespace platform
