/*
 * Reads and checks the file server's signed list of files. parse accepts the exact text of either
 * format, the plain one or the one with serial and date lines. It turns that text into a map from
 * path to size and SHA-256, taking the list only whole. check compares downloaded bytes with a
 * path's entry, and pathBelowBase turns a download URL into the path the list uses. The trusted
 * public key comes from the build unless a test replaced it, and a mutex guards it so it may be
 * read and set from different threads.
 */
#include "net/manifest.h"

#include "net/manifestkey.h"
#include "platform/signature.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

const QString Manifest::kFileName = QStringLiteral("fixwarden-manifest.txt");
const QString Manifest::kSignatureName = QStringLiteral("fixwarden-manifest.sig");
const char Manifest::kUnverifiedVariable[] = "FIXWARDEN_UNVERIFIED_RESTORES";

namespace {

// The first line must equal one of these exactly; the second header means serial and date lines
// follow it.
const QByteArray kHeader = QByteArrayLiteral("FIXWARDEN-MANIFEST 1");
const QByteArray kHeaderWithSerial = QByteArrayLiteral("FIXWARDEN-MANIFEST 2");

// Guards g_testKey, which tests may set while another thread reads the trusted key.
QMutex g_keyMutex;
QByteArray g_testKey;

// Always returns false so callers can write return setError(...); the error pointer may be null.
bool setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// A path as the server's layout has it: relative, '/' separators, no empty, "." or ".." parts.
bool isPlainPath(const QString &path)
{
    if (path.isEmpty() || path.contains(QLatin1Char('\\')))
        return false;
    // Splitting on '/' turns a leading, trailing or doubled slash into an empty part, so "/a",
    // "a/" and "a//b" are refused along with "." and "..".
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

bool Manifest::parse(const QByteArray &text, QString *error)
{
    // State is cleared first, so after any failure the manifest is empty with serial 0 and an
    // invalid date.
    m_entries.clear();
    m_serial = 0;
    m_date = QDateTime();
    QList<QByteArray> lines = text.split('\n');
    // The last line ends with a line feed like every other, which leaves one empty piece.
    if (lines.size() < 2 || !lines.last().isEmpty())
        return setError(error, QStringLiteral("The list of files does not end with a line end"));
    lines.removeLast();
    // Index of the first entry line: 1 after the first header, 3 after the second header's serial
    // and date lines.
    int first = 1;
    quint64 serial = 0;
    QDateTime date;
    if (lines.first() == kHeaderWithSerial) {
        // "serial <n>" and "date <UTC time>" follow the header, in that order.
        static const QRegularExpression serialLine(QStringLiteral("^serial ([1-9][0-9]{0,17})$"));
        static const QRegularExpression dateLine(
            QStringLiteral("^date ([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)$"));
        // value() yields an empty line when the list is too short, which then fails the match
        // instead of reading past the end.
        const QRegularExpressionMatch serialMatch =
            serialLine.match(QString::fromLatin1(lines.value(1)));
        const QRegularExpressionMatch dateMatch = dateLine.match(QString::fromLatin1(lines.value(2)));
        if (!serialMatch.hasMatch())
            return setError(error, QStringLiteral("The list of files has no serial number"));
        if (dateMatch.hasMatch()) {
            // A well-formed but impossible time such as month 13 gives an invalid QDateTime and is
            // refused below; the zone is forced to UTC, as the text ends in Z.
            date = QDateTime::fromString(dateMatch.captured(1), Qt::ISODate);
            date.setTimeSpec(Qt::UTC);
        }
        if (!date.isValid())
            return setError(error, QStringLiteral("The list of files has no valid date"));
        // The pattern allows no leading zero and at most 18 digits, so the serial is at least 1
        // and fits in 64 bits.
        serial = serialMatch.captured(1).toULongLong();
        first = 3;
    } else if (lines.first() != kHeader) {
        return setError(error, QStringLiteral("The list of files has no known header"));
    }

    // Each entry is 64 lowercase hex digits, a size without leading zeros, and a path, separated
    // by single spaces.
    static const QRegularExpression line(QStringLiteral("^([0-9a-f]{64}) (0|[1-9][0-9]{0,17}) (.+)$"));
    QHash<QString, Entry> entries;
    for (int i = first; i < lines.size(); ++i) {
        const QString text = QString::fromUtf8(lines.at(i));
        const QRegularExpressionMatch match = line.match(text);
        const QString path = match.hasMatch() ? match.captured(3) : QString();
        if (!match.hasMatch() || !isPlainPath(path) || text.toUtf8() != lines.at(i))
            return setError(error, QStringLiteral("Line %1 of the list of files cannot be read").arg(i + 1));
        // A path named twice fails the whole list rather than letting one line override another.
        if (entries.contains(path))
            return setError(error, QStringLiteral("The list of files names %1 twice").arg(path));
        Entry entry;
        entry.size = match.captured(2).toLongLong();
        entry.sha256 = QByteArray::fromHex(match.captured(1).toLatin1());
        entries.insert(path, entry);
    }
    // Entries reach the members only once every line has been read.
    m_entries = entries;
    m_serial = serial;
    m_date = date;
    return true;
}

const Manifest::Entry *Manifest::find(const QString &path) const
{
    const auto it = m_entries.constFind(path);
    // The pointer refers into m_entries and stays valid only until the next parse replaces them.
    return it == m_entries.constEnd() ? nullptr : &it.value();
}

QString Manifest::check(const QString &path, const QByteArray &bytes) const
{
    const Entry *entry = find(path);
    if (!entry)
        return QStringLiteral("The file is not in the file server's list of files");
    // Size is compared before the hash, so a truncated or oversized file is reported with both
    // byte counts.
    if (bytes.size() != entry->size) {
        return QStringLiteral("The file has %1 bytes, the file server's list says %2")
            .arg(bytes.size())
            .arg(entry->size);
    }
    if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) != entry->sha256)
        return QStringLiteral("The file's SHA-256 does not match the file server's list of files");
    return QString();
}

QString Manifest::pathBelowBase(const QString &url, const QString &baseUrl)
{
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty() || !url.startsWith(base + QLatin1Char('/')))
        return QString();
    QString path = url.mid(base.size());
    // The edition folder is written with a leading slash, which a base with a trailing one doubles.
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

QByteArray Manifest::trustedKey()
{
    QMutexLocker lock(&g_keyMutex);
    // A non-empty test key takes precedence; an empty one, the default, means the embedded key.
    if (!g_testKey.isEmpty())
        return g_testKey;
    return QByteArray(kEmbeddedManifestKey);
}

void Manifest::setTrustedKeyForTests(const QByteArray &pem)
{
    QMutexLocker lock(&g_keyMutex);
    g_testKey = pem;
}

bool Manifest::verifySignature(const QByteArray &text, const QByteArray &signature, QString *error)
{
    const QByteArray key = trustedKey();
    // A key that is blank after trimming is refused here, before the signature code sees it.
    if (key.trimmed().isEmpty())
        return setError(error, QStringLiteral("This build trusts no key for the file server's list of files"));
    return platform::verifySignature(key, text, signature, error);
}

bool Manifest::verificationRequired()
{
    // Only the exact value "1" turns the check off; an unset variable or any other value keeps it
    // on.
    return qEnvironmentVariable(kUnverifiedVariable) != QLatin1String("1");
}
