#pragma once
// Fetches the file server's list of files and its signature, one after the other, each within its size
// limit, checks the signature, and refuses a list older than one already accepted from the same server (the
// highest serial accepted per server is kept in the settings). A list that is refused is not left on disk.
// Lives in the thread of its owner (the system-file or file repair worker) and drives its own downloader
// there.

#include "net/downloadresult.h"
#include "net/manifest.h"

#include <QObject>
#include <QString>

class FileDownload;

class ManifestDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ManifestDownload)

public:
    explicit ManifestDownload(QObject *parent = nullptr);
    ~ManifestDownload() override;

    // Fetches <baseUrl>/<list> and <baseUrl>/<signature> into localFolder (a program path ending with a
    // separator). finished() follows, possibly before this returns.
    void start(const QString &baseUrl, const QString &localFolder);

    // The most the list and its signature may hold.
    static constexpr qint64 kMaxListSize = 32LL * 1024 * 1024;
    static constexpr qint64 kMaxSignatureSize = 64 * 1024;
    // Tests only: another limit for the list; 0 restores kMaxListSize.
    static void setListLimitForTests(qint64 bytes);
    // The settings key that holds the highest serial accepted from the server at baseUrl.
    static QString serialKey(const QString &baseUrl);

    // After finished(): whether the list is there, signed by the trusted key and readable.
    bool isValid() const { return m_valid; }
    const Manifest &manifest() const { return m_manifest; }
    // Why the list is not valid.
    QString errorText() const { return m_error; }

signals:
    void finished(bool valid);

private:
    void onDownloadFinished(const DownloadResult &result);
    void conclude();
    void fail(const QString &reason);
    // False, with the reason, when the list is older than one accepted before; else the serial is kept.
    bool acceptSerial(const Manifest &manifest, QString *reason);

    FileDownload *m_download;
    int m_stage = 0;       // 0 idle, 1 list, 2 signature
    QString m_baseUrl;
    QString m_listPath;
    QString m_signaturePath;
    Manifest m_manifest;
    bool m_valid = false;
    QString m_error;
};
