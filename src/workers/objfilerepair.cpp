#include "workers/objfilerepair.h"

#include "core/global.h"
#include "util/logcategories.h"
#include "core/tool.h"
#include "net/filelistdownload.h"
#include "net/http.h"
#include "net/manifest.h"
#include "net/manifestdownload.h"
#include "platform/platform.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {
const QString kLastRepairFile = QStringLiteral("LastRepairFile");

QString encoded(const QString &part)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(part));
}

// Creates a program folder with its parents; false (logged) when it cannot be made.
bool makeFolder(const QString &path)
{
    const QString host = platform::hostPath(path);
    if (!host.isEmpty() && QDir().mkpath(host)) {
        platform::files().forget(path);
        return true;
    }
    qCWarning(lcWorkers) << "cannot create the folder" << path;
    return false;
}
} // namespace

ObjFileRepair::ObjFileRepair(QObject *parent)
    : QObject(parent)
    , m_pHttp(new Http(this))
    , m_pManifest(new ManifestDownload(this))
{
    connect(m_pHttp, &Http::sigDownloadFinished, this, &ObjFileRepair::downloadFinished);
    connect(m_pHttp, &Http::sigCurrentDownloadFile, this, &ObjFileRepair::CurrentDownloadFile);
    connect(m_pManifest, &ManifestDownload::finished, this, &ObjFileRepair::onManifestReady);
}

ObjFileRepair::~ObjFileRepair()
{
    qDeleteAll(m_entries);
}

bool ObjFileRepair::isValidFileName(const QString &name)
{
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".") || name == QLatin1String("..")
        || name.endsWith(QLatin1Char('.')))
        return false;
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (const QChar ch : name) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || forbidden.contains(ch))
            return false;
    }
    // Windows opens a device for these names whatever extension follows them.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL")};
    if (devices.contains(stem))
        return false;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
        && stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9'))
        return false;
    return true;
}

QString ObjFileRepair::invalidNameText(const QString &name)
{
    return tr("%1 is not a valid file name").arg(name);
}

QString ObjFileRepair::archiverMissingText()
{
    return tr("7z.exe is missing from the program folder %1. File repair needs it to unpack the files it "
              "fetches: put 7-Zip's 7z.exe there and try again.")
        .arg(QDir::toNativeSeparators(Global::strCurrentPath.value()));
}

QString ObjFileRepair::archiveServerPath(const QString &name)
{
    const QString suffix = Tool::getSuffix(name).toLower();
    const QString base = Tool::getBaseName(name);
    if (suffix == QLatin1String("dll"))
        return QStringLiteral("dll/%1/%2.rar").arg(name.left(1), base);
    return QStringLiteral("%1/%2.rar").arg(suffix, base);
}

QString ObjFileRepair::archiveUrl(const QString &name)
{
    const QStringList parts = archiveServerPath(name).split(QLatin1Char('/'));
    QStringList encodedParts;
    for (const QString &part : parts)
        encodedParts.append(encoded(part));
    return Global::strServerUrl.value() + QLatin1Char('/') + encodedParts.join(QLatin1Char('/'));
}

QString ObjFileRepair::repairFolder()
{
    return Global::strCurrentPath.value() + QStringLiteral("/FileRepair");
}

QString ObjFileRepair::entryFolder(const QString &name)
{
    return repairFolder() + QLatin1Char('/') + name;
}

QString ObjFileRepair::archivePath(const QString &name)
{
    return Global::strDownloadPath.value() + QLatin1Char('/') + Tool::getBaseName(name) + QStringLiteral(".rar");
}

void ObjFileRepair::loadDownloadedFiles()
{
    const QString folder = repairFolder();
    const QString host = platform::hostPath(folder);
    if (host.isEmpty() || !QFileInfo(host).isDir())
        return;
    const QStringList names =
        QDir(host).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        // Unpacking folders left by a run that ended half-way hold no entry, nor does a folder whose name
        // the program would not have made.
        if (name.endsWith(QLatin1String("tmp")) && names.contains(name.chopped(3)))
            continue;
        auto *entry = new FileListDownload;
        entry->strFileName = name;
        entry->strFolder = folder + QLatin1Char('/') + name;
        if (!isValidFileName(name) || !entry->loadVersionList()) {
            delete entry;
            continue;
        }
        m_entries.append(entry);
        emit sigDownloadFinished(entry, true);
    }
}

void ObjFileRepair::downloadFile(QString strFile)
{
    if (strFile.isEmpty())
        return;
    if (m_bBusy) {
        qCWarning(lcWorkers) << "file repair: a fetch is running; not fetching" << strFile;
        return;
    }
    if (!isValidFileName(strFile)) {
        fail(strFile, invalidNameText(strFile));
        return;
    }
    // Nothing is fetched that could not be unpacked afterwards.
    if (!platform::current().shell().canUnpackArchives()) {
        fail(strFile, archiverMissingText());
        return;
    }
    removeEntryFolders(strFile);
    m_strCurrentFile = strFile;
    m_bBusy = true;
    makeFolder(Global::strDownloadPath);
    Global::writeIniData(kLastRepairFile, strFile);
    // The server's list of files first, so the archive can be checked against it.
    m_pManifest->start(Global::strServerUrl, Global::strDownloadPath.value() + QLatin1Char('/'));
}

void ObjFileRepair::removeEntryFolders(const QString &name)
{
    // Windows sees one folder whatever the letter case of the name; a folder of the host may be spelt
    // otherwise, and the page asks about a fetched file case-insensitively too.
    const QString host = platform::hostPath(repairFolder());
    const QStringList names =
        host.isEmpty() ? QStringList() : QDir(host).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &existing : names) {
        if (existing.compare(name, Qt::CaseInsensitive) == 0)
            Tool::removeDir(entryFolder(existing));
    }
}

void ObjFileRepair::onManifestReady(bool)
{
    if (!m_bBusy)
        return;
    m_pHttp->downloadFile(archiveUrl(m_strCurrentFile), archivePath(m_strCurrentFile));
}

void ObjFileRepair::CurrentDownloadFile(int nPercentage)
{
    emit sigUpdateDownload(nPercentage);
}

QString ObjFileRepair::verifyArchive(const QString &archive) const
{
    if (!Manifest::verificationRequired() || !m_pManifest->isValid())
        return QString();
    const QString served = archiveServerPath(m_strCurrentFile);
    if (!m_pManifest->manifest().find(served))
        return QString();
    QFile file(platform::hostPath(archive));
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return m_pManifest->manifest().check(served, file.readAll());
}

void ObjFileRepair::fail(const QString &name, const QString &reason)
{
    auto *entry = new FileListDownload;
    entry->strFileName = name;
    entry->strError = reason;
    qCWarning(lcWorkers) << "file repair of" << name << "failed:" << reason;
    emit sigDownloadFinished(entry, false);
}

void ObjFileRepair::cleanUpDownload(const QString &unpackFolder)
{
    if (!unpackFolder.isEmpty())
        Tool::removeFilesinDir(unpackFolder);
    Tool::removeDir(Global::strDownloadPath);
}

void ObjFileRepair::downloadFinished(QString strFile, bool bSuccess)
{
    qCDebug(lcWorkers) << "ObjFileRepair::downloadFinished begin";
    m_bBusy = false;
    const QString name = m_strCurrentFile;
    if (!bSuccess) {
        cleanUpDownload(QString());
        fail(name, strFile);
        qCDebug(lcWorkers) << "ObjFileRepair::downloadFinished end";
        return;
    }

    const QString archive = strFile;
    const QString folder = entryFolder(name);
    const QString unpackFolder = folder + QStringLiteral("tmp");
    QString reason = verifyArchive(archive);
    if (reason.isEmpty()) {
        // A fresh unpacking folder: nothing a run that ended half-way left there is taken for a variant.
        Tool::removeFilesinDir(unpackFolder);
        QString why;
        if (!makeFolder(folder) || !makeFolder(unpackFolder)) {
            reason = tr("The archive of %1 could not be unpacked").arg(name);
        } else if (!Tool::unpackArchive(archive, unpackFolder, &why)) {
            qCWarning(lcWorkers) << "cannot unpack" << archive << ":" << why;
            reason = tr("The archive of %1 could not be unpacked").arg(name);
        }
    }
    if (!reason.isEmpty()) {
        cleanUpDownload(unpackFolder);
        Tool::removeDir(folder);
        fail(name, reason);
        qCDebug(lcWorkers) << "ObjFileRepair::downloadFinished end";
        return;
    }

    auto *entry = new FileListDownload;
    entry->strFileName = name;
    qCDebug(lcWorkers) << "ObjFileRepair::downloadFinished 2";
    entry->strFolder = folder;
    entry->generateVersionList(unpackFolder);
    qCDebug(lcWorkers) << "ObjFileRepair::downloadFinished 3";
    cleanUpDownload(unpackFolder);
    m_entries.append(entry);
    qCDebug(lcWorkers) << "ObjFileRepair::downloadFinished 4";
    Tool::removeFile(archive);
    m_strCurrentFile.clear();
    qCDebug(lcWorkers) << "ObjFileRepair::downloadFinished 5";
    // Cleared before the page hears of the entry, so whoever reads the setting from then on sees it done.
    Global::writeIniData(kLastRepairFile, QString());
    emit sigDownloadFinished(entry, true);
    qCDebug(lcWorkers) << "ObjFileRepair::downloadFinished end";
}
