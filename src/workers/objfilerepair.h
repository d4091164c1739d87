#pragma once
// Fetches one named file from the file server: its archive of variants is downloaded (no further than the
// size the server's signed list of files gives it), checked against that list, which must name it, unpacked
// into a fresh folder within the unpacking limits, and its variants are
// sorted and copied under the program's FileRepair folder (filerepair/fetchedfile.h). At start-up it rebuilds
// the files fetched in earlier runs from what is on disk. Lives in a thread of its own; the page talks to it
// by queued signals, apart from the one direct start-up call.

#include "filerepair/fetchedfile.h"
#include "net/downloadresult.h"

#include <QObject>
#include <QString>

class FileDownload;
class ManifestDownload;

class ObjFileRepair final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ObjFileRepair)

public:
    explicit ObjFileRepair(QObject *parent = nullptr);
    ~ObjFileRepair() override;

    // Rebuilds the files fetched in earlier runs; each arrives through fetchFinished(). Called once,
    // directly, before the first fetch.
    void loadFetchedFiles();

    // A name the worker may turn into a folder, a URL and an archive name: a plain Windows file name (no
    // separators, wildcards, quotes, colons or control characters; not "." or ".."; no trailing dot; no
    // device name such as CON or LPT1, with or without extension; at most 255 characters).
    static bool isValidFileName(const QString &name);
    // "%1 is not a valid file name".
    static QString invalidNameText(const QString &name);
    // Why a fetch fails when the signed list of files does not name the archive, or is not there.
    static QString unlistedText(const QString &name);
    static QString listMissingText(const QString &reason);
    // What the page says when there is nothing to unpack the fetched archive with.
    static QString archiverMissingText();
    // The archive's path below the server's base URL, unencoded: "dll/k/kernel32.rar", "sys/foo.rar".
    static QString archiveServerPath(const QString &name);
    // The archive's URL, each part percent-encoded.
    static QString archiveUrl(const QString &name);
    // "<data folder>/FileRepair" and the entry folder of one name below it.
    static QString repairFolder();
    static QString entryFolder(const QString &name);
    // Where the archive is downloaded: "<download folder>/<base name>.rar".
    static QString archivePath(const QString &name);

public slots:
    // Fetches the named file; fetchFinished() follows. A request while a fetch runs is ignored.
    void fetch(const QString &name);

signals:
    // A fetched file is ready (file.ok()), or the fetch failed (file.error says why).
    void fetchFinished(const FetchedFile &file);
    // The share of the archive downloaded so far, 0 to 100.
    void progressChanged(int percent);

private:
    void onManifestReady();
    void onDownloadFinished(const DownloadResult &result);
    void fail(const QString &name, const QString &reason);
    // The entry folders of the name, in any letter case, with everything in them.
    void removeEntryFolders(const QString &name);
    // Empty when the archive may be unpacked; else why not.
    QString verifyArchive(const QString &archive) const;
    void cleanUpDownload(const QString &unpackFolder);

    FileDownload *m_download;
    ManifestDownload *m_manifest;
    QString m_currentName;
    bool m_busy = false;
};
