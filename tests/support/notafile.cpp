/*
 * Makes FIFOs, Unix sockets and folders at given paths, and runs a call on a thread of its own
 * with a deadline. A FIFO made by make can block an open or read for good. When the deadline
 * passes, returns opens each listed FIFO for writing, which releases the waiting call so its
 * thread can be joined.
 */
#include "support/notafile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <QTest>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace NotAFile {

QStringList kinds()
{
    return {QStringLiteral("fifo"), QStringLiteral("socket"), QStringLiteral("folder")};
}

bool make(const QString &kind, const QString &hostPath)
{
    // The parent folder is made first, so that mkfifo, mkpath or bind has somewhere to put the
    // node.
    QDir().mkpath(QFileInfo(hostPath).path());
    QFile::remove(hostPath);
    const QByteArray path = QFile::encodeName(hostPath);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(path.constData(), 0644) == 0;
    if (kind == QLatin1String("folder"))
        return QDir().mkpath(hostPath);
    if (kind == QLatin1String("socket")) {
        sockaddr_un address{};
        // The zeroed address supplies the terminating NUL, so a path as long as sun_path or longer
        // cannot be bound.
        if (size_t(path.size()) >= sizeof address.sun_path)
            return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The socket's node stays in the file system after the socket is closed.
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return bound;
    }
    return false;
}

bool returns(const std::function<void()> &call, const QStringList &fifos, int timeoutMs)
{
    std::atomic<bool> done{false};
    QThread *thread = QThread::create([&] {
        call();
        done.store(true);
    });
    thread->start();
    // qWaitFor keeps the event loop turning while it polls the flag that the thread sets once call
    // has returned.
    const bool inTime = QTest::qWaitFor([&] { return done.load(); }, timeoutMs);
    if (!inTime) {
        for (const QString &fifo : fifos) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }
    thread->wait();
    delete thread;
    return inTime;
}

} // namespace NotAFile
