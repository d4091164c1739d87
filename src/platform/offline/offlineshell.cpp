#include "platform/offline/offlineshell.h"

#include "util/pereader.h"
#include "platform/offline/archivereader.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#ifdef FIXWARDEN_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace platform {
namespace offline {

bool OfflineShell::openFolderAndSelect(const QString &hostFilePath)
{
    const QFileInfo info(hostFilePath);
    if (hostFilePath.isEmpty() || !info.exists())
        return false;
#ifdef FIXWARDEN_HAVE_DBUS
    // The freedesktop file manager interface selects the file; the URL is data, never a command line.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)) << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
#endif
    // Else the desktop's opener shows the folder. The folder is one argument of its own, never a command line.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return QProcess::startDetached(opener, {QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
}

QString OfflineShell::archiverProgram()
{
    for (const char *name : {"7zz", "7z"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

bool OfflineShell::unpackArchive(const QString &archiveHost, const QString &folderHost, QString *reason)
{
    return unpackArchiveFile(archiveHost, folderHost, reason);
}

IconImage OfflineShell::executableIcon(const QString &path)
{
    // The path is the target's; the door settles it (an unknown drive gives no icon).
    const QString host = platform::hostPath(path);
    if (host.isEmpty() || !QFileInfo(host).isFile())
        return {};
    pe::StdioSource source(QFile::encodeName(host).toStdString());
    pe::IconPixels pixels;
    if (!source.isOpen() || !pe::readFirstIcon(source, &pixels))
        return {};
    IconImage icon;
    icon.width = pixels.width;
    icon.height = pixels.height;
    icon.argb = std::move(pixels.argb);
    return icon;
}

} // namespace offline
} // namespace platform
