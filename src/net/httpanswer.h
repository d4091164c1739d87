#pragma once
// What the downloader makes of a file server's answers: the Content-Range of a partial answer, which
// redirects it follows, which network errors mean that the server cannot be reached at all, and the texts
// of the failures. Pure functions, callable from any thread.

#include "net/downloadresult.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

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

// Why an attempt that brought nothing usable failed, when the probe and the transfer see it alike: it timed
// out, the server could not be reached (status 0), or the server's own error, its address left out.
struct Failure {
    DownloadError error = DownloadError::ServerError;
    QString text;
};
Failure attemptFailure(bool timedOut, int status, QNetworkReply::NetworkError code, const QString &errorText,
                       const QString &fileName);

// The texts of the failures whose wording callers recognise.
QString notFoundText();
QString invalidNameText();
QString redirectedText();
QString timedOutText(const QString &fileName);

} // namespace HttpAnswer
