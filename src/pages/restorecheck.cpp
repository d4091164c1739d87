#include "pages/restorecheck.h"

#include "net/manifest.h"
#include "net/manifestdownload.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QTemporaryDir>

RestoreCheck::RestoreCheck(QObject *parent) : QObject(parent) {}

RestoreCheck::~RestoreCheck() = default;

void RestoreCheck::start(const QString &serverUrl)
{
    m_url = serverUrl;
    if (!Manifest::verificationRequired()) {
        emit checked(true, tr("System files will be restored from %1 without checking its list of files (%2 is set).")
                               .arg(serverUrl, QLatin1String(Manifest::kUnverifiedVariable)));
        return;
    }
    // A new downloader for every check: the answer of one dropped earlier cannot be taken for this one's.
    delete m_download;
    m_folder = std::make_unique<QTemporaryDir>();
    m_download = new ManifestDownload(this);
    connect(m_download, &ManifestDownload::finished, this, &RestoreCheck::finish);
    m_running = true;
    m_download->start(serverUrl, m_folder->path() + QLatin1Char('/'));
}

void RestoreCheck::finish(bool valid)
{
    if (!m_running || sender() != m_download)
        return;
    m_running = false;
    if (valid) {
        emit checked(true, tr("System files can be restored: %1 answers and its list of files is signed.").arg(m_url));
        return;
    }
    const QString reason = m_download->errorText();
    qCWarning(lcGui).noquote() << "restore source check:" << m_url << reason;
    emit checked(
        false,
        tr("Missing system files cannot be restored now: %1 (%2). The registry and junk can still "
           "be repaired.")
            .arg(reason.isEmpty() ? tr("the file server's list of files is missing or not signed") : reason, m_url));
}
