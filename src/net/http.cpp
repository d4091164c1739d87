#include "net/http.h"

#include "net/sizeprobe.h"

#include "util/logcategories.h"
#include "util/timing.h"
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

#include <atomic>

namespace {

const int kProbeTries = 10;
const int kMaxClosedCount = 5;
const int kReadChunk = 256 * 1024;
// What Qt may hold of a reply before we have read it. Bounded, Qt reads the socket only as fast as the file
// is written, and an abort takes hold at once even while a server floods the connection; unbounded, an
// endless body kept the aborted connection reading and starved the next request.
const qint64 kReadBufferSize = 4 * 1024 * 1024;

std::atomic<qint64> g_unannouncedLimit{0};   // 0: Http::kMaxUnannouncedSize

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

bool isHttpScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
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

void Http::setUnannouncedLimitForTests(qint64 bytes)
{
    g_unannouncedLimit.store(bytes > 0 ? bytes : 0);
}

qint64 Http::sizeLimit() const
{
    if (m_bLengthKnown)
        return m_nFileSize;
    const qint64 overridden = g_unannouncedLimit.load();
    return overridden > 0 ? overridden : kMaxUnannouncedSize;
}

void Http::downloadFile(const QString &url, const QString &path)
{
    m_nRestarts = 0;
    m_nClosedCount = 0;
    m_strRequestedUrl = url;
    m_strPath = path;
    startDownload();
}

void Http::startDownload()
{
    qCDebug(lcNet) << "Http::downloadFile() thread:" << QThread::currentThreadId();
    threadManager();

    m_strUrl = m_strRequestedUrl;
    m_nRedirects = 0;
    // The probe runs a nested event loop: the owner may delete this object meanwhile.
    QPointer<Http> self(this);
    const qint64 size = getFileSize(m_strRequestedUrl, kProbeTries);
    if (!self)
        return;
    m_nFileSize = size;
    if (size < 0) {
        finish(m_attemptError, m_strAttemptError, true);
        return;
    }

    const QString host = platform::hostPath(m_strPath);
    if (!host.isEmpty())
        QDir().mkpath(QFileInfo(host).absolutePath());
    m_strTmpPath = host.isEmpty() ? QString() : host + QStringLiteral(".tmp");

    // Truncated on open: a leftover temporary file of an earlier run must not lend its bytes to the size
    // that a ranged retry resumes from. Unbuffered: the reply is copied in large blocks anyway, and what
    // has arrived is on disk at once, also while a transfer waits.
    m_pFile = new QFile(m_strTmpPath);
    if (m_strTmpPath.isEmpty() || !m_pFile->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qCDebug(lcNet) << "file open error" << m_strPath;
        const QString reason = m_pFile->errorString();
        delete m_pFile;
        m_pFile = nullptr;
        m_strTmpPath.clear();
        finish(DownloadError::LocalFile,
               QStringLiteral("Cannot write the downloaded file %1: %2").arg(fileNameForText(), reason));
        return;
    }

    m_nHave = 0;
    m_bBodyComplete = false;
    m_bSuccess = true;
    m_nProgressBase = 0;
    m_nResumeOffset = 0;
    m_nTryCount = 1;
    sendGet(false);

    if (m_nTimerId != 0)
        killTimer(m_nTimerId);
    m_nTimerInterval = Timing::ms(Timing::DownloadTick);
    m_nTimerId = startTimer(m_nTimerInterval, Qt::CoarseTimer);
}

qint64 Http::getFileSize(const QString &url, int tries)
{
    // The probe runs nested event loops: the owner may delete this object meanwhile.
    QPointer<Http> self(this);
    const SizeProbe::Result result =
        SizeProbe::run(QUrl(url), tries, fileNameForText(), [&self] { return !self.isNull(); });
    if (!self)
        return -1;
    if (result.url.isValid())
        m_strUrl = result.url.toString();
    m_attemptError = result.error;
    m_strAttemptError = result.errorText;
    if (result.size >= 0)
        m_bLengthKnown = result.lengthKnown;
    return result.size;
}

void Http::connectReply()
{
    // Named by signature on purpose: these are the downloader's documented connections.
    connect(m_pReply, SIGNAL(finished()), this, SLOT(downloadFinished()));
    connect(m_pReply, SIGNAL(readyRead()), this, SLOT(downloadReadyRead()));
    connect(m_pReply, SIGNAL(downloadProgress(qint64,qint64)), this, SLOT(updateDataReadProgress(qint64,qint64)));
}

void Http::sendGet(bool ranged)
{
    QNetworkRequest request{QUrl(m_strUrl)};
    if (ranged) {
        // The upper bound is the length itself, as the file server has always been asked.
        const QString range = m_bLengthKnown ? QStringLiteral("bytes=%1-%2").arg(m_nResumeOffset).arg(m_nFileSize)
                                             : QStringLiteral("bytes=%1-").arg(m_nResumeOffset);
        request.setRawHeader("Range", range.toLatin1());
    }
    m_bRanged = ranged;
    m_answer = Answer::Unchecked;
    m_nIdleTime = 0;
    m_bTimedOut = false;
    m_nAttemptBytes = 0;
    m_rateSamples.clear();
    m_rateSamples.append(qMakePair(qint64(0), qint64(0)));
    m_attemptClock.start();
    m_pReply = threadManager()->get(request);
    m_pReply->setReadBufferSize(kReadBufferSize);
    connectReply();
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

Http::Answer Http::checkAnswer()
{
    if (m_answer != Answer::Unchecked || !m_pReply || !m_pFile)
        return m_answer;
    const QVariant status = m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // Only HTTP has statuses; an HTTP reply without one has not been answered yet.
        if (!isHttpScheme(m_pReply->url()))
            m_answer = Answer::Body;
        return m_answer;
    }
    const int code = status.toInt();
    if (code >= 300 && code < 400) {
        m_answer = Answer::Redirect;
    } else if (code == 200) {
        // The whole file, even when only its end was asked for: what is held goes, the answer replaces it.
        if (m_nHave > 0) {
            qCDebug(lcNet) << "whole file sent instead of the range from" << m_nHave << ": starting it over";
            m_pFile->resize(0);
            m_pFile->seek(0);
            m_nHave = 0;
            m_nResumeOffset = m_nProgressBase = 0;
        }
        m_answer = Answer::Body;
    } else if (code == 206) {
        HttpAnswer::ContentRange range;
        const bool parsed = HttpAnswer::parseContentRange(m_pReply->rawHeader("Content-Range"), &range);
        if (!parsed || range.first != m_nHave || (m_bLengthKnown && range.total != m_nFileSize)) {
            qCWarning(lcNet) << "partial answer for" << fileNameForText() << "does not continue the"
                             << m_nHave << "bytes held:" << m_pReply->rawHeader("Content-Range");
            m_answer = Answer::Refused;
        } else {
            if (!m_bLengthKnown && range.total >= 0) {
                m_nFileSize = range.total;
                m_bLengthKnown = true;
            }
            m_answer = Answer::Body;
        }
    } else {
        // Error statuses carry a page of the server's, and other successes (204) no file.
        m_answer = Answer::Refused;
    }
    return m_answer;
}

void Http::downloadReadyRead()
{
    if (!m_pReply || !m_pFile)
        return;
    m_nIdleTime = 0;
    const Drained result = drainReply();
    if (result == Drained::Ok && m_answer == Answer::Refused && HttpAnswer::statusOf(m_pReply) == 206) {
        // The wrong part of the file is not worth reading to its end: the attempt ends now.
        const QPointer<QNetworkReply> reply(m_pReply);
        QMetaObject::invokeMethod(this, [this, reply] {
            if (reply && reply == m_pReply)
                downloadFinished();
        }, Qt::QueuedConnection);
    } else if (result != Drained::Ok) {
        // Handled, and the reply aborted, once it has left its own signal; it brings nothing more meanwhile.
        m_pReply->disconnect(this);
        const QPointer<QNetworkReply> reply(m_pReply);
        QMetaObject::invokeMethod(this, [this, reply, result] {
            if (reply && reply == m_pReply)
                handleDrained(result);
        }, Qt::QueuedConnection);
    }
}

Http::Drained Http::drainReply()
{
    // Copied through one reused buffer: a fresh allocation of everything buffered per signal costs a page
    // fault per page on large transfers.
    if (m_buffer.isEmpty())
        m_buffer.resize(kReadChunk);
    // The page a server sends with an error status ("Service Unavailable") is no part of the file: written,
    // the ranged retry would resume behind it and could reach the announced length with the page inside.
    const bool isFile = checkAnswer() == Answer::Body;
    const qint64 limit = sizeLimit();
    qint64 n;
    while ((n = m_pReply->read(m_buffer.data(), m_buffer.size())) > 0) {
        m_nAttemptBytes += n;
        if (!isFile)
            continue;
        if (n > limit - m_nHave)
            return Drained::TooLong;
        if (m_pFile->write(m_buffer.constData(), n) != n)
            return Drained::WriteFailed;
        m_nHave += n;
        if (m_bLengthKnown && m_nHave == m_nFileSize)
            m_bBodyComplete = true;
    }
    return Drained::Ok;
}

void Http::handleDrained(Drained result)
{
    dropReply(true);
    if (!m_pFile)
        return;
    if (result == Drained::WriteFailed) {
        finish(DownloadError::LocalFile,
               QStringLiteral("Cannot write the downloaded file %1: %2").arg(fileNameForText(), m_pFile->errorString()));
        return;
    }
    m_bBodyComplete = false;
    if (m_bLengthKnown) {
        restartFromScratch(DownloadError::BadAnswer,
                           QStringLiteral("%1: the server sent more than the %2 bytes it announced")
                               .arg(fileNameForText()).arg(m_nFileSize));
    } else {
        // The same server would only send it again.
        finish(DownloadError::BadAnswer,
               QStringLiteral("%1: the server sent more than %2 bytes without announcing a length")
                   .arg(fileNameForText()).arg(sizeLimit()));
    }
}

void Http::updateDataReadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal == -1 || checkAnswer() != Answer::Body)
        return;
    const qint64 whole = bytesTotal + m_nProgressBase;
    if (whole <= 0)   // an empty body has no fraction to report
        return;
    const float fraction = float(bytesReceived + m_nProgressBase) / float(whole);
    emit sigCurrentDownloadFile(qBound(0, int(fraction * 100), 100));
}

bool Http::crawling()
{
    // Only a transfer under way can crawl; a reply that has ended waits for the stall check.
    if (!m_pReply || m_pReply->isFinished())
        return false;
    const qint64 now = m_attemptClock.elapsed();
    m_rateSamples.append(qMakePair(now, m_nAttemptBytes));
    const qint64 window = Timing::ms(Timing::DownloadRateWindow);
    while (m_rateSamples.size() > 1 && m_rateSamples.at(1).first <= now - window)
        m_rateSamples.removeFirst();
    const QPair<qint64, qint64> oldest = m_rateSamples.first();
    const qint64 span = now - oldest.first;
    if (span < window)
        return false;
    const qint64 got = m_nAttemptBytes - oldest.second;
    if (got * 1000 >= qint64(Timing::value(Timing::DownloadRateFloor)) * span)
        return false;
    qCWarning(lcNet) << "download of" << fileNameForText() << "brought" << got << "bytes in" << span
                     << "ms, under the least rate: attempt ended";
    return true;
}

void Http::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_nTimerId || m_nTimerId == 0) {
        QObject::timerEvent(event);
        return;
    }
    m_nIdleTime += m_nTimerInterval;
    if (m_nIdleTime > Timing::ms(Timing::DownloadStall) - m_nTimerInterval || crawling()) {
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
    qCDebug(lcNet) << "downloadFinished" << text;

    if (text == QLatin1String("Operation canceled"))
        return;

    // Whatever the reply still holds belongs at the end of the file, whichever way it ended.
    if (m_pFile) {
        const Drained result = drainReply();
        if (result != Drained::Ok) {
            handleDrained(result);
            return;
        }
    }
    // The whole announced file came in a checked body: nothing that happens to the reply after that
    // (a stall before its end, a cut connection) costs the file.
    if (m_bBodyComplete) {
        completeDownload();
        return;
    }

    if (text == QLatin1String("Connection closed")) {
        // No data comes any more, so the inactivity check brings us back here until the count is full.
        if (++m_nClosedCount > kMaxClosedCount) {
            m_nClosedCount = 0;
            restartFromScratch(DownloadError::ServerError,
                               QStringLiteral("Connection closed while downloading %1").arg(fileNameForText()));
        }
        return;
    }

    const Answer answer = checkAnswer();
    if (answer == Answer::Redirect && !m_bTimedOut) {
        followRedirect();
        return;
    }

    const bool failed = code != QNetworkReply::NoError || m_bTimedOut || answer != Answer::Body;
    if (failed) {
        m_bSuccess = false;
        noteAttemptFailure(code, text);
        if (m_nTryCount <= m_nMaxTry) {
            ++m_nTryCount;
            dropReply(true);
            tryDownloadAgain();
            return;
        }
    } else {
        m_bSuccess = true;
        if (!m_bLengthKnown) {
            // No length to hold it against: a body that ended cleanly is the file.
            completeDownload();
            return;
        }
    }

    if (!m_pFile)
        return;

    if (failed && m_nHave == m_nFileSize) {
        // Nothing left to fetch (an empty file), yet no answer brought it.
        finish(m_attemptError, m_strAttemptError);
        return;
    }
    if (failed) {
        restartFromScratch(m_attemptError, m_strAttemptError);
        return;
    }
    restartFromScratch(DownloadError::BadAnswer,
                       QStringLiteral("%1: the server sent %2 bytes, not the %3 it announced")
                           .arg(fileNameForText()).arg(m_nHave).arg(m_nFileSize));
}

void Http::noteAttemptFailure(QNetworkReply::NetworkError code, const QString &text)
{
    const int status = m_pReply ? HttpAnswer::statusOf(m_pReply) : 0;
    if (m_bTimedOut) {
        m_attemptError = DownloadError::TimedOut;
        m_strAttemptError = HttpAnswer::timedOutText(fileNameForText());
    } else if (status == 206 && m_answer == Answer::Refused) {
        m_attemptError = DownloadError::BadAnswer;
        m_strAttemptError = QStringLiteral("%1: the server sent another part of the file than was asked for")
                                .arg(fileNameForText());
    } else if (status == 0 && HttpAnswer::isConnectionFailure(code)) {
        m_attemptError = DownloadError::Unreachable;
        m_strAttemptError = HttpAnswer::unreachableText(code);
    } else if (code == QNetworkReply::NoError) {
        m_attemptError = DownloadError::BadAnswer;
        m_strAttemptError = QStringLiteral("%1: the server answered %2 without the file").arg(fileNameForText()).arg(status);
    } else {
        m_attemptError = DownloadError::ServerError;
        m_strAttemptError = HttpAnswer::withoutServerAddress(text);
    }
    qCDebug(lcNet) << "attempt" << m_nTryCount << "failed:" << m_strAttemptError;
}

void Http::followRedirect()
{
    const QUrl from = m_pReply->url();
    const QUrl to = HttpAnswer::redirectOf(m_pReply);
    dropReply(true);
    if (!to.isValid() || !HttpAnswer::redirectAllowed(from, to) || ++m_nRedirects > HttpAnswer::kMaxRedirects) {
        qCWarning(lcNet) << "download of" << fileNameForText() << "redirected to" << to << "after"
                         << m_nRedirects - 1 << "redirects: not followed";
        finish(DownloadError::Redirected, HttpAnswer::redirectedText());
        return;
    }
    m_strUrl = to.toString();
    sendGet(m_bRanged);
}

void Http::tryDownloadAgain()
{
    qCDebug(lcNet) << "tryDownloadAgain called";
    if (!m_pFile) {
        m_pFile = new QFile(m_strTmpPath);
        if (!m_pFile->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            qCDebug(lcNet) << "file open error" << m_strTmpPath;
            const QString reason = m_pFile->errorString();
            delete m_pFile;
            m_pFile = nullptr;
            finish(DownloadError::LocalFile,
                   QStringLiteral("Cannot write the downloaded file %1: %2").arg(fileNameForText(), reason));
            return;
        }
        m_nHave = m_pFile->size();
        m_pFile->seek(m_nHave);
    }
    m_nResumeOffset = m_nProgressBase = m_nHave;
    sendGet(true);
}

void Http::completeDownload()
{
    if (!m_pFile)
        return;
    m_pFile->flush();
    m_pFile->close();
    dropReply(m_pReply && !m_pReply->isFinished());

    // An older file at the target is replaced; success is never reported while it stays.
    const QString target = QFileInfo(m_strTmpPath.left(m_strTmpPath.size() - 4)).absoluteFilePath();
    QFile old(target);
    if (old.exists() && !old.remove()) {
        finish(DownloadError::LocalFile,
               QStringLiteral("Cannot replace the file %1: %2").arg(fileNameForText(), old.errorString()));
        return;
    }
    QFile tmp(m_strTmpPath);
    if (!tmp.rename(target)) {
        finish(DownloadError::LocalFile,
               QStringLiteral("Cannot write the downloaded file %1: %2").arg(fileNameForText(), tmp.errorString()));
        return;
    }
    m_strTmpPath.clear();
    finish(DownloadError::None, QString());
}

void Http::restartFromScratch(DownloadError kind, const QString &reasonWhenExhausted)
{
    if (m_pFile) {
        m_pFile->close();
        delete m_pFile;
        m_pFile = nullptr;
    }
    dropReply(true);
    QFile::remove(m_strTmpPath);
    m_strTmpPath.clear();
    // A server that always sends something else than it announces would otherwise keep us here for good.
    if (m_nRestarts >= kMaxRestarts) {
        finish(kind, reasonWhenExhausted);
        return;
    }
    qCDebug(lcNet) << "starting over:" << reasonWhenExhausted;
    ++m_nRestarts;
    m_nClosedCount = 0;
    startDownload();
}

void Http::finish(DownloadError kind, const QString &failureText, bool reportFullProgress)
{
    const bool success = kind == DownloadError::None;
    const QString target = m_strPath;
    if (!success)
        qCWarning(lcNet) << "download of" << fileNameForText() << "failed:" << failureText;
    if (m_pFile) {
        m_pFile->close();
        delete m_pFile;
        m_pFile = nullptr;
    }
    dropReply(true);
    if (!m_strTmpPath.isEmpty())
        QFile::remove(m_strTmpPath);
    m_strPath.clear();
    m_strTmpPath.clear();
    m_strUrl.clear();
    m_strRequestedUrl.clear();
    m_nResumeOffset = 0;
    m_nProgressBase = 0;
    m_nTryCount = 0;
    m_nHave = 0;
    m_bBodyComplete = false;
    m_bSuccess = success;
    m_lastError = kind;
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
    const QString path = QUrl(m_strRequestedUrl).path();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
