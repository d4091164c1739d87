#pragma once
// One resumable file download from the file server to a local (program) path: a size probe for the length,
// the body into a checked temporary file (net/partialfile.h), ranged retries after a stall or an error, a
// restart from scratch when the finished file does not have the announced length, and one finished() per
// download carrying how it ended.
//
// A transfer that stalls or crawls ends its attempt, an answer that is not the file ends its attempt as soon
// as its status is known, retries, restarts and redirects are bounded, and the whole download has a time
// allowance that grows with its size, so every download ends in bounded time. Downloads of one object run one at a time. A FileDownload is used
// only from the thread it lives in; each thread's downloads share that thread's network access manager
// (net/threadnetwork.h).

#include "net/downloadresult.h"
#include "net/partialfile.h"
#include "net/transferrate.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QString>

class QTimerEvent;

class FileDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileDownload)

public:
    explicit FileDownload(QObject *parent = nullptr);
    // An unfinished download is dropped and leaves no temporary file; finished() does not follow.
    ~FileDownload() override;

    // Starts a download of url to path. One at a time: call again only after finished(), from its slot if
    // need be. finished() may follow before this returns. expectedSize, when not negative, is the length
    // the file must have (from the signed list of files): a server that announces another length fails
    // the download at once, and nothing past it is ever received.
    void start(const QString &url, const QString &path, qint64 expectedSize = -1);
    // The most a file fetched by this object may hold (0: no limit but kMaxUnannouncedSize for bodies
    // without a length). A server that announces more fails the download before the transfer.
    void setMaxSize(qint64 bytes) { m_maxSize = bytes > 0 ? bytes : 0; }
    // Stops the download in hand: nothing of it is left at path, and finished() follows with
    // DownloadError::Stopped (at once, or within one size-probe attempt while the length is being asked).
    // Nothing when idle. Called on this object's thread.
    void cancel();

    // Restarts from scratch one download may make before it gives up.
    static constexpr int kMaxRestarts = 3;
    // The most a body without an announced length may bring.
    static constexpr qint64 kMaxUnannouncedSize = 512LL * 1024 * 1024;
    // Tests only: another cap for bodies without a length; 0 restores kMaxUnannouncedSize.
    static void setUnannouncedLimitForTests(qint64 bytes);
    // The whole download, retries and restarts together, may take this long (ms) for a file of bytes bytes:
    // a grace of four rate windows (Timing::DownloadRateWindow), then the time the file takes at four times
    // the least rate (Timing::DownloadRateFloor). A server that keeps every attempt just alive cannot hold
    // it longer.
    static qint64 timeAllowance(qint64 bytes);
    // Tests only: another grace in place of the four rate windows; 0 restores it.
    static void setAllowanceGraceForTests(qint64 ms);

signals:
    // The share of the file that has arrived, 0 to 100; 100 alone when the download fails before any transfer.
    void progressChanged(int percent);
    // Exactly once per start(), after the object is idle again.
    void finished(const DownloadResult &result);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    using Answer = PartialFile::Answer;
    using Drained = PartialFile::Drained;

    void begin();
    // The announced length (0: none, *lengthKnown false), or -1 with the attempt's failure noted.
    qint64 probeSize(bool *lengthKnown);
    void sendGet(bool ranged);
    void retry();
    Answer checkAnswer();
    Drained drain();   // what the reply holds, appended to the file when it is a checked body
    void handleDrained(Drained result);
    void dropReply(bool abort);
    void followRedirect();
    void noteAttemptFailure(QNetworkReply::NetworkError code, const QString &text);
    void complete();
    bool crawling();
    // Drops what was received and starts over with a new probe, or fails with this reason when the
    // restarts are used up.
    void restartFromScratch(DownloadError kind, const QString &reasonWhenExhausted);
    // Ends the attempt in hand once the reply's status says it brings no part of the file.
    void endRefusedAttempt();
    // Back to idle (a failed download leaves no temporary file), then one finished().
    void finish(DownloadError kind, const QString &failureText, bool reportFullProgress = false);
    QString fileNameForText() const;

    void onReplyFinished();
    void onReadyRead();
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);

    QNetworkReply *m_reply = nullptr;
    PartialFile m_file;
    TransferRate m_rate;
    QString m_path;             // target path as the owner gave it
    QString m_url;              // where the file is fetched from now: the owner's URL or where it was redirected
    QString m_requestedUrl;     // the owner's URL: each restart probes it again, texts name its file
    int m_tryCount = 0;
    qint64 m_resumeOffset = 0;
    qint64 m_progressBase = 0;
    int m_timerId = 0;
    int m_timerInterval = 3000;
    int m_idleTime = 0;
    bool m_timedOut = false;
    qint64 m_expectedSize = -1;   // the length the owner expects, -1 when it gives none
    qint64 m_maxSize = 0;
    bool m_probing = false;     // the size probe's nested loops run
    bool m_cancelled = false;   // cancel() came for the download in hand
    QElapsedTimer m_clock;          // runs from start(): the whole download's time
    qint64 m_allowance = 0;         // ms the whole download may take, 0 until a probe gave a length
    int m_restarts = 0;
    int m_redirects = 0;
    bool m_ranged = false;      // the current request carries a Range header
    Answer m_answer = Answer::Unchecked;
    // The failure of the last failed attempt, reported if the download gives up on it.
    DownloadError m_attemptError = DownloadError::None;
    QString m_attemptErrorText;
};
