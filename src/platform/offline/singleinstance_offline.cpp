// Single instance away from Windows. The marker is an exclusive lock on a file: the kernel drops it when
// the holder ends, however it ends, so a copy that crashed never locks the next start out (a System V
// shared-memory segment would outlive it). The show event is a local socket the running copy listens on.
// Both live in the user's private runtime folder (mode 0700), so no other account can hold the marker,
// squat the socket or send requests.
//
// The marker is per user, but the thing to protect is the mounted Windows: a copy run as root and one run
// as a user must not clean the same installation at once. So the holder also takes an exclusive lock on the
// target's root folder itself. The lock belongs to the folder, not to a name: the same installation reached
// through another path, a link or a bind mount is the same folder and the same lock, whoever asks.

#include "platform/singleinstance.h"

#include "util/logcategories.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kConnectTimeoutMs = 1000;
const QByteArray kShowRequest("show\n");

QString runtimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

QString markerPath() { return runtimeFolder() + QStringLiteral("/fixwarden-85524.lock"); }
QString showSocketPath() { return runtimeFolder() + QStringLiteral("/fixwarden-show"); }

// Takes an exclusive lock on fd. 1: taken, 0: another holds it, -1: locking is not possible here.
int lockExclusive(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 1;
    return errno == EWOULDBLOCK ? 0 : -1;
}

// The target's root folder, locked for the life of the copy; -1 when there is no target or it cannot be
// opened (the target is then not reachable for this copy either).
int lockTarget(bool *heldByAnother)
{
    *heldByAnother = false;
    const QString target = qEnvironmentVariable("FIXWARDEN_TARGET");
    if (target.isEmpty())
        return -1;
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int taken = lockExclusive(fd);
    if (taken == 1)
        return fd;
    ::close(fd);
    if (taken == 0)
        *heldByAnother = true;
    else
        qCWarning(lcPlatform) << "the target folder cannot be locked, going on:" << target;
    return -1;
}

} // namespace

struct SingleInstance::Private {
    int fd = -1;
    int targetFd = -1;
    bool targetHeld = false;
};

SingleInstance::SingleInstance() : d(new Private) {}

SingleInstance::~SingleInstance()
{
    if (d->targetFd >= 0)
        ::close(d->targetFd);
    if (d->fd >= 0)
        ::close(d->fd);   // releases the lock
}

bool SingleInstance::notifyRunningCopy()
{
    QLocalSocket socket;
    socket.connectToServer(showSocketPath());
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;   // nobody listening: no copy running, or one that ended without cleaning up
    socket.write(kShowRequest);
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::targetHeldByAnother() const
{
    return d->targetHeld;
}

bool SingleInstance::claim()
{
    if (d->fd >= 0 || d->targetFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(markerPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        qCWarning(lcPlatform) << "instance marker cannot be created, going on:" << markerPath() << std::strerror(error);
        return true;
    }
    const int taken = lockExclusive(fd);
    if (taken == 0) {
        ::close(fd);
        return false;
    }
    if (taken < 0) {
        const int error = errno;
        qCWarning(lcPlatform) << "instance marker cannot be locked, going on:" << markerPath() << std::strerror(error);
        ::close(fd);
    } else {
        d->fd = fd;
    }
    bool heldByAnother = false;
    d->targetFd = lockTarget(&heldByAnother);
    d->targetHeld = heldByAnother;
    if (heldByAnother) {
        qCWarning(lcPlatform) << "another copy is repairing" << qEnvironmentVariable("FIXWARDEN_TARGET");
        if (d->fd >= 0)
            ::close(d->fd);
        d->fd = -1;
        return false;
    }
    return true;
}

bool SingleInstance::claimTarget()
{
    if (d->targetFd >= 0)
        return true;
    bool heldByAnother = false;
    d->targetFd = lockTarget(&heldByAnother);
    if (heldByAnother)
        qCWarning(lcPlatform) << "another copy is repairing" << qEnvironmentVariable("FIXWARDEN_TARGET");
    return !heldByAnother;
}

struct ShowEvent::Private {
    QLocalServer server;
    bool signalled = false;
};

ShowEvent::ShowEvent() : d(new Private)
{
    const QString path = showSocketPath();
    // Only the marker's holder gets here, so a socket file left at this path belongs to a copy that ended
    // without removing it.
    QLocalServer::removeServer(path);
    d->server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!d->server.listen(path)) {
        qCWarning(lcPlatform) << "show event cannot be created:" << d->server.errorString();
        return;
    }
    Private *p = d.get();
    QObject::connect(&p->server, &QLocalServer::newConnection, &p->server, [p] {
        while (QLocalSocket *socket = p->server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [p, socket] {
                if (socket->readAll().contains(kShowRequest.trimmed()))
                    p->signalled = true;
                socket->disconnectFromServer();
            });
        }
    });
}

ShowEvent::~ShowEvent()
{
    d->server.close();   // also removes the socket file
}

bool ShowEvent::isValid() const { return d->server.isListening(); }

bool ShowEvent::takeRequest()
{
    if (!isValid())
        return false;
    // Connections are accepted by the event loop; a request that arrived just now gets 1 ms to be read.
    if (!d->signalled && d->server.waitForNewConnection(1)) {
        // waitForNewConnection has emitted newConnection; give the new socket's data a chance to arrive.
        for (QLocalSocket *socket : d->server.findChildren<QLocalSocket *>())
            if (socket->state() == QLocalSocket::ConnectedState && socket->waitForReadyRead(1))
                break;
    }
    const bool was = d->signalled;
    d->signalled = false;   // auto-reset
    return was;
}

} // namespace platform
