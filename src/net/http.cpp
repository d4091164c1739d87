#include "net/http.h"

#include "core/timing.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

namespace {

const int kProbeTries = 10;
const int kMaxClosedCount = 5;
const int kReadChunk = 256 * 1024;

QThreadStorage<QNetworkAccessManager *> &managers()
{
    static QThreadStorage<QNetworkAccessManager *> storage;
    return storage;
}

// The main thread's manager must go before the application object does; other threads' managers go
// with their thread.
void dropMainThreadManager()
{
    managers().setLocalData(nullptr);
}

} // namespace

Http::Http(QObject *parent)
    : QObject(parent)
{
}

Http::~Http()
{
    dropReply(true);
    if (m_pFile) {
        m_pFile->close();
        delete m_pFile;
        m_pFile = nullptr;
    }
    // An unfinished download leaves nothing behind.
    if (!m_strTmpPath.isEmpty())
        QFile::remove(m_strTmpPath);
}

QNetworkAccessManager *Http::threadManager()
{
    QThreadStorage<QNetworkAccessManager *> &storage = managers();
    if (!storage.hasLocalData() || !storage.localData()) {
        storage.setLocalData(new QNetworkAccessManager);
        QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            qAddPostRoutine(dropMainThreadManager);
    }
    return storage.localData();
}

void Http::downloadFile(const QString &url, const QString &path)
{
    m_nRestarts = 0;
    m_nClosedCount = 0;
    startDownload(url, path);
}

void Http::startDownload(const QString &url, const QString &path)
{
    qDebug() << "Http::downloadFile() thread:" << QThread::currentThreadId();
    QNetworkAccessManager *manager = threadManager();

    m_strUrl = url;
    m_strPath = path;
    // The probe runs a nested event loop: the owner may delete this object meanwhile.
    QPointer<Http> self(this);
    const qint64 size = getFileSize(url, kProbeTries);
    if (!self)
        return;
    m_nFileSize = size;
    if (size == -1 || size == -2) {
        finish(false, size == -1 ? QStringLiteral("server replied: Not Found")
                                 : QStringLiteral("The file name is invalid"), true);
        return;
    }

    const QString host = platform::hostPath(path);
    if (!host.isEmpty())
        QDir().mkpath(QFileInfo(host).absolutePath());
    m_strTmpPath = host.isEmpty() ? QString() : host + QStringLiteral(".tmp");

    // Truncated on open: a leftover temporary file of an earlier run must not lend its bytes to the size
    // that a ranged retry resumes from.
    m_pFile = new QFile(m_strTmpPath);
    if (m_strTmpPath.isEmpty() || !m_pFile->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        qDebug() << "file open error" << path;
        const QString reason = m_pFile->errorString();
        delete m_pFile;
        m_pFile = nullptr;
        m_strTmpPath.clear();
        finish(false, QStringLiteral("Cannot write the downloaded file %1: %2").arg(fileNameForText(), reason));
        return;
    }

    m_nIdleTime = 0;
    m_bTimedOut = false;
    m_bSuccess = true;
    m_nProgressBase = 0;
    m_nResumeOffset = 0;

    m_pReply = manager->get(QNetworkRequest(QUrl(m_strUrl)));
    m_nTryCount = 1;
    connectReply();

    if (m_nTimerId != 0)
        killTimer(m_nTimerId);
    m_nTimerInterval = Timing::ms(Timing::DownloadTick);
    m_nTimerId = startTimer(m_nTimerInterval, Qt::CoarseTimer);
}

qint64 Http::getFileSize(const QString &url, int tries)
{
    QPointer<Http> self(this);
    for (int left = tries - 1; left >= 0; --left) {
        qDebug() << "getFileSize开始执行" << left;
        QNetworkAccessManager manager;
        QEventLoop loop;
        QNetworkReply *reply = manager.head(QNetworkRequest(QUrl(url)));
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A server that never answers must not hold the download for good: each attempt gets the same
        // limit as a stalled transfer.
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
        limit.start(Timing::ms(Timing::DownloadStall));
        if (!reply->isFinished())
            loop.exec();
        limit.stop();
        // Deleted by its owner meanwhile: nobody waits for the answer, so the server is not asked again.
        if (!self)
            return -1;

        if (reply->error() == QNetworkReply::NoError) {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            m_bLengthKnown = length.isValid();
            reply->deleteLater();
            return length.toLongLong();
        }
        const QString text = reply->errorString();
        qDebug() << text;
        if (text.indexOf(QLatin1String("server replied: Not Found")) > 0)
            return -1;
        if (text.indexOf(QLatin1String("server replied: Forbidden")) > 0)
            return -2;
    }
    return -1;
}

void Http::connectReply()
{
    // Named by signature on purpose: these are the downloader's documented connections.
    connect(m_pReply, SIGNAL(finished()), this, SLOT(downloadFinished()));
    connect(m_pReply, SIGNAL(readyRead()), this, SLOT(downloadReadyRead()));
    connect(m_pReply, SIGNAL(downloadProgress(qint64,qint64)), this, SLOT(updateDataReadProgress(qint64,qint64)));
}

void Http::dropReply(bool abort)
{
    if (!m_pReply)
        return;
    QNetworkReply *reply = m_pReply;
    m_pReply = nullptr;
    // Disconnected first, so the abort's own finished() cannot come back as the next request's end.
    reply->disconnect(this);
    if (abort)
        reply->abort();
    reply->deleteLater();
}

void Http::downloadReadyRead()
{
    if (!m_pReply || !m_pFile)
        return;
    m_nIdleTime = 0;
    drainReply();
}

void Http::drainReply()
{
    // Copied through one reused buffer: a fresh allocation of everything buffered per signal costs a page
    // fault per page on large transfers.
    if (m_buffer.isEmpty())
        m_buffer.resize(kReadChunk);
    // The page a server sends with an error status ("Service Unavailable") is no part of the file: written,
    // the ranged retry would resume behind it and could reach the announced length with the page inside.
    const QVariant status = m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool isFile = !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
    qint64 n;
    while ((n = m_pReply->read(m_buffer.data(), m_buffer.size())) > 0) {
        if (isFile)
            m_pFile->write(m_buffer.constData(), n);
    }
}

void Http::updateDataReadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal == -1)
        return;
    const qint64 whole = bytesTotal + m_nProgressBase;
    if (whole <= 0)   // an empty body has no fraction to report
        return;
    const float fraction = float(bytesReceived + m_nProgressBase) / float(whole);
    emit sigCurrentDownloadFile(int(fraction * 100));
}

void Http::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_nTimerId || m_nTimerId == 0) {
        QObject::timerEvent(event);
        return;
    }
    m_nIdleTime += m_nTimerInterval;
    if (m_nIdleTime > Timing::ms(Timing::DownloadStall) - m_nTimerInterval) {
        m_bSuccess = false;
        m_bTimedOut = true;
        m_nIdleTime = 0;
        downloadFinished();
    }
}

void Http::downloadFinished()
{
    if (!m_pReply)
        return;
    const QNetworkReply::NetworkError code = m_pReply->error();
    const QString text = m_pReply->errorString();
    qDebug() << "downloadFinished" << text;

    if (text == QLatin1String("Operation canceled"))
        return;
    if (text == QLatin1String("Connection closed")) {
        // No data comes any more, so the inactivity check brings us back here until the count is full.
        if (++m_nClosedCount > kMaxClosedCount) {
            m_nClosedCount = 0;
            restartFromScratch(QStringLiteral("Connection closed while downloading %1").arg(fileNameForText()));
        }
        return;
    }

    // Whatever the reply still holds belongs at the end of the file, whichever way it ended.
    if (m_pFile)
        drainReply();

    if (code != QNetworkReply::NoError || m_bTimedOut) {
        m_bSuccess = false;
        if (m_nTryCount <= m_nMaxTry) {
            ++m_nTryCount;
            dropReply(true);
            tryDownloadAgain();
            return;
        }
    } else {
        m_bSuccess = true;
    }

    if (!m_pFile)
        return;

    // A reply that ended in error may still say nothing useful ("Unknown error" after a stall).
    const QString failure = (code == QNetworkReply::NoError && m_bTimedOut)
            ? QStringLiteral("Connection timed out while downloading %1").arg(fileNameForText())
            : stripServerAddress(text);

    const qint64 have = m_pFile->size();
    const bool complete = m_bLengthKnown ? have == m_nFileSize : m_bSuccess;
    if (!complete) {
        const QString reason = m_bSuccess
                ? QStringLiteral("%1: the server sent %2 bytes, not the %3 it announced")
                      .arg(fileNameForText()).arg(have).arg(m_nFileSize)
                : failure;
        restartFromScratch(reason);
        return;
    }

    m_pFile->flush();
    m_pFile->close();
    dropReply(false);
    if (!m_bSuccess) {
        QFile::remove(m_strTmpPath);
        finish(false, failure);
        return;
    }

    // An older file at the target is replaced; success is never reported while it stays.
    const QString target = QFileInfo(m_strTmpPath.left(m_strTmpPath.size() - 4)).absoluteFilePath();
    QFile old(target);
    if (old.exists() && !old.remove()) {
        QFile::remove(m_strTmpPath);
        finish(false, QStringLiteral("Cannot replace the file %1: %2").arg(fileNameForText(), old.errorString()));
        return;
    }
    QFile tmp(m_strTmpPath);
    if (!tmp.rename(target)) {
        const QString reason = tmp.errorString();
        QFile::remove(m_strTmpPath);
        finish(false, QStringLiteral("Cannot write the downloaded file %1: %2").arg(fileNameForText(), reason));
        return;
    }
    finish(true, QString());
}

void Http::tryDownloadAgain()
{
    qDebug() << "tryDownloadAgain called";
    QNetworkRequest request{QUrl(m_strUrl)};
    if (!m_pFile) {
        m_pFile = new QFile(m_strTmpPath);
        if (!m_pFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
            qDebug() << "file open error" << m_strTmpPath;
            const QString reason = m_pFile->errorString();
            delete m_pFile;
            m_pFile = nullptr;
            finish(false, QStringLiteral("Cannot write the downloaded file %1: %2").arg(fileNameForText(), reason));
            return;
        }
    }
    m_nResumeOffset = m_nProgressBase = m_pFile->size();
    // The upper bound is the length itself, as the file server has always been asked.
    const QString range = m_bLengthKnown ? QStringLiteral("bytes=%1-%2").arg(m_nResumeOffset).arg(m_nFileSize)
                                         : QStringLiteral("bytes=%1-").arg(m_nResumeOffset);
    request.setRawHeader("Range", range.toLatin1());
    m_nIdleTime = 0;
    m_bTimedOut = false;
    m_pReply = threadManager()->get(request);
    connectReply();
}

void Http::restartFromScratch(const QString &reasonWhenExhausted)
{
    if (m_pFile) {
        m_pFile->flush();
        m_pFile->close();
        delete m_pFile;
        m_pFile = nullptr;
    }
    dropReply(true);
    QFile::remove(m_strTmpPath);
    m_strTmpPath.clear();
    // A server that always sends something else than it announces would otherwise keep us here for good.
    if (m_nRestarts >= kMaxRestarts) {
        finish(false, reasonWhenExhausted);
        return;
    }
    ++m_nRestarts;
    m_nClosedCount = 0;
    const QString url = m_strUrl;
    const QString path = m_strPath;
    startDownload(url, path);
}

void Http::finish(bool success, const QString &failureText, bool reportFullProgress)
{
    const QString target = m_strPath;
    if (m_pFile) {
        m_pFile->close();
        delete m_pFile;
        m_pFile = nullptr;
    }
    dropReply(false);
    m_strPath.clear();
    m_strTmpPath.clear();
    m_strUrl.clear();
    m_nResumeOffset = 0;
    m_nProgressBase = 0;
    m_nTryCount = 0;
    if (m_nTimerId != 0)
        killTimer(m_nTimerId);
    m_nTimerId = 0;
    // State is clear before the signal: the owner may start the next download from its slot.
    if (reportFullProgress)
        emit sigCurrentDownloadFile(100);
    emit sigDownloadFinished(success ? target : failureText, success);
}

QString Http::fileNameForText() const
{
    const QString path = QUrl(m_strUrl).path();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString Http::stripServerAddress(QString text)
{
    const int from = text.indexOf(QLatin1String("http"));
    const int to = text.lastIndexOf(QLatin1Char('/'));
    if (from < 0 || to < from)
        return text;
    const QString address = text.mid(from, to - from + 1);
    text.remove(address);
    return text;
}
