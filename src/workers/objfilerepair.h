#pragma once
// Fetches one named file from the file server: its archive of variants is downloaded, checked against the
// server's signed list of files when the list names it, unpacked into a fresh folder, and its variants are
// sorted and copied under the program's FileRepair folder. At start-up it rebuilds the entries of the files
// fetched in earlier runs from what is on disk. Lives in a thread of its own; the page talks to it by queued
// signals, apart from the one direct start-up call.

#include <QList>
#include <QObject>
#include <QString>

class FileListDownload;
class Http;
class ManifestDownload;

class ObjFileRepair final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ObjFileRepair)

public:
    explicit ObjFileRepair(QObject *parent = nullptr);
    ~ObjFileRepair() override;

    // Rebuilds the entries of earlier runs; each arrives through sigDownloadFinished. Called once, directly,
    // before the first download.
    void loadDownloadedFiles();

    // A name the worker may turn into a folder, a URL and an archive name: a plain Windows file name (no
    // separators, wildcards, quotes, colons or control characters; not "." or ".."; no trailing dot; no
    // device name such as CON or LPT1, with or without extension; at most 255 characters).
    static bool isValidFileName(const QString &name);
    // "%1 is not a valid file name".
    static QString invalidNameText(const QString &name);
    // What the page says when there is nothing to unpack the fetched archive with.
    static QString archiverMissingText();
    // The archive's path below the server's base URL, unencoded: "dll/k/kernel32.rar", "sys/foo.rar".
    static QString archiveServerPath(const QString &name);
    // The archive's URL, each part percent-encoded.
    static QString archiveUrl(const QString &name);
    // "<program folder>/FileRepair" and the entry folder of one name below it.
    static QString repairFolder();
    static QString entryFolder(const QString &name);
    // Where the archive is downloaded: "<download folder>/<base name>.rar".
    static QString archivePath(const QString &name);

public slots:
    void downloadFile(QString strFile);
    void downloadFinished(QString strFile, bool bSuccess);
    void CurrentDownloadFile(int nPercentage);

signals:
    // An entry is ready (true), or the fetch failed (false: the entry holds the name and the reason, and
    // the receiver deletes it).
    void sigDownloadFinished(FileListDownload *pDownload, bool bSuccess);
    void sigUpdateDownload(int nPercentage);

private slots:
    void onManifestReady(bool valid);

private:
    void fail(const QString &name, const QString &reason);
    // The entry folders of the name, in any letter case, with everything in them.
    void removeEntryFolders(const QString &name);
    // Empty when the archive may be unpacked; else why not.
    QString verifyArchive(const QString &archive) const;
    void cleanUpDownload(const QString &unpackFolder);

    QList<FileListDownload *> m_entries;
    Http *m_pHttp;
    ManifestDownload *m_pManifest;
    QString m_strCurrentFile;
    bool m_bBusy = false;
};
