#pragma once
// The safety copy a registry clean writes before it deletes anything: every value it is about to delete,
// in the text format the system's registry editor imports ("Windows Registry Editor Version 5.00",
// UTF-16LE with a byte-order mark, CRLF line ends), so a user can undo a clean with a double-click.

#include "platform/platform.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

class RegBackup final {
public:
    RegBackup() = default;

    // Adds one value of a key. A value already added for the same key is not added twice.
    void addValue(platform::RegRoot root, const QString &subKey, const QString &name, quint32 type,
                  const QByteArray &data);
    bool isEmpty() const { return m_keys.isEmpty(); }

    // The file's text (without the byte-order mark and before encoding).
    QString text() const;
    // The file's bytes: BOM, then the text in UTF-16LE.
    QByteArray fileBytes() const;

    // Writes the file "<programFolder>/RegBackup/<yyyy-MM-dd_hh-mm-ss>.reg" (a "-N" suffix when that name is
    // taken). The file appears whole or not at all. Returns the path written, or empty on failure.
    QString writeToFolder(const QString &programFolder, const QDateTime &when) const;

    // One value line as the registry editor writes it ("name"=... without the line end).
    static QString valueLine(const QString &name, quint32 type, const QByteArray &data);

private:
    struct Value {
        QString name;
        quint32 type;
        QByteArray data;
    };
    struct Key {
        platform::RegRoot root;
        QString subKey;
        QVector<Value> values;
    };
    QVector<Key> m_keys;
};
