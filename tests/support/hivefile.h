#pragma once
// Raw REGF files for tests: an empty hive written byte by byte (hivex can edit hives but cannot create
// one), and header surgery for the faults a real installation can leave behind.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// The bytes of a valid hive with nothing but its root key (one header block, one 4 KiB bin holding the
// root key, its security cell and the free rest).
QByteArray emptyHiveBytes(const QString &rootName = QStringLiteral("ROOT"));
bool writeEmptyHive(const QString &hostPath, const QString &rootName = QStringLiteral("ROOT"));

// Makes the header say the hive was not written cleanly: the secondary sequence number differs from the
// primary one, checksum kept valid, as Windows leaves a hive whose last changes are only in its logs.
bool markHiveDirty(const QString &hostPath);
// Primary and secondary sequence numbers of a hive file; false when the header cannot be read.
bool hiveSequenceNumbers(const QString &hostPath, quint32 *primary, quint32 *secondary);

// The independent reader's view of one key: the lines hivexsh's lsval prints for it (path below the hive's
// root), or {"<missing>"} when hivexsh cannot go there.
QStringList hivexshValues(const QString &hostPath, const QString &key);

} // namespace testsupport
