/*
 * Converts between Qt values and the raw bytes of registry values: little-endian UTF-16 strings,
 * string lists and 32- or 64-bit numbers, plus a lookup of a value by name in a key read whole.
 * Registry::setString and setDword encode their argument with these helpers and pass the bytes to
 * setValue.
 */
#include "platform/registrydata.h"

#include <QtEndian>

namespace platform {

const RegValue *findValue(const RegKeyData &key, const QString &name, Qt::CaseSensitivity cs)
{
    for (const RegValue &value : key.values) {
        // The first match in the key's order wins, so with CaseInsensitive a later value that
        // differs only in case is never returned.
        if (value.name.compare(name, cs) == 0)
            return &value;
    }
    return nullptr;
}

QString regDataToString(const QByteArray &data)
{
    // An odd final byte is ignored; data with no NUL becomes text in full.
    const int units = data.size() / 2;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    QString text;
    text.reserve(units);
    for (int i = 0; i < units; ++i) {
        const ushort unit = qFromLittleEndian<quint16>(p + 2 * i);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

QByteArray regStringToData(const QString &text)
{
    // The extra zeroed unit is the terminator: "ab" gives the six bytes 61 00 62 00 00 00.
    QByteArray data(2 * (text.size() + 1), '\0');
    auto *p = reinterpret_cast<uchar *>(data.data());
    for (int i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), p + 2 * i);
    return data;
}

quint64 regDataToNumber(quint32 type, const QByteArray &data)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    if (type == RegDword && data.size() >= 4)
        return qFromLittleEndian<quint32>(p);
    if (type == RegQword && data.size() >= 8)
        return qFromLittleEndian<quint64>(p);
    // Any other type, or data shorter than the type needs, yields 0.
    return 0;
}

QByteArray regDwordToData(quint32 number)
{
    QByteArray data(4, '\0');
    qToLittleEndian<quint32>(number, reinterpret_cast<uchar *>(data.data()));
    return data;
}

QStringList regDataToStringList(const QByteArray &data)
{
    QStringList list;
    const int units = data.size() / 2;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    QString item;
    for (int i = 0; i < units; ++i) {
        const ushort unit = qFromLittleEndian<quint16>(p + 2 * i);
        if (unit != 0) {
            item.append(QChar(unit));
            continue;
        }
        // For "a\0b\0\0" the second NUL in a row ends the list, giving [a, b]; nothing after it is
        // read.
        if (item.isEmpty())
            break;      // the empty string that ends the list
        list << item;
        item.clear();
    }
    // A last string with no terminating NUL is still kept.
    if (!item.isEmpty())
        list << item;
    return list;
}

bool Registry::setString(RegRoot root, const QString &path, const QString &name, const QString &text,
                         quint32 type)
{
    return setValue(root, path, name, type, regStringToData(text));
}

bool Registry::setDword(RegRoot root, const QString &path, const QString &name, quint32 number)
{
    return setValue(root, path, name, RegDword, regDwordToData(number));
}

} // namespace platform
