#pragma once
// Downloads one file at a time from the file server to a local (program) path: a HEAD probe for the length,
// the body into "<path>.tmp", ranged retries after a stall or an error, a restart from scratch when the
// finished file does not have the announced length, and one sigDownloadFinished per download.
// An Http object is used only from the thread it lives in.

#include <QByteArray>
#include <QObject>
#include <QString>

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

    // The access manager that the downloads of the calling thread share (created on first use).
    static QNetworkAccessManager *threadManager();
    // Restarts from scratch one download may make before it gives up.
    static constexpr int kMaxRestarts = 3;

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
    void startDownload(const QString &url, const QString &path);
    void tryDownloadAgain();
    void connectReply();
    void drainReply();   // everything the reply holds, appended to the temporary file
    void dropReply(bool abort);
    // Drops what was received and starts over with a new probe, or fails with this text when the
    // restarts are used up.
    void restartFromScratch(const QString &reasonWhenExhausted);
    // Back to idle, then one sigDownloadFinished.
    void finish(bool success, const QString &failureText, bool reportFullProgress = false);
    QString fileNameForText() const;
    static QString stripServerAddress(QString text);

    QNetworkReply *m_pReply = nullptr;
    QFile *m_pFile = nullptr;
    bool m_bSuccess = false;
    QString m_strPath;          // target path as the owner gave it (reported back on success)
    QString m_strTmpPath;       // host path of the temporary file
    QString m_strUrl;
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
    // Whether the HEAD answer carried a Content-Length. Without one there is nothing to compare the
    // finished file with, so a transfer that ends without error is taken as it is.
    bool m_bLengthKnown = false;
    int m_nRestarts = 0;
    QByteArray m_buffer;
};
