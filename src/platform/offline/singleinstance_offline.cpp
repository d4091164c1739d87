// Single instance away from Windows. The marker is an exclusive lock on a file: the kernel drops it when
// the holder ends, however it ends, so a copy that crashed never locks the next start out (a System V
// shared-memory segment would outlive it). The show event is a local socket the running copy listens on.
// Both live in the user's private runtime folder (mode 0700), so no other account can hold the marker,
// squat the socket or send requests.

#include "platform/singleinstance.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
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

} // namespace

struct SingleInstance::Private {
    int fd = -1;
};

SingleInstance::SingleInstance() : d(new Private) {}

SingleInstance::~SingleInstance()
{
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

bool SingleInstance::claim()
{
    if (d->fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(markerPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qDebug() << "instance marker cannot be created, going on:" << markerPath();
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        qDebug() << "instance marker cannot be locked, going on:" << markerPath();
        return true;
    }
    d->fd = fd;
    return true;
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
        qDebug() << "show event cannot be created:" << d->server.errorString();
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
