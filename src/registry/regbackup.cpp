#include "registry/regbackup.h"

#include "platform/registrydata.h"
#include "registry/registerop.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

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

void RegBackup::addValue(platform::RegRoot root, const QString &subKey, const QString &name, quint32 type,
                         const QByteArray &data)
{
    Key *key = nullptr;
    for (Key &existing : m_keys) {
        // Key names are case-insensitive in the registry; value names are kept exactly.
        if (existing.root == root && existing.subKey.compare(subKey, Qt::CaseInsensitive) == 0) {
            key = &existing;
            break;
        }
    }
    if (!key) {
        m_keys.append(Key{root, subKey, {}});
        key = &m_keys.last();
    }
    for (const Value &value : qAsConst(key->values)) {
        if (value.name == name)
            return;
    }
    key->values.append(Value{name, type, data});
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
    QString out = kHeader + kLineEnd + kLineEnd;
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
