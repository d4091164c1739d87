#include "net/filedownload.h"

#include "net/httpanswer.h"
#include "net/sizeprobe.h"
#include "net/threadnetwork.h"

#include "util/logcategories.h"
#include "util/timing.h"
#include "platform/platform.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>
#include <QUrl>

#include <atomic>

namespace {

const int kProbeTries = 10;
const QString kStoppedText = QStringLiteral("stopped before the file was complete");
// Ranged retries of one attempt before the download starts over.
const int kMaxRetries = 3;
// What Qt may hold of a reply before we have read it. Bounded, Qt reads the socket only as fast as the file
// is written, and an abort takes hold at once even while a server floods the connection; unbounded, an
// endless body kept the aborted connection reading and starved the next request.
const qint64 kReadBufferSize = 4 * 1024 * 1024;

std::atomic<qint64> g_unannouncedLimit{0};   // 0: FileDownload::kMaxUnannouncedSize
std::atomic<qint64> g_allowanceGrace{0};     // 0: four rate windows

qint64 unannouncedCap()
{
    const qint64 overridden = g_unannouncedLimit.load();
    return overridden > 0 ? overridden : FileDownload::kMaxUnannouncedSize;
}

QString cannotWriteText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("Cannot write the downloaded file %1: %2").arg(fileName, reason);
}

} // namespace

FileDownload::FileDownload(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<DownloadResult>();
}

FileDownload::~FileDownload()
{
    dropReply(true);
    // m_file goes next and removes an unfinished temporary file.
}

void FileDownload::setUnannouncedLimitForTests(qint64 bytes)
{
    g_unannouncedLimit.store(bytes > 0 ? bytes : 0);
}

qint64 FileDownload::timeAllowance(qint64 bytes)
{
    const qint64 floor = qMax(1, Timing::value(Timing::DownloadRateFloor));
    const qint64 overridden = g_allowanceGrace.load();
    const qint64 grace = overridden > 0 ? overridden : 4 * qint64(Timing::ms(Timing::DownloadRateWindow));
    return grace + qMax<qint64>(bytes, 0) * 1000 / (4 * floor);
}

void FileDownload::setAllowanceGraceForTests(qint64 ms)
{
    g_allowanceGrace.store(ms > 0 ? ms : 0);
}

void FileDownload::start(const QString &url, const QString &path, qint64 expectedSize)
{
    m_restarts = 0;
    m_cancelled = false;
    m_requestedUrl = url;
    m_path = path;
    m_expectedSize = expectedSize;
    m_allowance = 0;
    m_clock.start();
    begin();
}

void FileDownload::begin()
{
    qCDebug(lcNet) << "FileDownload::begin() thread:" << QThread::currentThreadId();
    threadNetworkManager();

    m_url = m_requestedUrl;
    m_redirects = 0;
    // The probe runs a nested event loop: the owner may delete this object meanwhile.
    QPointer<FileDownload> self(this);
    bool lengthKnown = false;
    const qint64 size = probeSize(&lengthKnown);
    if (!self)
        return;
    if (m_cancelled) {
        finish(DownloadError::Stopped, kStoppedText);
        return;
    }
    if (size < 0) {
        finish(m_attemptError, m_attemptErrorText, true);
        return;
    }
    if (m_expectedSize >= 0 && lengthKnown && size != m_expectedSize) {
        finish(DownloadError::BadAnswer,
               QStringLiteral("%1: the server announces %2 bytes, the list of files says %3")
                   .arg(fileNameForText()).arg(size).arg(m_expectedSize), true);
        return;
    }
    if (m_maxSize > 0 && lengthKnown && size > m_maxSize) {
        finish(DownloadError::BadAnswer,
               QStringLiteral("%1: the server announces %2 bytes, more than the %3 it may have")
                   .arg(fileNameForText()).arg(size).arg(m_maxSize), true);
        return;
    }
    // What the owner knows of the length stands for a length the server leaves out: nothing past it is
    // received.
    qint64 length = size;
    if (m_expectedSize >= 0 && !lengthKnown) {
        length = m_expectedSize;
        lengthKnown = true;
    }
    const qint64 cap = m_maxSize > 0 ? qMin(m_maxSize, unannouncedCap()) : unannouncedCap();
    if (m_allowance == 0)
        m_allowance = timeAllowance(lengthKnown ? length : cap);

    QString reason;
    if (!m_file.open(platform::hostPath(m_path), length, lengthKnown, cap, &reason)) {
        qCWarning(lcNet) << "cannot open the download file" << m_path;
        finish(DownloadError::LocalFile, cannotWriteText(fileNameForText(), reason));
        return;
    }

    m_progressBase = 0;
    m_resumeOffset = 0;
    m_tryCount = 1;
    sendGet(false);

    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerInterval = Timing::ms(Timing::DownloadTick);
    m_timerId = startTimer(m_timerInterval, Qt::CoarseTimer);
}

qint64 FileDownload::probeSize(bool *lengthKnown)
{
    // The probe runs nested event loops: the owner may delete this object meanwhile.
    QPointer<FileDownload> self(this);
    m_probing = true;
    const SizeProbe::Result result = SizeProbe::run(QUrl(m_requestedUrl), kProbeTries, fileNameForText(),
                                                    [&self] { return !self.isNull() && !self->m_cancelled; });
    if (!self)
        return -1;
    m_probing = false;
    if (result.url.isValid())
        m_url = result.url.toString();
    m_attemptError = result.error;
    m_attemptErrorText = result.errorText;
    *lengthKnown = result.size >= 0 && result.lengthKnown;
    return result.size;
}

void FileDownload::sendGet(bool ranged)
{
    QNetworkRequest request{QUrl(m_url)};
    if (ranged) {
        // The upper bound is the length itself, as the file server has always been asked.
        const QString range = m_file.lengthKnown()
                                  ? QStringLiteral("bytes=%1-%2").arg(m_resumeOffset).arg(m_file.length())
                                  : QStringLiteral("bytes=%1-").arg(m_resumeOffset);
        request.setRawHeader("Range", range.toLatin1());
    }
    m_ranged = ranged;
    m_answer = Answer::Unchecked;
    m_idleTime = 0;
    m_timedOut = false;
    m_rate.restart();
    m_reply = threadNetworkManager()->get(request);
    m_reply->setReadBufferSize(kReadBufferSize);
    connect(m_reply, &QNetworkReply::finished, this, &FileDownload::onReplyFinished);
    connect(m_reply, &QNetworkReply::readyRead, this, &FileDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &FileDownload::onDownloadProgress);
}

void FileDownload::cancel()
{
    if (m_path.isEmpty())
        return;
    m_cancelled = true;
    // The probe ends at its next check, and begin() finishes the download.
    if (!m_probing)
        finish(DownloadError::Stopped, kStoppedText);
}

void FileDownload::dropReply(bool abort)
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    // Disconnected first, so the abort's own finished() cannot come back as the next request's end.
    reply->disconnect(this);
    if (abort)
        reply->abort();
    reply->deleteLater();
}

FileDownload::Answer FileDownload::checkAnswer()
{
    if (m_answer != Answer::Unchecked || !m_reply || !m_file.isOpen())
        return m_answer;
    m_answer = m_file.judge(m_reply);
    // A whole file sent in answer to a range starts the count over.
    if (m_answer == Answer::Body && m_file.held() == 0)
        m_resumeOffset = m_progressBase = 0;
    if (m_answer == Answer::Refused && HttpAnswer::statusOf(m_reply) == 206) {
        qCWarning(lcNet) << "partial answer for" << fileNameForText() << "does not continue the"
                         << m_file.held() << "bytes held:" << m_reply->rawHeader("Content-Range");
    }
    return m_answer;
}

void FileDownload::onReadyRead()
{
    if (!m_reply || !m_file.isOpen())
        return;
    const Drained result = drain();
    if (result == Drained::Ok && (m_answer == Answer::Refused || m_answer == Answer::Redirect)) {
        // An error page, a redirect's page or the wrong part of the file is not worth reading to its end,
        // and a server that sends it without end must not keep the attempt alive: it ends now.
        m_reply->disconnect(this);
        const QPointer<QNetworkReply> reply(m_reply);
        QMetaObject::invokeMethod(this, [this, reply] {
            if (reply && reply == m_reply)
                endRefusedAttempt();
        }, Qt::QueuedConnection);
    } else if (result != Drained::Ok) {
        // Handled, and the reply aborted, once it has left its own signal; it brings nothing more meanwhile.
        m_reply->disconnect(this);
        const QPointer<QNetworkReply> reply(m_reply);
        QMetaObject::invokeMethod(this, [this, reply, result] {
            if (reply && reply == m_reply)
                handleDrained(result);
        }, Qt::QueuedConnection);
    }
}

FileDownload::Drained FileDownload::drain()
{
    // The page a server sends with an error status ("Service Unavailable") is no part of the file: written,
    // the ranged retry would resume behind it and could reach the announced length with the page inside.
    const bool isFile = checkAnswer() == Answer::Body;
    qint64 read = 0;
    const Drained result = m_file.append(m_reply, isFile, &read);
    // Only bytes of the file count as activity; a page that is thrown away keeps no attempt alive.
    if (isFile) {
        m_rate.add(read);
        if (read > 0)
            m_idleTime = 0;
    }
    return result;
}

void FileDownload::handleDrained(Drained result)
{
    dropReply(true);
    if (!m_file.isOpen())
        return;
    if (result == Drained::WriteFailed) {
        finish(DownloadError::LocalFile, cannotWriteText(fileNameForText(), m_file.errorString()));
        return;
    }
    if (m_file.lengthKnown()) {
        restartFromScratch(DownloadError::BadAnswer,
                           QStringLiteral("%1: the server sent more than the %2 bytes %3")
                               .arg(fileNameForText())
                               .arg(m_file.length())
                               .arg(m_expectedSize >= 0 ? QStringLiteral("the list of files gives")
                                                        : QStringLiteral("it announced")));
    } else {
        // The same server would only send it again.
        finish(DownloadError::BadAnswer,
               QStringLiteral("%1: the server sent more than %2 bytes without announcing a length")
                   .arg(fileNameForText()).arg(m_file.limit()));
    }
}

void FileDownload::endRefusedAttempt()
{
    if (!m_reply)
        return;
    const int status = HttpAnswer::statusOf(m_reply);
    if (m_answer == Answer::Redirect) {
        followRedirect();
        return;
    }
    if (status >= 400) {
        // The words the finished reply would have carried, so an endless page fails as a short one does.
        const QString phrase =
            QString::fromLatin1(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        m_attemptError = DownloadError::ServerError;
        m_attemptErrorText = HttpAnswer::withoutServerAddress(
            QStringLiteral("Error transferring %1 - server replied: %2").arg(m_reply->url().toString(), phrase));
        qCDebug(lcNet) << "attempt" << m_tryCount << "failed:" << m_attemptErrorText;
        if (m_tryCount <= kMaxRetries) {
            ++m_tryCount;
            dropReply(true);
            retry();
            return;
        }
        if (m_file.held() == m_file.length() && m_file.lengthKnown()) {
            finish(m_attemptError, m_attemptErrorText);
            return;
        }
        restartFromScratch(m_attemptError, m_attemptErrorText);
        return;
    }
    onReplyFinished();
}

void FileDownload::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal == -1 || checkAnswer() != Answer::Body)
        return;
    const qint64 whole = bytesTotal + m_progressBase;
    if (whole <= 0)   // an empty body has no fraction to report
        return;
    const float fraction = float(bytesReceived + m_progressBase) / float(whole);
    emit progressChanged(qBound(0, int(fraction * 100), 100));
}

bool FileDownload::crawling()
{
    // Only a transfer under way can crawl; a reply that has ended waits for the stall check.
    if (!m_reply || m_reply->isFinished())
        return false;
    qint64 got = 0;
    qint64 span = 0;
    if (!m_rate.belowFloor(&got, &span))
        return false;
    qCWarning(lcNet) << "download of" << fileNameForText() << "brought" << got << "bytes in" << span
                     << "ms, under the least rate: attempt ended";
    return true;
}

void FileDownload::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId || m_timerId == 0) {
        QObject::timerEvent(event);
        return;
    }
    // Checked only while a transfer is in hand: a restart's probe runs its own bounded loop meanwhile.
    if (m_reply && m_allowance > 0 && m_clock.elapsed() > m_allowance) {
        qCWarning(lcNet) << "download of" << fileNameForText() << "ran past its allowance of" << m_allowance << "ms";
        finish(DownloadError::TimedOut, QStringLiteral("Downloading %1 took longer than its size allows")
                                            .arg(fileNameForText()));
        return;
    }
    m_idleTime += m_timerInterval;
    if (m_idleTime > Timing::ms(Timing::DownloadStall) - m_timerInterval || crawling()) {
        m_timedOut = true;
        m_idleTime = 0;
        onReplyFinished();
    }
}

void FileDownload::onReplyFinished()
{
    if (!m_reply)
        return;
    const QNetworkReply::NetworkError code = m_reply->error();
    const QString text = m_reply->errorString();
    qCDebug(lcNet) << "reply finished:" << text;

    if (text == QLatin1String("Operation canceled"))
        return;

    // Whatever the reply still holds belongs at the end of the file, whichever way it ended.
    if (m_file.isOpen()) {
        const Drained result = drain();
        if (result != Drained::Ok) {
            handleDrained(result);
            return;
        }
    }
    // The whole announced file came in a checked body: nothing that happens to the reply after that
    // (a stall before its end, a cut connection) costs the file.
    if (m_file.complete()) {
        complete();
        return;
    }

    const Answer answer = checkAnswer();
    if (answer == Answer::Redirect && !m_timedOut) {
        followRedirect();
        return;
    }

    // A body that ends before its own Content-Length was cut, however the reply reports it: it is resumed
    // as a closed connection is.
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const bool cut = code == QNetworkReply::NoError && !m_timedOut && answer == Answer::Body && announced.isValid()
                     && m_file.held() - m_resumeOffset < announced.toLongLong();
    const QNetworkReply::NetworkError attemptCode = cut ? QNetworkReply::RemoteHostClosedError : code;
    const bool failed = attemptCode != QNetworkReply::NoError || m_timedOut || answer != Answer::Body;
    if (failed) {
        noteAttemptFailure(attemptCode, text);
        if (m_tryCount <= kMaxRetries) {
            ++m_tryCount;
            dropReply(true);
            retry();
            return;
        }
    } else if (!m_file.lengthKnown()) {
        // No length to hold it against: a body that ended cleanly is the file.
        complete();
        return;
    }

    if (!m_file.isOpen())
        return;

    if (failed && m_file.held() == m_file.length()) {
        // Nothing left to fetch (an empty file), yet no answer brought it.
        finish(m_attemptError, m_attemptErrorText);
        return;
    }
    if (failed) {
        restartFromScratch(m_attemptError, m_attemptErrorText);
        return;
    }
    restartFromScratch(DownloadError::BadAnswer,
                       QStringLiteral("%1: the server sent %2 bytes, not the %3 it announced")
                           .arg(fileNameForText()).arg(m_file.held()).arg(m_file.length()));
}

void FileDownload::noteAttemptFailure(QNetworkReply::NetworkError code, const QString &text)
{
    const int status = m_reply ? HttpAnswer::statusOf(m_reply) : 0;
    if (!m_timedOut && status == 206 && m_answer == Answer::Refused) {
        m_attemptError = DownloadError::BadAnswer;
        m_attemptErrorText = QStringLiteral("%1: the server sent another part of the file than was asked for")
                                 .arg(fileNameForText());
    } else if (!m_timedOut && code == QNetworkReply::RemoteHostClosedError) {
        // A cut connection is resumed at once, as a stall is; its text names the file, not the server.
        m_attemptError = DownloadError::ServerError;
        m_attemptErrorText = QStringLiteral("Connection closed while downloading %1").arg(fileNameForText());
    } else if (!m_timedOut && code == QNetworkReply::NoError) {
        m_attemptError = DownloadError::BadAnswer;
        m_attemptErrorText =
            QStringLiteral("%1: the server answered %2 without the file").arg(fileNameForText()).arg(status);
    } else {
        const HttpAnswer::Failure failure =
            HttpAnswer::attemptFailure(m_timedOut, status, code, text, fileNameForText());
        m_attemptError = failure.error;
        m_attemptErrorText = failure.text;
    }
    qCDebug(lcNet) << "attempt" << m_tryCount << "failed:" << m_attemptErrorText;
}

void FileDownload::followRedirect()
{
    const QUrl from = m_reply->url();
    const QUrl to = HttpAnswer::redirectOf(m_reply);
    dropReply(true);
    if (!to.isValid() || !HttpAnswer::redirectAllowed(from, to) || ++m_redirects > HttpAnswer::kMaxRedirects) {
        qCWarning(lcNet) << "download of" << fileNameForText() << "redirected to" << to << "after"
                         << m_redirects - 1 << "redirects: not followed";
        finish(DownloadError::Redirected, HttpAnswer::redirectedText());
        return;
    }
    m_url = to.toString();
    sendGet(m_ranged);
}

void FileDownload::retry()
{
    qCDebug(lcNet) << "retrying from" << m_file.held();
    // Every attempt writes into the file that begin() opened; without it there is nothing to resume.
    if (!m_file.isOpen()) {
        finish(DownloadError::LocalFile, cannotWriteText(fileNameForText(), QStringLiteral("it is not open")));
        return;
    }
    m_resumeOffset = m_progressBase = m_file.held();
    sendGet(true);
}

void FileDownload::complete()
{
    if (!m_file.isOpen())
        return;
    dropReply(m_reply && !m_reply->isFinished());
    QString failure;
    if (!m_file.commit(fileNameForText(), &failure)) {
        finish(DownloadError::LocalFile, failure);
        return;
    }
    finish(DownloadError::None, QString());
}

void FileDownload::restartFromScratch(DownloadError kind, const QString &reasonWhenExhausted)
{
    m_file.discard();
    dropReply(true);
    // A server that always sends something else than it announces would otherwise keep us here for good.
    if (m_restarts >= kMaxRestarts) {
        finish(kind, reasonWhenExhausted);
        return;
    }
    qCDebug(lcNet) << "starting over:" << reasonWhenExhausted;
    ++m_restarts;
    begin();
}

void FileDownload::finish(DownloadError kind, const QString &failureText, bool reportFullProgress)
{
    DownloadResult result;
    result.path = m_path;
    result.error = kind;
    if (!result.ok()) {
        result.text = failureText;
        qCWarning(lcNet) << "download of" << fileNameForText() << "failed:" << failureText;
    }
    m_file.discard();
    dropReply(true);
    m_path.clear();
    m_url.clear();
    m_requestedUrl.clear();
    m_resumeOffset = 0;
    m_progressBase = 0;
    m_tryCount = 0;
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = 0;
    // State is clear before the signal: the owner may start the next download from its slot.
    if (reportFullProgress)
        emit progressChanged(100);
    emit finished(result);
}

QString FileDownload::fileNameForText() const
{
    const QString path = QUrl(m_requestedUrl).path();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
