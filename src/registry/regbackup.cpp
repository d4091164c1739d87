/*
 * Builds the registry editor's import file for what a clean is about to delete. addValue and
 * addKeyTree merge values into per-key entries through keyFor, which matches key paths ignoring
 * case and keeps the order in which keys were first seen. text() writes the header, the optional
 * target comment, and one bracketed block of value lines per key. fileBytes() encodes that text as
 * UTF-16LE behind a byte-order mark, and writeToFolder saves it atomically. currentTargetLine()
 * yields the comment line that restore() later compares exactly.
 */
#include "registry/regbackup.h"

#include "platform/registrydata.h"
#include "registry/registerop.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kLineEnd = QStringLiteral("\r\n");

// Backslashes are doubled before quotes are escaped; the other order would double the backslash
// just put before each quote. Example: a"b\c becomes "a\"b\\c".
QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString hexBytes(const QByteArray &data)
{
    QString out;
    out.reserve(data.size() * 3);
    for (int i = 0; i < data.size(); ++i) {
        if (i > 0)
            out.append(QLatin1Char(','));
        // The uchar cast keeps bytes above 0x7F from printing as negative numbers. Bytes 0x0A and
        // 0xFF give "0a,ff", with no trailing comma.
        out.append(QString::number(static_cast<uchar>(data.at(i)), 16).rightJustified(2, QLatin1Char('0')));
    }
    return out;
}

// A string value is written as text only when the text gives back exactly these bytes; anything else
// (no terminating NUL, data after it, odd length, line breaks the text form cannot carry) goes as hex so
// the import restores the value bit for bit.
bool storesAsPlainText(const QByteArray &data, QString *text)
{
    *text = platform::regDataToString(data);
    // A value line must fit on one CRLF-ended line, so any text holding CR or LF goes as hex.
    if (text->contains(QLatin1Char('\r')) || text->contains(QLatin1Char('\n')))
        return false;
    // A round trip through the text must rebuild the exact bytes, or the value is written as hex
    // instead.
    return platform::regStringToData(*text) == data;
}

} // namespace

QString RegBackup::fileHeader()
{
    return kHeader;
}

bool RegBackup::canHoldName(const QString &name)
{
    return !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n')) && !name.contains(QChar(0));
}

RegBackup::Key &RegBackup::keyFor(platform::RegRoot root, const QString &subKey)
{
    // The search is linear, and an existing key is reused even when its letter case differs.
    for (Key &existing : m_keys) {
        // Key names are case-insensitive in the registry; value names are kept exactly.
        if (existing.root == root && existing.subKey.compare(subKey, Qt::CaseInsensitive) == 0)
            return existing;
    }
    // The returned reference stays valid only until the next append to m_keys.
    m_keys.append(Key{root, subKey, {}, {}});
    return m_keys.last();
}

bool RegBackup::addValue(platform::RegRoot root, const QString &subKey, const QString &name, quint32 type,
                         const QByteArray &data)
{
    if (!canHoldName(name) || !canHoldName(subKey))
        return false;
    Key &key = keyFor(root, subKey);
    // When a value is added twice, the data from the first call is kept.
    if (!key.names.contains(name)) {
        key.names.insert(name);
        key.values.append(Value{name, type, data});
    }
    return true;
}

bool RegBackup::collectTree(platform::RegRoot root, const QString &subKey, int depth, QVector<Key> *out,
                            QString *reason) const
{
    // Deeper than the registry itself allows: a loop through a damaged hive, never a real key.
    if (depth > 512) {
        *reason = QStringLiteral("the key is nested too deep to be saved");
        return false;
    }
    // A non-empty incomplete means some part of the key could not be read, so saving it would lose
    // data.
    platform::RegKeyData data;
    if (!platform::registry().readKey(root, subKey, &data)) {
        *reason = QStringLiteral("the key %1 cannot be read").arg(subKey);
        return false;
    }
    if (!data.incomplete.isEmpty()) {
        *reason = QStringLiteral("the key %1 cannot be saved whole: %2").arg(subKey, data.incomplete);
        return false;
    }
    if (!canHoldName(subKey)) {
        *reason = QStringLiteral("a key name holds a line break or a NUL, which a .reg file cannot hold");
        return false;
    }
    // The key is built whole before it is appended to out. A failure leaves only earlier keys in
    // out, and addKeyTree then drops them all.
    Key key{root, subKey, {}, {}};
    for (const platform::RegValue &value : qAsConst(data.values)) {
        if (!canHoldName(value.name)) {
            *reason = QStringLiteral("a value name in %1 holds a line break or a NUL, which a .reg file cannot hold")
                          .arg(subKey);
            return false;
        }
        key.names.insert(value.name);
        key.values.append(Value{value.name, value.type, value.data});
    }
    out->append(key);
    // The walk is depth-first with each parent first, e.g. A, A\B, A\B\C, A\D. Import then creates
    // each parent before its children.
    for (const QString &child : qAsConst(data.subkeys)) {
        if (!collectTree(root, subKey + QLatin1Char('\\') + child, depth + 1, out, reason))
            return false;
    }
    return true;
}

bool RegBackup::addKeyTree(platform::RegRoot root, const QString &subKey, QString *reason)
{
    QVector<Key> tree;
    // Keys are collected into a local vector, so m_keys is untouched when any part fails.
    if (!collectTree(root, subKey, 0, &tree, reason))
        return false;
    for (const Key &key : qAsConst(tree)) {
        Key &into = keyFor(key.root, key.subKey);
        for (const Value &value : key.values) {
            // Values already added through addValue keep their data over the ones read from the
            // tree.
            if (!into.names.contains(value.name)) {
                into.names.insert(value.name);
                into.values.append(value);
            }
        }
    }
    return true;
}

QString RegBackup::valueLine(const QString &name, quint32 type, const QByteArray &data)
{
    // "@" stands for the key's default value, whose name is empty.
    QString line = name.isEmpty() ? QStringLiteral("@") : quoted(name);
    line.append(QLatin1Char('='));
    QString text;
    if (type == platform::RegSz && storesAsPlainText(data, &text)) {
        line.append(quoted(text));
    } else if (type == platform::RegDword && data.size() == 4) {
        const quint64 number = platform::regDataToNumber(type, data);
        line.append(QStringLiteral("dword:")
                    + QString::number(number, 16).rightJustified(8, QLatin1Char('0')));
    } else if (type == platform::RegBinary) {
        line.append(QStringLiteral("hex:") + hexBytes(data));
    } else {
        // Any other type, including a string that failed the round trip, is written with its type
        // number in hex: type 7 gives hex(7):.
        line.append(QStringLiteral("hex(%1):").arg(type, 0, 16) + hexBytes(data));
    }
    return line;
}

QString RegBackup::text() const
{
    // restore() requires the target comment as the second line, so a file written with an empty
    // target line cannot be restored by it.
    QString out = kHeader + kLineEnd;
    if (!m_targetLine.isEmpty())
        out += QLatin1String("; ") + m_targetLine + kLineEnd;
    out += kLineEnd;
    for (const Key &key : m_keys) {
        out += QLatin1Char('[') + CRegisterOP::rootLongName(key.root) + QLatin1Char('\\') + key.subKey
               + QLatin1Char(']') + kLineEnd;
        for (const Value &value : key.values)
            out += valueLine(value.name, value.type, value.data) + kLineEnd;
        out += kLineEnd;
    }
    return out;
}

QByteArray RegBackup::fileBytes() const
{
    const QString body = text();
    QByteArray bytes;
    // Each UTF-16 unit is written low byte first, with no decoding, so lone surrogates survive.
    // For example, U+00E9 becomes E9 00.
    bytes.reserve(2 + body.size() * 2);
    bytes.append('\xFF').append('\xFE');
    for (const QChar ch : body) {
        const ushort unit = ch.unicode();
        bytes.append(static_cast<char>(unit & 0xFF));
        bytes.append(static_cast<char>(unit >> 8));
    }
    return bytes;
}

QString RegBackup::writeToFolder(const QString &programFolder, const QDateTime &when) const
{
    const QString folder = QDir(programFolder).filePath(QStringLiteral("RegBackup"));
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return QString();

    const QString stem = when.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    // Later backups in the same second become stem-2.reg, stem-3.reg and so on.
    QString path = QDir(folder).filePath(stem + QStringLiteral(".reg"));
    // Two cleans in the same second keep both backups.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(stem + QStringLiteral("-%1.reg").arg(n));

    QSaveFile file(path);
    // QSaveFile writes a temporary file and renames it only on commit.
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray bytes = fileBytes();
    // After a short write, cancelWriting makes sure no partial file is left behind.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return QString();
    }
    if (!file.commit())
        return QString();
    return path;
}

QString RegBackup::currentTargetLine()
{
    // Enough to tell one installation from another even where two machines share a name: the product id
    // and the installation date are written once, at setup. The user matters for the HKEY_CURRENT_USER
    // keys a file may hold.
    QString productId;
    // If the key cannot be read, the product id stays empty and the date stays 0.
    quint64 installDate = 0;
    platform::RegKeyData facts;
    if (platform::registry().readKey(platform::RegRoot::LocalMachine,
                                     QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), &facts)) {
        for (const platform::RegValue &v : qAsConst(facts.values)) {
            if (v.name.compare(QLatin1String("ProductId"), Qt::CaseInsensitive) == 0)
                productId = platform::regDataToString(v.data);
            else if (v.name.compare(QLatin1String("InstallDate"), Qt::CaseInsensitive) == 0)
                installDate = platform::regDataToNumber(v.type, v.data);
        }
    }
    platform::SystemInfo &system = platform::current().system();
    // restore() compares this text exactly, so any change to its wording makes earlier backups
    // unrestorable.
    return QStringLiteral("FixWarden registry backup of computer \"%1\", user \"%2\", product id \"%3\", installed %4")
        .arg(system.computerName(), system.userName(), productId)
        .arg(installDate);
}
