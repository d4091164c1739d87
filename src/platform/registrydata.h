#pragma once
// Encoding and decoding of raw registry data, the same on every backend.

#include "platform/platform.h"

namespace platform {

// The value of that name in a key read whole, or nullptr. Windows itself matches value names without regard to
// letter case; an exact match tells values apart that differ only in case.
const RegValue *findValue(const RegKeyData &key, const QString &name, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// The text of a REG_SZ, REG_EXPAND_SZ or REG_LINK value: UTF-16LE up to the first NUL.
QString regDataToString(const QByteArray &data);
// UTF-16LE with a terminating NUL, as Windows stores a string value.
QByteArray regStringToData(const QString &text);
// REG_DWORD (little-endian, zero-extended) and REG_QWORD; 0 when the data is too short.
quint64 regDataToNumber(quint32 type, const QByteArray &data);
QByteArray regDwordToData(quint32 number);
// The strings of a REG_MULTI_SZ.
QStringList regDataToStringList(const QByteArray &data);

} // namespace platform
