// Restores a registry backup written by RegBackup: the file is read twice, checked whole before anything is
// written, and what a failed write leaves behind is taken back through RestoreUndo.

#include "registry/regbackuprestore.h"

#include "registry/regbackup.h"
#include "registry/registerop.h"
#include "registry/registrywritelock.h"

#include "util/logcategories.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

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
    if (reader.next(&line) != LineReader::Result::Line || line != RegBackup::fileHeader()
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
