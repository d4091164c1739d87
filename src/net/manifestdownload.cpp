#include "net/manifestdownload.h"

#include "util/logcategories.h"
#include "core/tool.h"
#include "net/filedownload.h"
#include "platform/platform.h"

#include <QFile>

ManifestDownload::ManifestDownload(QObject *parent)
    : QObject(parent)
    , m_download(new FileDownload(this))
{
    connect(m_download, &FileDownload::finished, this, &ManifestDownload::onDownloadFinished);
}

ManifestDownload::~ManifestDownload() = default;

void ManifestDownload::start(const QString &baseUrl, const QString &localFolder)
{
    m_baseUrl = baseUrl;
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    m_listPath = localFolder + Manifest::kFileName;
    m_signaturePath = localFolder + Manifest::kSignatureName;
    m_manifest = Manifest();
    m_valid = false;
    m_error.clear();
    // A copy of an earlier run must never stand in for a download that fails now.
    Tool::removeFile(m_listPath);
    Tool::removeFile(m_signaturePath);
    m_stage = 1;
    m_download->start(m_baseUrl + QLatin1Char('/') + Manifest::kFileName, m_listPath);
}

void ManifestDownload::onDownloadFinished(const DownloadResult &result)
{
    if (!result.ok()) {
        fail(QStringLiteral("Cannot download %1: %2")
                 .arg(m_stage == 1 ? Manifest::kFileName : Manifest::kSignatureName, result.text));
        return;
    }
    if (m_stage == 1) {
        m_stage = 2;
        m_download->start(m_baseUrl + QLatin1Char('/') + Manifest::kSignatureName, m_signaturePath);
        return;
    }
    if (m_stage == 2)
        conclude();
}

void ManifestDownload::conclude()
{
    QFile list(platform::hostPath(m_listPath));
    QFile signature(platform::hostPath(m_signaturePath));
    if (!list.open(QIODevice::ReadOnly) || !signature.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Cannot read the downloaded list of files"));
        return;
    }
    const QByteArray text = list.readAll();
    QString reason;
    if (!Manifest::verifySignature(text, signature.readAll(), &reason)) {
        fail(QStringLiteral("The list of files is not signed by the trusted key: %1").arg(reason));
        return;
    }
    Manifest manifest;
    if (!manifest.parse(text, &reason)) {
        fail(reason);
        return;
    }
    m_manifest = manifest;
    m_valid = true;
    m_stage = 0;
    emit finished(true);
}

void ManifestDownload::fail(const QString &reason)
{
    m_stage = 0;
    m_valid = false;
    m_error = reason;
    qCWarning(lcNet) << "the file server's list of files is not usable:" << reason;
    emit finished(false);
}
