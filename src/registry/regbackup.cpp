#include "registry/regbackup.h"

#include "platform/registrydata.h"
#include "registry/registerop.h"

#include "util/logcategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kLineEnd = QStringLiteral("\r\n");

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
    if (text->contains(QLatin1Char('\r')) || text->contains(QLatin1Char('\n')))
        return false;
    return platform::regStringToData(*text) == data;
}

} // namespace

bool RegBackup::canHoldName(const QString &name)
{
    return !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n')) && !name.contains(QChar(0));
}

RegBackup::Key &RegBackup::keyFor(platform::RegRoot root, const QString &subKey)
{
    for (Key &existing : m_keys) {
        // Key names are case-insensitive in the registry; value names are kept exactly.
        if (existing.root == root && existing.subKey.compare(subKey, Qt::CaseInsensitive) == 0)
            return existing;
    }
    m_keys.append(Key{root, subKey, {}, {}});
    return m_keys.last();
}

bool RegBackup::addValue(platform::RegRoot root, const QString &subKey, const QString &name, quint32 type,
                         const QByteArray &data)
{
    if (!canHoldName(name) || !canHoldName(subKey))
        return false;
    Key &key = keyFor(root, subKey);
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
    for (const QString &child : qAsConst(data.subkeys)) {
        if (!collectTree(root, subKey + QLatin1Char('\\') + child, depth + 1, out, reason))
            return false;
    }
    return true;
}

bool RegBackup::addKeyTree(platform::RegRoot root, const QString &subKey, QString *reason)
{
    QVector<Key> tree;
    if (!collectTree(root, subKey, 0, &tree, reason))
        return false;
    for (const Key &key : qAsConst(tree)) {
        Key &into = keyFor(key.root, key.subKey);
        for (const Value &value : key.values) {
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
        line.append(QStringLiteral("hex(%1):").arg(type, 0, 16) + hexBytes(data));
    }
    return line;
}

QString RegBackup::text() const
{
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
    if (!QDir().mkpath(folder))
        return QString();

    const QString stem = when.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    QString path = QDir(folder).filePath(stem + QStringLiteral(".reg"));
    // Two cleans in the same second keep both backups.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(stem + QStringLiteral("-%1.reg").arg(n));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray bytes = fileBytes();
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
    return QStringLiteral("FixWarden registry backup of computer \"%1\", user \"%2\", product id \"%3\", installed %4")
        .arg(system.computerName(), system.userName(), productId)
        .arg(installDate);
}

namespace {

struct ParsedValue {
    QString name;
    quint32 type;
    QByteArray data;
};

struct ParsedKey {
    platform::RegRoot root;
    QString subKey;
    QVector<ParsedValue> values;
};

// A quoted name or text as valueLine writes it: backslash escapes the next character.
bool parseQuoted(const QString &line, int *pos, QString *out)
{
    if (*pos >= line.size() || line.at(*pos) != QLatin1Char('"'))
        return false;
    out->clear();
    for (int i = *pos + 1; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\')) {
            if (++i >= line.size())
                return false;
            out->append(line.at(i));
        } else if (c == QLatin1Char('"')) {
            *pos = i + 1;
            return true;
        } else {
            out->append(c);
        }
    }
    return false;
}

bool parseHexBytes(const QString &text, QByteArray *out)
{
    out->clear();
    if (text.isEmpty())
        return true;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        bool ok = false;
        const uint byte = part.toUInt(&ok, 16);
        if (!ok || part.size() != 2 || byte > 0xFF)
            return false;
        out->append(static_cast<char>(byte));
    }
    return true;
}

bool parseValueLine(const QString &line, ParsedValue *out)
{
    int pos = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        out->name.clear();
        pos = 1;
    } else if (!parseQuoted(line, &pos, &out->name)) {
        return false;
    }
    if (pos >= line.size() || line.at(pos) != QLatin1Char('='))
        return false;
    const QString rest = line.mid(pos + 1);
    if (rest.startsWith(QLatin1Char('"'))) {
        int at = 0;
        QString text;
        if (!parseQuoted(rest, &at, &text) || at != rest.size())
            return false;
        out->type = platform::RegSz;
        out->data = platform::regStringToData(text);
        return true;
    }
    if (rest.startsWith(QLatin1String("dword:"))) {
        bool ok = false;
        const QString digits = rest.mid(6);
        const uint number = digits.toUInt(&ok, 16);
        out->type = platform::RegDword;
        out->data = platform::regDwordToData(number);
        return ok && digits.size() == 8;
    }
    if (rest.startsWith(QLatin1String("hex:"))) {
        out->type = platform::RegBinary;
        return parseHexBytes(rest.mid(4), &out->data);
    }
    if (rest.startsWith(QLatin1String("hex("))) {
        const int close = rest.indexOf(QLatin1String("):"));
        bool ok = false;
        out->type = close > 4 ? rest.mid(4, close - 4).toUInt(&ok, 16) : 0;
        return ok && parseHexBytes(rest.mid(close + 2), &out->data);
    }
    return false;
}

// The whole file is read before anything is written, so a damaged file changes nothing.
bool parseBackup(const QByteArray &bytes, QVector<ParsedKey> *keys, QString *reason)
{
    if (!bytes.startsWith("\xFF\xFE") || bytes.size() % 2 != 0) {
        *reason = QStringLiteral("not a registry backup of this program");
        return false;
    }
    // Code unit by code unit: names may hold lone surrogates, which a decoder would replace.
    QString text;
    text.reserve(bytes.size() / 2);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    for (int i = 2; i + 1 < bytes.size(); i += 2)
        text.append(QChar(qFromLittleEndian<quint16>(p + i)));
    const QStringList lines = text.split(kLineEnd);
    if (lines.size() < 2 || lines.at(0) != kHeader
        || lines.at(1) != QLatin1String("; ") + RegBackup::currentTargetLine()) {
        *reason = QStringLiteral("not a registry backup of this program for this installation");
        return false;
    }
    for (int n = 2; n < lines.size(); ++n) {
        const QString &line = lines.at(n);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString path = line.mid(1, line.size() - 2);
            const int slash = path.indexOf(QLatin1Char('\\'));
            ParsedKey key;
            if (slash <= 0 || !CRegisterOP::rootFromName(path.left(slash), &key.root)) {
                *reason = QStringLiteral("line %1 names no registry key").arg(n + 1);
                return false;
            }
            key.subKey = path.mid(slash + 1);
            keys->append(key);
            continue;
        }
        ParsedValue value;
        if (keys->isEmpty() || !parseValueLine(line, &value)) {
            *reason = QStringLiteral("line %1 cannot be read").arg(n + 1);
            return false;
        }
        keys->last().values.append(value);
    }
    return true;
}

} // namespace

bool RegBackup::restore(const QString &filePath, QString *reason)
{
    QString why;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString());
    } else {
        QVector<ParsedKey> keys;
        if (parseBackup(file.readAll(), &keys, &why)) {
            platform::Registry &registry = platform::registry();
            int failed = 0;
            for (const ParsedKey &key : qAsConst(keys)) {
                if (!registry.createKey(key.root, key.subKey)) {
                    ++failed;
                    continue;
                }
                for (const ParsedValue &value : key.values) {
                    if (!registry.setValue(key.root, key.subKey, value.name, value.type, value.data))
                        ++failed;
                }
            }
            // What could be written is written: a backup is the user's data, and most of it back is better
            // than none of it.
            QString commitWhy;
            if (!registry.commit(&commitWhy))
                why = commitWhy;
            else if (failed > 0)
                why = QStringLiteral("%1 key(s) or value(s) of the backup could not be written").arg(failed);
        }
    }
    if (why.isEmpty())
        return true;
    qCWarning(lcWorkers).noquote() << "registry backup not restored:" << why << '(' << filePath << ')';
    if (reason)
        *reason = why;
    return false;
}
