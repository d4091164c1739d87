#pragma once
// One hive file of the target (SOFTWARE, SYSTEM, a user's NTUSER.DAT ...), read and written through hivex.
// Value changes wait in memory, one final value list per changed key, until commit() writes the whole hive
// once: cleaning ten thousand values of one key costs one rewrite of that key, not ten thousand.
// Not thread-safe: the registry that owns it serialises every call.

#include "platform/offline/hivecommit.h"
#include "platform/offline/hiveidentity.h"
#include "platform/platform.h"

#include <QHash>
#include <QStringList>

extern "C" {
struct hive_h;
}

namespace platform {
namespace offline {

class Hive final {
public:
    // The hive file this object reads and writes.
    const QString &path() const { return m_path; }
    explicit Hive(const QString &hostPath);
    ~Hive();
    Hive(const Hive &) = delete;
    Hive &operator=(const Hive &) = delete;

    QString hostPath() const { return m_path; }
    // Opens the file on first use. False when it is missing, truncated or not a hive.
    bool available();
    // A hive whose header says its last write did not finish is never written.
    bool readOnly();
    // Why readOnly() holds, for the user.
    QString readOnlyReason();

    // Paths are the key names below the hive's root.
    bool keyExists(const QStringList &path);
    bool readKey(const QStringList &path, RegKeyData *out);
    // A key's value list is rewritten whole, so a change is refused (with the reason) while the key holds a
    // value that could not be read, or one whose name could not be written back exactly.
    bool setValue(const QStringList &path, const QString &name, quint32 type, const QByteArray &data,
                  QString *reason = nullptr);
    bool deleteValue(const QStringList &path, const QString &name, QString *reason = nullptr);
    bool createKey(const QStringList &path);
    bool deleteKey(const QStringList &path, QString *reason = nullptr);

    bool hasChanges() const { return m_structureChanged || !m_pending.isEmpty(); }

    // A commit in three steps, so that the registry can write several hives all or nothing (see HiveCommit):
    // writeNew, install, then finish once every hive is installed, or rollBack when another hive failed.
    // Each failing step says why in *reason ("cannot write NTUSER.DAT: No space left on device").
    // writeNew first makes sure the file is still the one that was read: another tool that wrote it since
    // (or left it not closed cleanly) would lose its changes to ours.
    bool writeNew(QString *reason);
    bool install(QString *reason) { return m_commit.install(reason); }
    void finish();
    // False when the old file could not take its name again (logged).
    bool rollBack()
    {
        bool putBack = true;
        m_commit.rollBack(&putBack);
        return putBack;
    }
    // Removes the new file of a commit that did not go through.
    void removeNew() { m_commit.removeNew(); }
    // Forgets every change that is not on disk: the hive is read from its file again on next use.
    void discardChanges();

private:
    // The name of a value as its record stores it, for the names the library cannot decode (a lone
    // UTF-16 surrogate). False when the record cannot be read.
    bool rawValueName(size_t value, QString *name) const;

    // The subkeys (or values) of a key, whole at any count: the library refuses lists past counts of its
    // own, and those are read from the file. False, with the reason in *why, when the list cannot be read.
    // *pastLibrary tells that the library refused the list for its count (whether or not the file gave it).
    bool listOf(size_t node, bool subkeys, QVector<size_t> *out, QString *why, bool *pastLibrary = nullptr);
    // The list read from the file itself; the reason it cannot be, or empty.
    QString rawList(size_t node, bool subkeys, QVector<size_t> *out) const;
    bool rawCell(size_t offset, QByteArray *cell) const;
    bool readRaw(size_t offset, void *buffer, size_t length) const;

    size_t find(const QStringList &path);
    size_t findOrCreate(const QStringList &path);
    size_t child(size_t node, const QString &name);
    QVector<RegValue> values(size_t node, QString *incomplete);
    QVector<RegValue> storedValues(size_t node, QString *incomplete, bool *pastLibrary = nullptr);
    void forgetSubtree(size_t node);
    bool applyPending();

    const QString m_path;
    hive_h *m_h = nullptr;
    int m_fd = -1; // the file the library read, while it is open
    bool m_opened = false;
    bool m_dirty = false;
    bool m_structureChanged = false;
    HiveIdentity m_identity;
    HiveCommit m_commit;
    // A changed key's values as they will be committed. Removed ones are only marked, and names are
    // indexed, so a clean of n values of one key costs n, not n squared; the list is compacted on use.
    struct Pending {
        QVector<RegValue> values;
        QVector<bool> gone;
        QVector<bool> writable;          // the name can be handed back to the library exactly
        int unwritableLeft = 0;          // values not gone whose name cannot be written back
        QString incomplete;              // why some stored values could not be read at all
        QString tooMany;                 // why the list, read whole, cannot be written back
        QHash<QString, int> exact;       // name -> position
        QHash<QString, int> folded;      // folded name -> position
    };
    Pending &pending(size_t node);
    // Why the key's list cannot be rewritten once the value at position except is gone (-1: none goes);
    // empty when it can.
    static QString rewriteBlocker(const Pending &p, int except);
    static QVector<RegValue> compacted(const Pending &p);
    QHash<size_t, Pending> m_pending;     // node -> its values as they will be committed
};

} // namespace offline
} // namespace platform
