#include "net/partialfile.h"

#include "net/httpanswer.h"
#include "util/logcategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const int kReadChunk = 256 * 1024;
const int kTmpSuffixLength = 4;   // ".tmp"

bool isHttpScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

PartialFile::PartialFile() = default;

PartialFile::~PartialFile()
{
    discard();
}

bool PartialFile::open(const QString &targetHost, qint64 length, bool lengthKnown, qint64 cap, QString *reason)
{
    discard();
    if (!targetHost.isEmpty())
        QDir().mkpath(QFileInfo(targetHost).absolutePath());
    m_tmpPath = targetHost.isEmpty() ? QString() : targetHost + QStringLiteral(".tmp");
    // Truncated on open. Unbuffered: the reply is copied in large blocks anyway, and what has arrived is on
    // disk at once, also while a transfer waits.
    m_file = new QFile(m_tmpPath);
    if (m_tmpPath.isEmpty() || !m_file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        *reason = m_file->errorString();
        delete m_file;
        m_file = nullptr;
        m_tmpPath.clear();
        return false;
    }
    m_length = length;
    m_lengthKnown = lengthKnown;
    m_cap = cap;
    return true;
}

QString PartialFile::errorString() const
{
    return m_file ? m_file->errorString() : QString();
}

PartialFile::Answer PartialFile::judge(const QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // Only HTTP has statuses; an HTTP reply without one has not been answered yet.
        return isHttpScheme(reply->url()) ? Answer::Unchecked : Answer::Body;
    }
    const int code = status.toInt();
    if (code >= 300 && code < 400)
        return Answer::Redirect;
    if (code == 200) {
        // The whole file, even when only its end was asked for: what is held goes, the answer replaces it.
        if (m_held > 0 && m_file) {
            qCDebug(lcNet) << "whole file sent instead of the range from" << m_held << ": starting it over";
            m_file->resize(0);
            m_file->seek(0);
            m_held = 0;
        }
        return Answer::Body;
    }
    if (code == 206) {
        HttpAnswer::ContentRange range;
        const bool parsed = HttpAnswer::parseContentRange(reply->rawHeader("Content-Range"), &range);
        if (!parsed || range.first != m_held || (m_lengthKnown && range.total != m_length))
            return Answer::Refused;
        if (!m_lengthKnown && range.total >= 0) {
            m_length = range.total;
            m_lengthKnown = true;
        }
        return Answer::Body;
    }
    // Error statuses carry a page of the server's, and other successes (204) no file.
    return Answer::Refused;
}

PartialFile::Drained PartialFile::append(QNetworkReply *reply, bool write, qint64 *read)
{
    if (m_buffer.isEmpty())
        m_buffer.resize(kReadChunk);
    if (write && !m_file)
        return Drained::WriteFailed;
    const qint64 most = limit();
    qint64 n;
    while ((n = reply->read(m_buffer.data(), m_buffer.size())) > 0) {
        *read += n;
        if (!write)
            continue;
        if (n > most - m_held)
            return Drained::TooLong;
        if (m_file->write(m_buffer.constData(), n) != n)
            return Drained::WriteFailed;
        m_held += n;
        if (m_lengthKnown && m_held == m_length)
            m_complete = true;
    }
    return Drained::Ok;
}

bool PartialFile::commit(const QString &fileName, QString *failure)
{
    if (!m_file) {
        *failure = QStringLiteral("Cannot write the downloaded file %1: it is not open").arg(fileName);
        return false;
    }
    m_file->flush();
    m_file->close();
    // An older file at the target is replaced; success is never reported while it stays.
    const QString target = QFileInfo(m_tmpPath.left(m_tmpPath.size() - kTmpSuffixLength)).absoluteFilePath();
    QFile old(target);
    if (old.exists() && !old.remove()) {
        *failure = QStringLiteral("Cannot replace the file %1: %2").arg(fileName, old.errorString());
        return false;
    }
    QFile tmp(m_tmpPath);
    if (!tmp.rename(target)) {
        *failure = QStringLiteral("Cannot write the downloaded file %1: %2").arg(fileName, tmp.errorString());
        return false;
    }
    // In place: nothing is left for discard() to remove.
    m_tmpPath.clear();
    discard();
    return true;
}

void PartialFile::discard()
{
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
    if (!m_tmpPath.isEmpty())
        QFile::remove(m_tmpPath);
    m_tmpPath.clear();
    m_held = 0;
    m_length = 0;
    m_lengthKnown = false;
    m_cap = 0;
    m_complete = false;
}
