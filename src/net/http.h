#pragma once
// Downloads one file at a time from the file server to a local (program) path: a HEAD probe for the length,
// the body into "<path>.tmp", ranged retries after a stall or an error, a restart from scratch when the
// finished file does not have the announced length, and one sigDownloadFinished per download.
//
// Only a checked body reaches the file: a 200 (the whole file, from an empty file) or a 206 whose
// Content-Range starts exactly at the bytes already held and names the announced length. Nothing is
// written past the announced length, a body without one is capped, and a transfer that stalls or crawls
// ends its attempt, so every download ends in bounded time.
// An Http object is used only from the thread it lives in.

#include "net/httpanswer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimerEvent;

class Http final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Http)

public:
    explicit Http(QObject *parent = nullptr);
    ~Http() override;

    // Starts a download of url to path. One at a time: call again only after sigDownloadFinished.
    void downloadFile(const QString &url, const QString &path);
    // The length the server announces for url (Content-Length of a HEAD answer; 0 when it sends none),
    // -1 when the file is not there or every attempt failed, -2 when the server refuses it.
    qint64 getFileSize(const QString &url, int tries);

    // Why the last download failed (None after a success), valid from sigDownloadFinished on.
    DownloadError lastError() const { return m_lastError; }

    // The access manager that the downloads of the calling thread share (created on first use).
    static QNetworkAccessManager *threadManager();
    // Restarts from scratch one download may make before it gives up.
    static constexpr int kMaxRestarts = 3;
    // The most a body without an announced length may bring.
    static constexpr qint64 kMaxUnannouncedSize = 512LL * 1024 * 1024;
    // Tests only: another cap for bodies without a length; 0 restores kMaxUnannouncedSize.
    static void setUnannouncedLimitForTests(qint64 bytes);

signals:
    void sigCurrentDownloadFile(int nPercentage);
    // On success strFile is the target path; on failure a text for the user, never the path.
    void sigDownloadFinished(QString strFile, bool bSuccess);

private slots:
    void downloadFinished();
    void downloadReadyRead();
    void updateDataReadProgress(qint64 bytesReceived, qint64 bytesTotal);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // What the current reply turned out to be, decided once its status is known.
    enum class Answer { Unchecked, Body, Refused, Redirect };
    enum class Drained { Ok, TooLong, WriteFailed };

    void startDownload();
    void sendGet(bool ranged);
    void tryDownloadAgain();
    void connectReply();
    Answer checkAnswer();
    Drained drainReply();   // what the reply holds, appended to the temporary file when it is a checked body
    void handleDrained(Drained result);
    void dropReply(bool abort);
    void followRedirect();
    void noteAttemptFailure(QNetworkReply::NetworkError code, const QString &text);
    void completeDownload();
    // Drops what was received and starts over with a new probe, or fails with this reason when the
    // restarts are used up.
    void restartFromScratch(DownloadError kind, const QString &reasonWhenExhausted);
    // Back to idle (a failed download leaves no temporary file), then one sigDownloadFinished.
    void finish(DownloadError kind, const QString &failureText, bool reportFullProgress = false);
    bool crawling();
    qint64 sizeLimit() const;
    QString fileNameForText() const;

    QNetworkReply *m_pReply = nullptr;
    QFile *m_pFile = nullptr;
    bool m_bSuccess = false;
    QString m_strPath;          // target path as the owner gave it (reported back on success)
    QString m_strTmpPath;       // host path of the temporary file
    QString m_strUrl;           // where the file is fetched from now: the owner's URL or where it was redirected
    QString m_strRequestedUrl;  // the owner's URL: each restart probes it again, texts name its file
    qint64 m_nFileSize = 0;
    int m_nMaxTry = 3;
    int m_nTryCount = 0;
    qint64 m_nResumeOffset = 0;
    qint64 m_nProgressBase = 0;
    int m_nTimerId = 0;
    int m_nTimerInterval = 3000;
    int m_nIdleTime = 0;
    bool m_bTimedOut = false;
    int m_nClosedCount = 0;
    // Whether the server announced a length. Without one a body counts as complete when it ends cleanly.
    bool m_bLengthKnown = false;
    int m_nRestarts = 0;
    int m_nRedirects = 0;
    qint64 m_nHave = 0;         // bytes in the temporary file
    bool m_bBodyComplete = false;
    bool m_bRanged = false;     // the current request carries a Range header
    Answer m_answer = Answer::Unchecked;
    // The failure of the last failed attempt, reported if the download gives up on it.
    DownloadError m_attemptError = DownloadError::None;
    QString m_strAttemptError;
    DownloadError m_lastError = DownloadError::None;
    // Bytes of the current attempt against its clock, one sample per tick, for the rate floor.
    QElapsedTimer m_attemptClock;
    qint64 m_nAttemptBytes = 0;
    QVector<QPair<qint64, qint64>> m_rateSamples;
    QByteArray m_buffer;
};
