#pragma once
// Which file on disk a hive is: what its first block says (a hive at all, whole, closed cleanly), and a
// fingerprint of the file as it was read, so that a commit can tell whether anything else wrote it since.
// Plain values, owned by the Hive they belong to; not thread-safe, like the Hive.

#include <QByteArray>
#include <QString>

namespace platform {
namespace offline {

// The header block at the start of a hive file, as far as opening and committing need it.
struct HiveHeader {
    static constexpr qint64 kSize = 0x1000;

    bool whole = false;  // the block is all there; the numbers below are read only then
    bool isHive = false; // whole, and it starts with "regf"
    quint32 primary = 0; // sequence numbers: they differ while a write has not finished
    quint32 secondary = 0;
    quint32 binsSize = 0; // bytes of keys and values after the header block

    static HiveHeader parse(const QByteArray &block);
    // A file shorter than its header says lost part of its keys.
    bool holdsAll(qint64 fileSize) const { return fileSize >= kSize + qint64(binsSize); }
    bool closedCleanly() const { return primary == secondary; }
};

class HiveIdentity final {
public:
    explicit HiveIdentity(const QString &hostPath);

    // Takes the fingerprint of the file as it is now: size, modification time, sequence numbers and a hash
    // of the header block. False (and nothing remembered) when the file or its header cannot be read.
    bool remember();
    // True while the file is still the one remembered and closed cleanly; else *reason says so for the
    // user ("The registry file SOFTWARE changed since the scan; scan again"), and it is logged.
    bool unchanged(QString *reason) const;

private:
    struct Fingerprint {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        quint32 primary = 0;
        quint32 secondary = 0;
        QByteArray headerHash;
        bool operator==(const Fingerprint &o) const
        {
            return size == o.size && modifiedNs == o.modifiedNs && primary == o.primary && secondary == o.secondary
                   && headerHash == o.headerHash;
        }
    };
    bool read(Fingerprint *out) const;

    const QString m_path;
    Fingerprint m_remembered;
};

} // namespace offline
} // namespace platform
