/*
 * Interprets a file server's replies for the downloader. It parses a Content-Range header and
 * decides whether a redirect target stays on the same server. It sorts network errors into an
 * unreachable server versus the server's own failures, and builds user-facing failure texts that
 * leave out host names and addresses. attemptFailure ties these together: a timeout first, then an
 * unreachable server when no HTTP status came, and otherwise the server's own error text with its
 * address cut out. Each function works only on its arguments and keeps no state.
 */
#include "net/httpanswer.h"

#include <QNetworkRequest>
#include <QRegularExpression>

namespace HttpAnswer {

bool parseContentRange(const QByteArray &value, ContentRange *range)
{
    // Each number is at most 18 digits, so toLongLong cannot overflow qint64. The total may be
    // "*", and whitespace around the value and the case of "bytes" are ignored.
    static const QRegularExpression form(QStringLiteral("^\\s*bytes\\s+(\\d{1,18})-(\\d{1,18})/(\\d{1,18}|\\*)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return false;
    // Filled in a local so that *range is left as it was whenever false is returned.
    ContentRange parsed;
    parsed.first = match.captured(1).toLongLong();
    parsed.last = match.captured(2).toLongLong();
    parsed.total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    // Rejects a range that runs backwards or past a known total: "bytes 0-999/1000" passes, while
    // "bytes 0-1000/1000" fails because the last byte index must be below the total.
    if (parsed.last < parsed.first || (parsed.total >= 0 && parsed.last >= parsed.total))
        return false;
    *range = parsed;
    return true;
}

bool redirectAllowed(const QUrl &from, const QUrl &to)
{
    // A target without a host, such as a relative or file: URL, is refused outright.
    if (!from.isValid() || !to.isValid() || to.host().isEmpty())
        return false;
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    // Credentials in a redirect would be sent on the server's say-so.
    if (!to.userInfo().isEmpty())
        return false;
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    if (fromScheme == toScheme)
        return (toScheme == QLatin1String("http") || toScheme == QLatin1String("https"))
                && from.port(toScheme == QLatin1String("https") ? 443 : 80)
                       == to.port(toScheme == QLatin1String("https") ? 443 : 80);
    // Up to TLS on the same host; its certificate then vouches for the server, whatever the port.
    return fromScheme == QLatin1String("http") && toScheme == QLatin1String("https");
}

bool isConnectionFailure(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::UnknownNetworkError:          // Qt's "Network unreachable" among others
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

QString unreachableText(QNetworkReply::NetworkError code)
{
    // Fixed words: Qt's own texts may name the host ("Host files.example not found").
    QString reason;
    switch (code) {
    case QNetworkReply::ConnectionRefusedError: reason = QStringLiteral("connection refused"); break;
    case QNetworkReply::HostNotFoundError: reason = QStringLiteral("host not found"); break;
    case QNetworkReply::SslHandshakeFailedError: reason = QStringLiteral("secure connection failed"); break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError: reason = QStringLiteral("proxy not available"); break;
    default: reason = QStringLiteral("network unreachable"); break;
    }
    return QStringLiteral("Cannot reach the file server: %1").arg(reason);
}

QString notFoundText()
{
    return QStringLiteral("server replied: Not Found");
}

QString invalidNameText()
{
    return QStringLiteral("The file name is invalid");
}

QString redirectedText()
{
    return QStringLiteral("The file server redirected to another place");
}

QString timedOutText(const QString &fileName)
{
    return QStringLiteral("Connection timed out while downloading %1").arg(fileName);
}

int statusOf(const QNetworkReply *reply)
{
    // An invalid attribute, as when no HTTP answer came, converts to 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QUrl redirectOf(const QNetworkReply *reply)
{
    // A Location given relative to the request is resolved against the reply's URL; an empty one
    // gives an invalid QUrl.
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    return location.isEmpty() ? QUrl() : reply->url().resolved(location);
}

QString withoutServerAddress(QString text)
{
    const int from = text.indexOf(QLatin1String("http"));
    const int to = text.lastIndexOf(QLatin1Char('/'));
    if (from < 0 || to < from)
        return text;
    const QString address = text.mid(from, to - from + 1);
    // remove() drops every occurrence of the cut-out address, not only the first.
    text.remove(address);
    return text;
}

Failure attemptFailure(bool timedOut, int status, QNetworkReply::NetworkError code, const QString &errorText,
                       const QString &fileName)
{
    Failure failure;
    // A timeout wins over any status or error code; a connection failure counts as unreachable
    // only when no HTTP status arrived, so any code that came with a status stays a server error.
    if (timedOut) {
        failure.error = DownloadError::TimedOut;
        failure.text = timedOutText(fileName);
    } else if (status == 0 && isConnectionFailure(code)) {
        failure.error = DownloadError::Unreachable;
        failure.text = unreachableText(code);
    } else {
        failure.error = DownloadError::ServerError;
        failure.text = withoutServerAddress(errorText);
    }
    return failure;
}

} // namespace HttpAnswer
