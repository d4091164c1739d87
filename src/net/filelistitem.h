#pragma once
// One missing system file: where it belongs on the target, where its download is kept in the program's
// SysScan folder, and where it comes from on the file server. Drives its own downloader and passes
// progress and outcome on with itself as the argument, so that the worker can tell its entries apart.

#include <QObject>
#include <QString>

#include <atomic>

class Http;

class FileListItem final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileListItem)

public:
    enum State { NotDownloaded = 0, Downloading = 1, Downloaded = 2 };

    explicit FileListItem(QObject *parent = nullptr);
    ~FileListItem() override;

    // "<program folder>\SysScan\" with backslashes, the same for every item.
    static QString downloadFolder();

    QString fileName() const { return m_strFileName; }
    void setFileName(const QString &name) { m_strFileName = name; }
    // Full path where the file belongs, "C:\Windows\System32\kernel32.dll".
    QString filePath() const { return m_strFilePath; }
    void setFilePath(const QString &path) { m_strFilePath = path; }
    // Computed by downloadFile().
    QString localPath() const { return m_strLocalPath; }
    QString url() const { return m_strUrl; }
    // The reason of the last failed download, as the downloader reported it.
    QString errorText() const { return m_strError; }
    // The worker's reason when it refuses a downloaded file (it does not match the server's list).
    void setErrorText(const QString &text) { m_strError = text; }
    // Read by pages in another thread.
    int state() const { return m_nState.load(); }
    void setState(int state) { m_nState.store(state); }
    int index() const { return m_nIndex.load(); }
    void setIndex(int index) { m_nIndex.store(index); }

    // The local path and URL downloadFile() uses for a system path (exposed for the worker and tests).
    static QString localPathFor(const QString &systemPath, const QString &fileName);
    static QString urlFor(const QString &systemPath);

public slots:
    void downloadFile();
    void CurrentDownloadFile(int nPercentage);
    void downloadFinished(QString strFile, bool bSuccess);

signals:
    void sigCurrentDownloadFile(FileListItem *pItem, int nPercentage);
    void sigDownloadFinished(FileListItem *pItem, bool bSuccess);

private:
    Http *m_pHttp;
    QString m_strFileName;
    QString m_strFilePath;
    QString m_strLocalPath;
    QString m_strUrl;
    QString m_strError;
    std::atomic<int> m_nState{NotDownloaded};
    std::atomic<int> m_nIndex{-1};
    bool m_bConnected = false;
};
