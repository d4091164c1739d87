#pragma once
// The safety copy a registry clean writes before it deletes anything: every value and every key (whole,
// with its values and subkeys) it is about to delete, in the text format the system's registry editor
// imports ("Windows Registry Editor Version 5.00", UTF-16LE with a byte-order mark, CRLF line ends), so a
// user can undo a clean with a double-click, or with restore(), which checks that the file was written
// for this installation. Names are kept as exact UTF-16; a name with a line break or a NUL cannot be written.

#include "platform/platform.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVector>

class RegBackup final {
public:
    RegBackup() = default;

    // Adds one value of a key. A value already added for the same key is not added twice. False (nothing
    // added) for a name the file cannot hold.
    bool addValue(platform::RegRoot root, const QString &subKey, const QString &name, quint32 type,
                  const QByteArray &data);
    // Adds a key with all its values and subkeys, read from the platform registry, so that merging the
    // file creates it again. All or nothing: false, with the reason, when any part of it cannot be read
    // whole or cannot be written to the file.
    bool addKeyTree(platform::RegRoot root, const QString &subKey, QString *reason);
    bool isEmpty() const { return m_keys.isEmpty(); }

    // A name the file format can carry: anything but a line break or a NUL. A NUL would end the name when
    // the file is imported, which would bring the data back under another value's name.
    static bool canHoldName(const QString &name);

    // The comment line under the header that names the installation the file belongs to; restore()
    // accepts only files whose line names the current target. Empty: no such line.
    void setTargetLine(const QString &line) { m_targetLine = line; }
    // That line for the current target: its computer name, product id, installation date and user.
    static QString currentTargetLine();

    // Applies a backup written by this program for the current target through the platform registry
    // (keys created, values written, one commit), all or nothing. Only what a registry clean can have
    // deleted is written: keys at or below ruleKeys (the registry rules' keys, "HKEY_LOCAL_MACHINE\SOFTWARE\..."
    // or the short root form), within Windows' limits (key names up to 255 characters, value names up to
    // 16,383, 512 levels). The file is read as a stream, twice: every line is checked before any is
    // written. False, with the reason, for any other file, a line out of bounds, or when the writes fail;
    // the registry is then as it was.
    static bool restore(const QString &filePath, const QStringList &ruleKeys, QString *reason);

    // The first line of every backup file.
    static QString fileHeader();

    // The file's text (without the byte-order mark and before encoding).
    QString text() const;
    // The file's bytes: BOM, then the text in UTF-16LE.
    QByteArray fileBytes() const;

    // Writes the file "<folder>/RegBackup/<yyyy-MM-dd_hh-mm-ss>.reg" (a "-N" suffix when that name is
    // taken). The file appears whole or not at all. Returns the path written, or empty on failure.
    QString writeToFolder(const QString &folder, const QDateTime &when) const;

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
        QSet<QString> names;
    };
    Key &keyFor(platform::RegRoot root, const QString &subKey);
    bool collectTree(platform::RegRoot root, const QString &subKey, int depth, QVector<Key> *out,
                     QString *reason) const;
    QVector<Key> m_keys;
    QString m_targetLine;
};
