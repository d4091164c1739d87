/*
 * Downloads the file server's list of files and then its signature through one FileDownload,
 * moving from stage 1 to stage 2 as each finishes. Once both are on disk, conclude verifies the
 * signature over the exact list bytes and parses the list. It then compares the list's serial with
 * the highest one stored in the settings for that base URL, raising the stored serial when a newer
 * list arrives. Any failure removes both downloaded files, returns to idle and emits
 * finished(false); success keeps the parsed manifest and emits finished(true). An atomic shared by
 * every instance lets tests lower the list's size limit.
 */
#include "net/manifestdownload.h"

#include "util/logcategories.h"
#include "core/global.h"
#include "core/tool.h"
#include "net/filedownload.h"
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QFile>

#include <atomic>

namespace {
std::atomic<qint64> g_listLimit{0};   // 0: ManifestDownload::kMaxListSize

qint64 listLimit()
{
    const qint64 overridden = g_listLimit.load();
    // An override of 0 or less falls back to the built-in limit.
    return overridden > 0 ? overridden : ManifestDownload::kMaxListSize;
}
} // namespace

void ManifestDownload::setListLimitForTests(qint64 bytes)
{
    // Negative values are stored as 0, which restores the default.
    g_listLimit.store(bytes > 0 ? bytes : 0);
}

QString ManifestDownload::serialKey(const QString &baseUrl)
{
    QString base = baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QByteArray digest = QCryptographicHash::hash(base.toLower().toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("ManifestSerial_") + QString::fromLatin1(digest.left(8).toHex());
}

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
    // localFolder is joined without a separator, so it must already end with one.
    m_listPath = localFolder + Manifest::kFileName;
    m_signaturePath = localFolder + Manifest::kSignatureName;
    m_manifest = Manifest();
    m_valid = false;
    m_error.clear();
    // A copy of an earlier run must never stand in for a download that fails now.
    Tool::removeFile(m_listPath);
    Tool::removeFile(m_signaturePath);
    m_stage = 1;
    // Each stage sets its own size limit before starting, since the same downloader fetches both
    // files.
    m_download->setMaxSize(listLimit());
    m_download->start(m_baseUrl + QLatin1Char('/') + Manifest::kFileName, m_listPath);
}

void ManifestDownload::onDownloadFinished(const DownloadResult &result)
{
    // m_stage still tells which of the two files failed when the message is built.
    if (!result.ok()) {
        fail(QStringLiteral("Cannot download %1: %2")
                 .arg(m_stage == 1 ? Manifest::kFileName : Manifest::kSignatureName, result.text));
        return;
    }
    if (m_stage == 1) {
        m_stage = 2;
        m_download->setMaxSize(kMaxSignatureSize);
        m_download->start(m_baseUrl + QLatin1Char('/') + Manifest::kSignatureName, m_signaturePath);
        return;
    }
    // A result that arrives while idle, at stage 0, is ignored.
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
    // The signature is checked over the exact bytes read, before any parsing, so parse only sees
    // text that verified.
    if (!Manifest::verifySignature(text, signature.readAll(), &reason)) {
        fail(QStringLiteral("The list of files is not signed by the trusted key: %1").arg(reason));
        return;
    }
    Manifest manifest;
    // The serial is checked only after the list has parsed, so an unreadable list never raises the
    // stored serial.
    if (!manifest.parse(text, &reason) || !acceptSerial(manifest, &reason)) {
        fail(reason);
        return;
    }
    m_manifest = manifest;
    m_valid = true;
    m_stage = 0;
    emit finished(true);
}

bool ManifestDownload::acceptSerial(const Manifest &manifest, QString *reason)
{
    const QString key = serialKey(m_baseUrl);
    bool known = false;
    // known stays false when the setting is missing or not a number; the list is then accepted and
    // its serial stored.
    const quint64 accepted = Global::readIniData(key).toULongLong(&known);
    // An equal serial is accepted without rewriting the setting. A lower one is refused: with 7
    // stored, a list with serial 5, or a first-format list with serial 0, fails here.
    if (known && manifest.serial() < accepted) {
        const QString dated = manifest.date().isValid()
                                  ? QStringLiteral(", dated %1").arg(manifest.date().toString(Qt::ISODate))
                                  : QString();
        *reason = QStringLiteral("The file server's list of files is older than one accepted before (serial %1%2; "
                                 "serial %3 was accepted): it may be replayed and is not used")
                      .arg(manifest.serial())
                      .arg(dated)
                      .arg(accepted);
        return false;
    }
    if (!known || manifest.serial() > accepted)
        Global::writeIniData(key, QString::number(manifest.serial()));
    return true;
}

void ManifestDownload::fail(const QString &reason)
{
    // What was refused is not kept: nothing may take it for a list later.
    Tool::removeFile(m_listPath);
    Tool::removeFile(m_signaturePath);
    m_stage = 0;
    m_valid = false;
    m_error = reason;
    qCWarning(lcNet) << "the file server's list of files is not usable:" << reason;
    emit finished(false);
}
