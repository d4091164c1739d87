#pragma once
// The download of one missing system file: where it belongs on the target, where its download is kept in
// the program's SysScan folder, and where it comes from on the file server. Drives its own FileDownload
// and passes progress and outcome on with itself as the argument, so that the system-file worker can tell
// its downloads apart. Lives in the worker's thread; state() and index() may be read from any thread.

#include "net/downloadresult.h"

#include <QObject>
#include <QString>

#include <atomic>

class FileDownload;
class Manifest;

class SystemFileDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemFileDownload)

public:
    enum State { NotDownloaded = 0, Downloading = 1, Downloaded = 2 };

    explicit SystemFileDownload(QObject *parent = nullptr);
    ~SystemFileDownload() override;

    // "<data folder>\SysScan\" with backslashes, the same for every download.
    static QString downloadFolder();

    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name) { m_fileName = name; }
    // Full path where the file belongs, "C:\Windows\System32\kernel32.dll".
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &path) { m_filePath = path; }
    // Computed by downloadFile().
    QString localPath() const { return m_localPath; }
    QString url() const { return m_url; }
    // The reason of the last failed download, as the downloader reported it.
    QString errorText() const { return m_errorText; }
    // Why the last download failed (None after a success), for callers that act on the kind of failure.
    DownloadError errorKind() const { return m_error; }
    // The worker's reason when it refuses a downloaded file (it does not match the server's list).
    void setErrorText(const QString &text) { m_errorText = text; }
    // The length the signed list of files gives the file (-1: none): the download stops at it, and a
    // server that announces another length fails it before the transfer.
    qint64 expectedSize() const { return m_expectedSize; }
    void setExpectedSize(qint64 bytes) { m_expectedSize = bytes; }
    // Takes the expected size from the list's line for this file's URL below baseUrl. A file the list does
    // not name would be refused whatever came, so downloadFile() then fails at once, fetching nothing.
    void expectSizeFrom(const Manifest &manifest, const QString &baseUrl);
    int state() const { return m_state.load(); }
    void setState(int state) { m_state.store(state); }
    int index() const { return m_index.load(); }
    void setIndex(int index) { m_index.store(index); }

    // The server's base URL the file is fetched below (its edition folder follows); empty: the one the
    // edition was detected with.
    void setServerBase(const QString &base) { m_serverBase = base; }

    // The local path and URL downloadFile() uses for a system path (exposed for the worker and tests).
    static QString localPathFor(const QString &systemPath, const QString &fileName);
    static QString urlFor(const QString &systemPath);
    // The same below another server's base URL.
    static QString urlFor(const QString &systemPath, const QString &serverBase);

    // Starts the download; finished() follows, possibly before this returns. Again after finished() for
    // another try.
    void downloadFile();
    // Stops the download in hand, if any; finished() follows with errorKind() DownloadError::Stopped.
    void cancel();

signals:
    void progressChanged(SystemFileDownload *download, int percent);
    void finished(SystemFileDownload *download, bool ok);

private:
    void onFinished(const DownloadResult &result);

    FileDownload *m_download;
    QString m_fileName;
    QString m_filePath;
    QString m_localPath;
    QString m_url;
    QString m_serverBase;
    QString m_errorText;
    DownloadError m_error = DownloadError::None;
    qint64 m_expectedSize = -1;
    bool m_unlisted = false;   // the list in force does not name the file
    std::atomic<int> m_state{NotDownloaded};
    std::atomic<int> m_index{-1};
};
