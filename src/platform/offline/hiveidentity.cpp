/*
 * Fingerprints a hive file so that a commit can tell whether anything rewrote it since it was
 * read. parse takes the signature, sequence numbers and bins size from the first 0x1000 bytes.
 * read adds stat's size and nanosecond modification time and a SHA-256 of that block. remember
 * stores one fingerprint, and unchanged compares a fresh one with it.
 */
#include "platform/offline/hiveidentity.h"

#include "util/logcategories.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/stat.h>

namespace platform {
namespace offline {

HiveHeader HiveHeader::parse(const QByteArray &block)
{
    HiveHeader h;
    h.whole = block.size() >= kSize;
    // A short block, such as 100 bytes of a truncated file, returns with every number still zero,
    // so nothing is read past the buffer.
    if (!h.whole)
        return h;
    const auto *p = reinterpret_cast<const uchar *>(block.constData());
    h.isHive = block.startsWith("regf");
    h.primary = qFromLittleEndian<quint32>(p + 4);
    h.secondary = qFromLittleEndian<quint32>(p + 8);
    h.binsSize = qFromLittleEndian<quint32>(p + 0x28);
    return h;
}

HiveIdentity::HiveIdentity(const QString &hostPath) : m_path(hostPath) {}

bool HiveIdentity::remember()
{
    return read(&m_remembered);
}

bool HiveIdentity::read(Fingerprint *out) const
{
    *out = {};
    struct stat st;
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return false;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray block = file.read(HiveHeader::kSize);
    const HiveHeader header = HiveHeader::parse(block);
    if (!header.whole)
        return false;
    out->size = qint64(st.st_size);
    // For example, 2 s and 5 ns gives 2000000005, so two writes within one second still differ.
    out->modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out->primary = header.primary;
    out->secondary = header.secondary;
    out->headerHash = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
    return true;
}

bool HiveIdentity::unchanged(QString *reason) const
{
    Fingerprint now;
    // Equal fingerprints are not enough: a file that already had unequal sequence numbers when it
    // was remembered is still refused.
    if (read(&now) && now == m_remembered && now.primary == now.secondary)
        return true;
    *reason = QStringLiteral("The registry file %1 changed since the scan; scan again")
                  .arg(QFileInfo(m_path).fileName());
    qCWarning(lcPlatform).noquote() << *reason << '(' << m_path << ')';
    return false;
}

} // namespace offline
} // namespace platform
