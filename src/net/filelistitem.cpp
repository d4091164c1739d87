#include "net/filelistitem.h"

#include "core/global.h"
#include "core/tool.h"
#include "net/http.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QRegularExpression>
#include <QThread>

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

FileListItem::FileListItem(QObject *parent)
    : QObject(parent)
    , m_pHttp(new Http)
{
}

FileListItem::~FileListItem()
{
    delete m_pHttp;   // removes an unfinished temporary file
}

QString FileListItem::downloadFolder()
{
    return QStringLiteral("%1\\SysScan\\").arg(Global::strCurrentPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString FileListItem::localPathFor(const QString &systemPath, const QString &fileName)
{
    const int first = systemPath.indexOf(QLatin1Char('\\'));
    const int last = systemPath.lastIndexOf(QLatin1Char('\\'));
    return downloadFolder() + systemPath.mid(first + 1, last - first) + fileName;
}

QString FileListItem::urlFor(const QString &systemPath)
{
    return Global::strServerOsUrl.value() + systemPath.mid(kWindowsPrefixLength).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void FileListItem::downloadFile()
{
    m_nState.store(Downloading);
    // Once per item: a second repair run must not deliver every signal twice.
    if (!m_bConnected) {
        connect(m_pHttp, &Http::sigCurrentDownloadFile, this, &FileListItem::CurrentDownloadFile);
        connect(m_pHttp, &Http::sigDownloadFinished, this, &FileListItem::downloadFinished);
        m_bConnected = true;
    }
    if (stepsUp(m_strFilePath) || stepsUp(m_strFileName)) {
        qCDebug(lcNet) << "FileListItem: refused a path that leaves its folder:" << m_strFilePath << m_strFileName;
        m_strLocalPath.clear();
        m_strUrl.clear();
        // Reported as the server reports a name it refuses, so the worker handles it as any other failure.
        m_strError = HttpAnswer::invalidNameText();
        m_error = DownloadError::InvalidName;
        m_nState.store(NotDownloaded);
        emit sigCurrentDownloadFile(this, 100);
        emit sigDownloadFinished(this, false);
        return;
    }
    m_strLocalPath = localPathFor(m_strFilePath, m_strFileName);
    m_strUrl = urlFor(m_strFilePath);
    m_pHttp->downloadFile(m_strUrl, m_strLocalPath);
    qCDebug(lcNet) << "FileListItem::downloadFile() thread:" << QThread::currentThreadId();
}

void FileListItem::CurrentDownloadFile(int nPercentage)
{
    emit sigCurrentDownloadFile(this, nPercentage);
}

void FileListItem::downloadFinished(QString strFile, bool bSuccess)
{
    qCDebug(lcNet) << strFile << "download finished, bSuccess = " << bSuccess;
    m_error = bSuccess ? DownloadError::None : m_pHttp->lastError();
    if (bSuccess) {
        m_nState.store(Downloaded);
    } else {
        m_strError = strFile;
        m_nState.store(NotDownloaded);
        Tool::removeFile(m_strLocalPath);
    }
    emit sigDownloadFinished(this, bSuccess);
}
