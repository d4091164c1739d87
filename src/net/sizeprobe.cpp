#include "net/sizeprobe.h"

#include "util/logcategories.h"
#include "util/timing.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

namespace {
// What Qt may hold of a ranged GET's answer: the headers are all the probe reads.
const qint64 kReadBufferSize = 256 * 1024;
} // namespace

SizeProbe::Result SizeProbe::run(const QUrl &url, int tries, const QString &fileName,
                                 const std::function<bool()> &askerAlive)
{
    Result result;
    QUrl current(url);
    int redirects = 0;
    bool rangedGet = false;
    result.errorText = HttpAnswer::notFoundText();
    for (int left = tries - 1; left >= 0;) {
        qCDebug(lcNet) << "size probe of" << fileName << "- attempts left after this one:" << left;
        const Answer answer = probeOnce(current, rangedGet);
        // The asker was deleted meanwhile: nobody waits for the answer, so the server is not asked again.
        if (!askerAlive())
            return result;

        if (answer.status >= 300 && answer.status < 400) {
            // Followed without using up an attempt; the transfer then goes straight to where it led.
            if (!answer.redirect.isValid() || !HttpAnswer::redirectAllowed(current, answer.redirect)
                || ++redirects > HttpAnswer::kMaxRedirects) {
                qCWarning(lcNet) << "size probe of" << fileName << "redirected to" << answer.redirect
                                 << "after" << redirects - 1 << "redirects: not followed";
                result.error = DownloadError::Redirected;
                result.errorText = HttpAnswer::redirectedText();
                return result;
            }
            current = answer.redirect;
            result.url = current;
            continue;
        }
        // A server that does not know HEAD still tells the length of a one-byte ranged GET.
        if (!rangedGet && (answer.status == 405 || answer.status == 501)) {
            rangedGet = true;
            continue;
        }
        if (answer.status == 404) {
            result.error = DownloadError::NotFound;
            result.errorText = HttpAnswer::notFoundText();
            return result;
        }
        if (answer.status == 403) {
            result.error = DownloadError::InvalidName;
            result.errorText = HttpAnswer::invalidNameText();
            result.size = -2;
            return result;
        }
        if (answer.length >= -1 && answer.code == QNetworkReply::NoError && answer.status >= 200
            && answer.status < 300) {
            result.lengthKnown = answer.length >= 0;
            result.size = qMax<qint64>(answer.length, 0);
            return result;
        }
        if (rangedGet && answer.status == 416 && answer.length >= 0) {   // "bytes */0": an empty file
            result.lengthKnown = true;
            result.size = answer.length;
            return result;
        }

        qCDebug(lcNet) << answer.text;
        const HttpAnswer::Failure failure =
            HttpAnswer::attemptFailure(answer.timedOut, answer.status, answer.code, answer.text, fileName);
        result.error = failure.error;
        result.errorText = failure.text;
        --left;
    }
    return result;
}

SizeProbe::Answer SizeProbe::probeOnce(const QUrl &url, bool rangedGet)
{
    // A manager of its own per attempt: an attempt dropped at its limit leaves its reply to it.
    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkRequest request(url);
    QNetworkReply *reply;
    if (rangedGet) {
        request.setRawHeader("Range", "bytes=0-0");
        reply = manager.get(request);
        reply->setReadBufferSize(kReadBufferSize);
        // The headers say all there is to know; a server that ignores Range is not read to its end.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
    } else {
        reply = manager.head(request);
    }
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A server that never answers must not hold the download for good: each attempt gets the same
    // limit as a stalled transfer.
    Answer answer;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, [&answer, reply] {
        answer.timedOut = true;
        reply->abort();
    });
    limit.start(Timing::ms(Timing::DownloadStall));
    if (!reply->isFinished())
        loop.exec();
    // An error answer to the ranged GET is read to its end, so Qt reports it as it reports one to HEAD.
    if (rangedGet && !reply->isFinished() && !answer.timedOut && HttpAnswer::statusOf(reply) >= 300)
        loop.exec();
    limit.stop();

    answer.status = HttpAnswer::statusOf(reply);
    answer.code = reply->error();
    answer.text = reply->errorString();
    answer.redirect = HttpAnswer::redirectOf(reply);
    if (rangedGet && (answer.status == 206 || answer.status == 416)) {
        HttpAnswer::ContentRange range;
        const QByteArray header = reply->rawHeader("Content-Range");
        if (answer.status == 206 && HttpAnswer::parseContentRange(header, &range) && range.first == 0) {
            answer.length = range.total;
        } else if (answer.status == 416 && header.startsWith("bytes */")) {
            bool ok = false;
            const qint64 total = header.mid(8).trimmed().toLongLong(&ok);
            answer.length = ok ? total : -1;
        } else {
            answer.length = -2;   // a partial answer that does not say what it is
        }
    } else {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        answer.length = length.isValid() ? length.toLongLong() : -1;
    }
    if (!reply->isFinished())
        reply->abort();
    return answer;
}
