#include "net/systemfiledownload.h"

#include "core/engine.h"
#include "core/global.h"
#include "core/tool.h"
#include "net/filedownload.h"
#include "net/httpanswer.h"
#include "net/manifest.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QRegularExpression>

namespace {
// The first characters of every checked path, "C:\Windows\": the server keeps the files below that folder.
const int kWindowsPrefixLength = 11;

// True when a component of path steps up a folder. The checked path and the file name come from the check
// list, and a line such as "..\..\x.dll" would otherwise put the download (and the copy into place that
// follows it) outside the folders it names. Windows trims trailing dots and spaces from a name, so a
// component made only of dots and spaces ("...", ". .") is refused too when it holds two dots.
bool stepsUp(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    static const QRegularExpression dotsOnly(QStringLiteral("^[. ]*$"));
    for (const QString &part : path.split(separators)) {
        if (part.contains(QLatin1String("..")) && dotsOnly.match(part).hasMatch())
            return true;
    }
    return false;
}
}

SystemFileDownload::SystemFileDownload(QObject *parent)
    : QObject(parent)
    , m_download(new FileDownload)
{
    // Connected once: a second repair run must not deliver every signal twice.
    connect(m_download, &FileDownload::progressChanged, this,
            [this](int percent) { emit progressChanged(this, percent); });
    connect(m_download, &FileDownload::finished, this, &SystemFileDownload::onFinished);
}

SystemFileDownload::~SystemFileDownload()
{
    delete m_download;   // removes an unfinished temporary file
}

QString SystemFileDownload::downloadFolder()
{
    return QStringLiteral("%1\\SysScan\\").arg(Global::dataFolder()).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString SystemFileDownload::localPathFor(const QString &systemPath, const QString &fileName)
{
    const int first = systemPath.indexOf(QLatin1Char('\\'));
    const int last = systemPath.lastIndexOf(QLatin1Char('\\'));
    return downloadFolder() + systemPath.mid(first + 1, last - first) + fileName;
}

QString SystemFileDownload::urlFor(const QString &systemPath)
{
    return engineEdition().serverUrl + systemPath.mid(kWindowsPrefixLength).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString SystemFileDownload::urlFor(const QString &systemPath, const QString &serverBase)
{
    return serverBase + engineEdition().serverFolder
           + systemPath.mid(kWindowsPrefixLength).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void SystemFileDownload::expectSizeFrom(const Manifest &manifest, const QString &baseUrl)
{
    const QString own = m_serverBase.isEmpty() ? urlFor(m_filePath) : urlFor(m_filePath, m_serverBase);
    const QString served = Manifest::pathBelowBase(own, baseUrl);
    const Manifest::Entry *entry = served.isEmpty() ? nullptr : manifest.find(served);
    m_expectedSize = entry ? entry->size : -1;
    m_unlisted = entry == nullptr;
}

void SystemFileDownload::downloadFile()
{
    m_state.store(Downloading);
    if (stepsUp(m_filePath) || stepsUp(m_fileName)) {
        qCDebug(lcNet) << "SystemFileDownload: refused a path that leaves its folder:" << m_filePath << m_fileName;
        m_localPath.clear();
        m_url.clear();
        // Reported as the server reports a name it refuses, so the worker handles it as any other failure.
        m_errorText = HttpAnswer::invalidNameText();
        m_error = DownloadError::InvalidName;
        m_state.store(NotDownloaded);
        emit progressChanged(this, 100);
        emit finished(this, false);
        return;
    }
    m_localPath = localPathFor(m_filePath, m_fileName);
    m_url = m_serverBase.isEmpty() ? urlFor(m_filePath) : urlFor(m_filePath, m_serverBase);
    if (m_unlisted) {
        qCDebug(lcNet) << "SystemFileDownload: not in the list of files, not fetched:" << m_url;
        m_errorText = QStringLiteral("The file is not in the file server's list of files");
        m_error = DownloadError::BadAnswer;
        m_state.store(NotDownloaded);
        emit progressChanged(this, 100);
        emit finished(this, false);
        return;
    }
    m_download->start(m_url, m_localPath, m_expectedSize);
}

void SystemFileDownload::cancel()
{
    m_download->cancel();
}

void SystemFileDownload::onFinished(const DownloadResult &result)
{
    qCDebug(lcNet) << result.path << "download finished, ok =" << result.ok();
    m_error = result.error;
    if (result.ok()) {
        m_state.store(Downloaded);
    } else {
        m_errorText = result.text;
        m_state.store(NotDownloaded);
        Tool::removeFile(m_localPath);
    }
    emit finished(this, result.ok());
}
