#include "registry/regbackup.h"

#include "platform/registrydata.h"
#include "registry/registerop.h"
#include "registry/registrywritelock.h"

#include "util/logcategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>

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

// Windows' own limits: a key name of 255 characters, a value name of 16,383, 512 levels of keys. A value's
// data is held to 1 MiB, the most the older hive format stores and far more than any entry a registry clean
// deletes; with it a line, and so what the reader holds at once, stays bounded.
constexpr int kMaxKeyName = 255;
constexpr int kMaxValueName = 16383;
constexpr int kMaxDepth = 512;
constexpr int kMaxValueData = 1024 * 1024;
constexpr int kMaxLine = 4 * kMaxValueData; // the hex text of the largest data, its name, and quotes

// The file's UTF-16LE text, one CRLF-ended line at a time, code unit by code unit: names may hold lone
// surrogates, which a decoder would replace. Never more than one line and one block in memory.
class LineReader final {
public:
    enum class Result { Line, End, TooLong, Damaged };

    explicit LineReader(QIODevice *device) : m_device(device) {}

    Result next(QString *line)
    {
        line->clear();
        ++m_number;
        bool sawCr = false;
        for (;;) {
            if (m_at + 1 >= m_block.size()) {
                const QByteArray rest = m_block.mid(m_at);
                m_block = rest + m_device->read(64 * 1024);
                m_at = 0;
                if (m_block.isEmpty())
                    return line->isEmpty() && !sawCr ? Result::End : Result::Line;
                if (m_block.size() == 1)
                    return Result::Damaged; // an odd byte at the end: not UTF-16
            }
            const auto *p = reinterpret_cast<const uchar *>(m_block.constData() + m_at);
            const QChar unit(qFromLittleEndian<quint16>(p));
            m_at += 2;
            if (sawCr && unit == QLatin1Char('\n'))
                return Result::Line;
            if (sawCr)
                line->append(QLatin1Char('\r'));
            sawCr = unit == QLatin1Char('\r');
            if (!sawCr)
                line->append(unit);
            if (line->size() > kMaxLine)
                return Result::TooLong;
        }
    }

    int number() const { return m_number; }

private:
    QIODevice *m_device;
    QByteArray m_block;
    int m_at = 0;
    int m_number = 0;
};

struct RuleKey {
    platform::RegRoot root;
    QStringList parts;
};

bool under(const RuleKey &rule, platform::RegRoot root, const QStringList &parts)
{
    if (rule.root != root || parts.size() < rule.parts.size())
        return false;
    for (int i = 0; i < rule.parts.size(); ++i) {
        if (parts.at(i).compare(rule.parts.at(i), Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

// What a restore changed, in order, so that on a registry that writes through (the running Windows) a
// failure half-way can be taken back: the keys it created (the topmost of each new branch) and each value
// it overwrote or added, as it was before.
class RestoreUndo {
public:
    // Before the key is created: notes the topmost part of it that does not exist yet, never above
    // floorDepth levels (the rule key the restore is allowed to write under) nor a key at the root.
    void beforeKey(platform::Registry &registry, platform::RegRoot root, const QString &subKey, int floorDepth)
    {
        m_pendingKey = false;
        m_keyData = platform::RegKeyData();
        m_keyRead = registry.readKey(root, subKey, &m_keyData);
        m_written.clear();
        m_inCreated = isCreated(root, subKey);
        if (m_keyRead || m_inCreated || listedByParent(registry, root, subKey))
            return;
        // A key that cannot be read but is listed by its parent exists: it is never taken for one this
        // restore created, so no undo deletes what was there.
        const QStringList parts = subKey.split(QLatin1Char('\\'));
        QString topmost = subKey;
        platform::RegKeyData unused;
        for (int n = parts.size() - 1; n >= std::max(floorDepth, 2); --n) {
            const QString parent = QStringList(parts.mid(0, n)).join(QLatin1Char('\\'));
            if (registry.readKey(root, parent, &unused) || listedByParent(registry, root, parent))
                break;
            topmost = parent;
        }
        m_pending = Step();
        m_pending.root = root;
        m_pending.subKey = topmost;
        m_pending.createdKey = true;
        m_pendingKey = true;
    }

    // The key was created: what beforeKey() noted becomes a change to take back.
    void keyWritten()
    {
        if (!m_pendingKey)
            return;
        m_steps.append(m_pending);
        m_pendingKey = false;
        m_inCreated = true;
    }

    // Before a value of the current key is written: notes it as it is now, once per name.
    void beforeValue(platform::RegRoot root, const QString &subKey, const QString &name)
    {
        m_pendingValue = false;
        if (m_inCreated || m_written.contains(name.toLower()))
            return;
        m_written.insert(name.toLower());
        m_pendingValue = true;
        Step &step = m_pending;
        step = Step();
        step.root = root;
        step.subKey = subKey;
        step.name = name;
        // Windows matches value names ignoring case: the one overwritten goes back under its own name.
        if (const platform::RegValue *value = platform::findValue(m_keyData, name, Qt::CaseInsensitive)) {
            step.name = value->name;
            step.valueExisted = true;
            step.type = value->type;
            step.data = value->data;
        }
    }

    // The value was written: what beforeValue() noted becomes a change to take back.
    void valueWritten()
    {
        if (!m_pendingValue)
            return;
        m_steps.append(m_pending);
        m_pendingValue = false;
    }

    // Takes everything back, last change first. Empty when that worked, else what stays changed.
    QString undo(platform::Registry &registry) const
    {
        QStringList left;
        for (auto step = m_steps.crbegin(); step != m_steps.crend(); ++step) {
            bool undone = false;
            if (step->createdKey)
                undone = registry.deleteKey(step->root, step->subKey);
            else if (step->valueExisted)
                undone = registry.setValue(step->root, step->subKey, step->name, step->type, step->data);
            else
                undone = registry.deleteValue(step->root, step->subKey, step->name);
            if (!undone)
                left << (step->createdKey ? step->subKey : step->subKey + QLatin1String(" \"") + step->name
                                                                + QLatin1Char('"'));
        }
        QString commitWhy;
        if (left.isEmpty() && !registry.commit(&commitWhy))
            return commitWhy.isEmpty() ? QStringLiteral("the registry could not be written") : commitWhy;
        return left.isEmpty() ? QString() : left.join(QLatin1String(", "));
    }

private:
    struct Step {
        platform::RegRoot root = platform::RegRoot::LocalMachine;
        QString subKey;
        bool createdKey = false;
        QString name;
        bool valueExisted = false;
        quint32 type = 0;
        QByteArray data;
    };

    static bool listedByParent(platform::Registry &registry, platform::RegRoot root, const QString &subKey)
    {
        const int slash = subKey.lastIndexOf(QLatin1Char('\\'));
        platform::RegKeyData parent;
        if (slash <= 0 || !registry.readKey(root, subKey.left(slash), &parent))
            return false;
        const QString name = subKey.mid(slash + 1);
        return std::any_of(parent.subkeys.cbegin(), parent.subkeys.cend(),
                           [&name](const QString &child) { return child.compare(name, Qt::CaseInsensitive) == 0; });
    }

    bool isCreated(platform::RegRoot root, const QString &subKey) const
    {
        for (const Step &step : m_steps) {
            if (step.createdKey && step.root == root
                && (subKey.compare(step.subKey, Qt::CaseInsensitive) == 0
                    || subKey.startsWith(step.subKey + QLatin1Char('\\'), Qt::CaseInsensitive)))
                return true;
        }
        return false;
    }

    QVector<Step> m_steps;
    // The change about to be made, kept once it went through.
    Step m_pending;
    bool m_pendingKey = false;
    bool m_pendingValue = false;
    // The key being written, as it was before: read once per key line.
    platform::RegKeyData m_keyData;
    bool m_keyRead = false;
    bool m_inCreated = false;
    QSet<QString> m_written;
};

// One pass over the file: every line is checked, and with undo given, written through the platform
// registry as it is read, each change noted first so it can be taken back. The first pass checks only, so
// a file with any line out of bounds writes nothing.
bool passOverBackup(const QString &filePath, const QVector<RuleKey> &rules, RestoreUndo *undo, QString *reason)
{
    const bool apply = undo != nullptr;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString());
        return false;
    }
    if (file.read(2) != QByteArray("\xFF\xFE", 2)) {
        *reason = QStringLiteral("not a registry backup of this program");
        return false;
    }
    LineReader reader(&file);
    QString line;
    if (reader.next(&line) != LineReader::Result::Line || line != kHeader
        || reader.next(&line) != LineReader::Result::Line
        || line != QLatin1String("; ") + RegBackup::currentTargetLine()) {
        *reason = QStringLiteral("not a registry backup of this program for this installation");
        return false;
    }
    platform::Registry &registry = platform::registry();
    bool inKey = false;
    platform::RegRoot root = platform::RegRoot::LocalMachine;
    QString subKey;
    for (;;) {
        const LineReader::Result result = reader.next(&line);
        const int n = reader.number();
        if (result == LineReader::Result::End)
            return true;
        if (result == LineReader::Result::TooLong) {
            *reason = QStringLiteral("line %1 is longer than any entry a registry clean saves").arg(n);
            return false;
        }
        if (result == LineReader::Result::Damaged) {
            *reason = QStringLiteral("not a registry backup of this program");
            return false;
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString path = line.mid(1, line.size() - 2);
            const int slash = path.indexOf(QLatin1Char('\\'));
            if (slash <= 0 || !CRegisterOP::rootFromName(path.left(slash), &root)) {
                *reason = QStringLiteral("line %1 names no registry key").arg(n);
                return false;
            }
            subKey = path.mid(slash + 1);
            const QStringList parts = subKey.split(QLatin1Char('\\'));
            for (const QString &part : parts) {
                if (part.isEmpty() || part.size() > kMaxKeyName) {
                    *reason = QStringLiteral("line %1 names a key Windows cannot hold (key names have 1 to %2 "
                                             "characters)")
                                  .arg(n)
                                  .arg(kMaxKeyName);
                    return false;
                }
            }
            if (parts.size() > kMaxDepth) {
                *reason = QStringLiteral("line %1 names a key deeper than the %2 levels Windows allows")
                              .arg(n)
                              .arg(kMaxDepth);
                return false;
            }
            if (!std::any_of(rules.cbegin(), rules.cend(), [&](const RuleKey &r) { return under(r, root, parts); })) {
                *reason = QStringLiteral("line %1 names %2, which no registry clean deletes from")
                              .arg(n)
                              .arg(path.left(300));
                return false;
            }
            if (apply) {
                int floorDepth = parts.size();
                for (const RuleKey &rule : rules) {
                    if (under(rule, root, parts))
                        floorDepth = std::min(floorDepth, int(rule.parts.size()));
                }
                undo->beforeKey(registry, root, subKey, floorDepth);
            }
            if (apply && !registry.createKey(root, subKey)) {
                *reason = QStringLiteral("the key %1 cannot be written").arg(path.left(300));
                return false;
            }
            if (apply)
                undo->keyWritten();
            inKey = true;
            continue;
        }
        ParsedValue value;
        if (!inKey || !parseValueLine(line, &value)) {
            *reason = QStringLiteral("line %1 cannot be read").arg(n);
            return false;
        }
        if (value.name.size() > kMaxValueName || value.data.size() > kMaxValueData) {
            *reason = QStringLiteral("line %1 holds a value past Windows' limits (names up to %2 characters)")
                          .arg(n)
                          .arg(kMaxValueName);
            return false;
        }
        if (apply)
            undo->beforeValue(root, subKey, value.name);
        if (apply && !registry.setValue(root, subKey, value.name, value.type, value.data)) {
            *reason = QStringLiteral("line %1: the value cannot be written").arg(n);
            return false;
        }
        if (apply)
            undo->valueWritten();
    }
}

} // namespace

bool RegBackup::restore(const QString &filePath, const QStringList &ruleKeys, QString *reason)
{
    QVector<RuleKey> rules;
    for (const QString &key : ruleKeys) {
        const int slash = key.indexOf(QLatin1Char('\\'));
        RuleKey rule;
        if (slash > 0 && CRegisterOP::rootFromName(key.left(slash), &rule.root)) {
            rule.parts = key.mid(slash + 1).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            rules.append(rule);
        }
    }
    // No other writer may commit or drop this restore half-way, nor this restore another's changes.
    const RegistryWriteLock writing;
    platform::Registry &registry = platform::registry();
    QString why;
    RestoreUndo undo;
    if (passOverBackup(filePath, rules, nullptr, &why) && !passOverBackup(filePath, rules, &undo, &why)) {
        // All or nothing: what this pass wrote before the failure is dropped before it reaches the disk,
        // or, where every write went through at once, taken back.
        if (!registry.discardChanges()) {
            const QString left = undo.undo(registry);
            if (!left.isEmpty())
                why += QStringLiteral("; what was written before it could not all be taken back: %1").arg(left);
        }
    } else if (why.isEmpty()) {
        QString commitWhy;
        if (!registry.commit(&commitWhy))
            why = commitWhy.isEmpty() ? QStringLiteral("the registry could not be written") : commitWhy;
    }
    if (why.isEmpty())
        return true;
    qCWarning(lcWorkers).noquote() << "registry backup not restored:" << why << '(' << filePath << ')';
    if (reason)
        *reason = why;
    return false;
}
