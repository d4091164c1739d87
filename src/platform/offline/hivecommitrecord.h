#pragma once
// The record of a commit of several hives ("fixwarden-commit" in the folder of the target's hives), so
// that a crash between two hives taking their new files leaves nothing half-way for good: the registry
// writes it, synced, once every new file is on disk and before the first takes its hive's name, and
// removes it once every hive has its new file. Found at the next open of the target, it is finished (every
// new file had taken its place: the files kept aside go) or undone (the hives that took their new file
// get the old one back; the other new files go). A hive written by something else since cannot go back:
// then the commit is finished, if the hives still waiting hold their old file unchanged, else left alone.
// Owned by the HiveRegistry that commits; not thread-safe, the registry serialises its use.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace platform {
namespace offline {

class HiveCommitRecord final {
public:
    static constexpr const char *kFileName = "fixwarden-commit";

    // folder: where the record lives; hivePaths: host paths of the hives about to be installed, each with
    // its new file ("<hive>.fixwarden-new") written and synced. False, with the reason, when the record
    // cannot be written: then no hive may be installed.
    bool write(const QString &folder, const QStringList &hivePaths, QString *reason);
    // Removes the record: the commit is whole (or wholly undone).
    void remove();
    bool written() const { return !m_path.isEmpty(); }

    // Finishes or undoes what a record in the folder says, then removes it. Nothing to do without one.
    // Returns false when some hive could not be put right (logged; the record stays for the next open).
    static bool recover(const QString &folder);

private:
    struct Entry {
        QString hivePath;
        QByteArray oldHeaderHash; // hashes of the old and the new file's header block: which one the hive
        QByteArray newHeaderHash; // still is, or whether something wrote it since
    };
    static QByteArray headerHash(const QString &path);

    QString m_path;
};

} // namespace offline
} // namespace platform
