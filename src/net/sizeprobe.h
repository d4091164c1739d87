#pragma once
// The length a file server announces for one URL, asked before a download: a HEAD request (a one-byte
// ranged GET where the server does not know HEAD), redirects within the server followed without using up
// an attempt, each attempt bounded by the stall limit. Runs nested event loops in the calling thread.

#include "net/httpanswer.h"

#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <functional>

class SizeProbe final {
public:
    struct Result {
        // The announced length (0 when the server sends none), -1 when the file is not there or every
        // attempt failed, -2 when the server refuses the name.
        qint64 size = -1;
        bool lengthKnown = false;   // the server announced a length (valid when size >= 0)
        QUrl url;                   // where the last redirect followed led; invalid when none was followed
        // The failure of the last failed attempt (NotFound before any attempt failed) and its text.
        DownloadError error = DownloadError::NotFound;
        QString errorText;
    };

    // tries: attempts that may fail before the probe gives up. fileName names the file in texts.
    // askerAlive is asked after each attempt; once it says no, the probe ends at once.
    static Result run(const QUrl &url, int tries, const QString &fileName, const std::function<bool()> &askerAlive);

private:
    struct Answer {
        int status = 0;                 // 0: no HTTP answer
        QNetworkReply::NetworkError code = QNetworkReply::NoError;
        QString text;
        bool timedOut = false;
        qint64 length = -1;             // -1: none announced
        QUrl redirect;                  // resolved Location of a 3xx
    };

    static Answer probeOnce(const QUrl &url, bool rangedGet);
};
