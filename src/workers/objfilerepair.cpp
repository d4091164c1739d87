#include "workers/objfilerepair.h"

#include "core/global.h"
#include "util/logcategories.h"
#include "core/tool.h"
#include "net/filedownload.h"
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
    , m_download(new FileDownload(this))
    , m_manifest(new ManifestDownload(this))
{
    qRegisterMetaType<FetchedFile>();
    connect(m_download, &FileDownload::finished, this, &ObjFileRepair::onDownloadFinished);
    connect(m_download, &FileDownload::progressChanged, this, &ObjFileRepair::progressChanged);
    connect(m_manifest, &ManifestDownload::finished, this, &ObjFileRepair::onManifestReady);
}

ObjFileRepair::~ObjFileRepair() = default;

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
    return Global::dataFolder() + QStringLiteral("/FileRepair");
}

QString ObjFileRepair::entryFolder(const QString &name)
{
    return repairFolder() + QLatin1Char('/') + name;
}

QString ObjFileRepair::archivePath(const QString &name)
{
    return Global::strDownloadPath.value() + QLatin1Char('/') + Tool::getBaseName(name) + QStringLiteral(".rar");
}

void ObjFileRepair::loadFetchedFiles()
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
        FetchedFile file;
        file.name = name;
        file.folder = folder + QLatin1Char('/') + name;
        if (!isValidFileName(name) || !file.loadVariants())
            continue;
        emit fetchFinished(file);
    }
}

void ObjFileRepair::fetch(const QString &name)
{
    if (name.isEmpty())
        return;
    if (m_busy) {
        qCWarning(lcWorkers) << "file repair: a fetch is running; not fetching" << name;
        return;
    }
    if (!isValidFileName(name)) {
        fail(name, invalidNameText(name));
        return;
    }
    // Nothing is fetched that could not be unpacked afterwards.
    if (!platform::current().shell().canUnpackArchives()) {
        fail(name, archiverMissingText());
        return;
    }
    removeEntryFolders(name);
    m_currentName = name;
    m_busy = true;
    makeFolder(Global::strDownloadPath);
    Global::writeIniData(kLastRepairFile, name);
    // The server's list of files first, so the archive can be checked against it.
    m_manifest->start(Global::strServerUrl, Global::strDownloadPath.value() + QLatin1Char('/'));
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

QString ObjFileRepair::unlistedText(const QString &name)
{
    return tr("The archive of %1 is not in the file server's list of files").arg(name);
}

QString ObjFileRepair::listMissingText(const QString &reason)
{
    return tr("The file server's list of files is missing or not signed: %1").arg(reason);
}

void ObjFileRepair::onManifestReady()
{
    if (!m_busy)
        return;
    // Nothing is downloaded that could not be unpacked afterwards: without a valid list naming the
    // archive, the check below would refuse it anyway.
    qint64 expected = -1;
    if (Manifest::verificationRequired()) {
        QString reason;
        const Manifest::Entry *entry = nullptr;
        if (!m_manifest->isValid())
            reason = listMissingText(m_manifest->errorText());
        else if (!(entry = m_manifest->manifest().find(archiveServerPath(m_currentName))))
            reason = unlistedText(m_currentName);
        if (!reason.isEmpty()) {
            m_busy = false;
            cleanUpDownload(QString());
            fail(m_currentName, reason);
            return;
        }
        expected = entry->size;
    }
    m_download->start(archiveUrl(m_currentName), archivePath(m_currentName), expected);
}

QString ObjFileRepair::verifyArchive(const QString &archive) const
{
    if (!Manifest::verificationRequired()) {
        qCWarning(lcWorkers) << "file repair: the archive of" << m_currentName
                             << "is unpacked without verification:" << Manifest::kUnverifiedVariable << "is set";
        return QString();
    }
    if (!m_manifest->isValid())
        return listMissingText(m_manifest->errorText());
    const QString served = archiveServerPath(m_currentName);
    if (!m_manifest->manifest().find(served))
        return unlistedText(m_currentName);
    QFile file(platform::hostPath(archive));
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return m_manifest->manifest().check(served, file.readAll());
}

void ObjFileRepair::fail(const QString &name, const QString &reason)
{
    FetchedFile file;
    file.name = name;
    // A failed fetch always says why: an empty reason would read as a file that is there.
    file.error = reason.isEmpty() ? tr("%1 could not be fetched").arg(name) : reason;
    qCWarning(lcWorkers) << "file repair of" << name << "failed:" << file.error;
    emit fetchFinished(file);
}

void ObjFileRepair::cleanUpDownload(const QString &unpackFolder)
{
    if (!unpackFolder.isEmpty())
        Tool::removeFilesinDir(unpackFolder);
    Tool::removeDir(Global::strDownloadPath);
}

void ObjFileRepair::onDownloadFinished(const DownloadResult &result)
{
    m_busy = false;
    const QString name = m_currentName;
    if (!result.ok()) {
        cleanUpDownload(QString());
        fail(name, result.text);
        return;
    }

    const QString archive = result.path;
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
            reason = why.isEmpty() ? tr("The archive of %1 could not be unpacked").arg(name)
                                   : tr("The archive of %1 could not be unpacked: %2").arg(name, why);
        }
    }
    if (!reason.isEmpty()) {
        cleanUpDownload(unpackFolder);
        Tool::removeDir(folder);
        fail(name, reason);
        return;
    }

    FetchedFile file;
    file.name = name;
    file.folder = folder;
    file.unverified = !Manifest::verificationRequired();
    QString copyFailure;
    const bool copied = file.copyVariantsFrom(unpackFolder, &copyFailure);
    cleanUpDownload(unpackFolder);
    Tool::removeFile(archive);
    if (!copied) {
        // Variants that are not all there are no fetched file: none of them is offered.
        Tool::removeDir(folder);
        fail(name, copyFailure);
        return;
    }
    m_currentName.clear();
    // Cleared before the page hears of the file, so whoever reads the setting from then on sees it done.
    Global::writeIniData(kLastRepairFile, QString());
    emit fetchFinished(file);
}
