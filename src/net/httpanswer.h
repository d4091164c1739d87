#pragma once
// What the downloader makes of a file server's answers: the kinds of failure a download can end in, the
// Content-Range of a partial answer, which redirects it follows, and which network errors mean that the
// server cannot be reached at all.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

// Why a download failed, so callers can act on it without reading the text meant for the user.
enum class DownloadError {
    None,
    NotFound,       // the server answered 404: the file is not there ("server replied: Not Found")
    InvalidName,    // the server refused the name (403), or the name leaves its folder
    Unreachable,    // no answer at the network level: refused, host unknown, TLS failure, network down
    TimedOut,       // the server stopped sending, sent too slowly, or never answered
    Redirected,     // the server sent the request to a place the downloader does not follow
    BadAnswer,      // the answer was not the announced file: wrong part, wrong length, too long
    ServerError,    // any other failing answer (5xx and the like) or transfer error
    LocalFile,      // the download could not be written on this machine
};

namespace HttpAnswer {

// Redirects followed for one request before it fails.
constexpr int kMaxRedirects = 5;

struct ContentRange {
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1;      // -1 when the server gives "*"
};

// "bytes 100-199/1000" or "bytes 100-199/*". False for anything else.
bool parseContentRange(const QByteArray &value, ContentRange *range);

// A redirect stays with the file server: the same scheme, host and port, or from http up to https on the
// same host. Anything else (another host, a downgrade to http, file:, ftp:) is refused.
bool redirectAllowed(const QUrl &from, const QUrl &to);

// True for the errors where no HTTP answer came because the server could not be reached.
bool isConnectionFailure(QNetworkReply::NetworkError code);

// "Cannot reach the file server: <reason>", with a reason that names neither host nor address.
QString unreachableText(QNetworkReply::NetworkError code);

// The HTTP status of a reply (0 when no HTTP answer came) and the resolved target of a 3xx (invalid when none).
int statusOf(const QNetworkReply *reply);
QUrl redirectOf(const QNetworkReply *reply);

// A network error text without the server's address in it ("... http://host/path/file ..." loses
// "http://host/path/"), for the user.
QString withoutServerAddress(QString text);

// The texts of the failures whose wording callers recognise.
QString notFoundText();
QString invalidNameText();
QString redirectedText();
QString timedOutText(const QString &fileName);

} // namespace HttpAnswer
