#pragma once
// The steps that replace one hive file on disk, so that the registry can write several hives all or
// nothing. Owned by the Hive whose file it replaces; not thread-safe, like the Hive.
// 1. writeNew: the changed hive goes to a new file beside it ("<name>.fixwarden-new"), synced to disk.
// 2. install: the first install ever keeps the file as it was ("<name>.fixwarden-backup", kept from then
//    on); the file on disk is kept aside ("<name>.fixwarden-old") and the new file takes its name. The old
//    file is kept aside by a hard link; where the volume has none (FAT), by a rename, so that for a moment
//    the hive has no file under its name: the commit record of HiveCommitRecord covers that moment.
// 3. finish, once every hive is installed: the file kept aside goes; or rollBack, when another hive
//    failed: the file kept aside takes its name again.
// Each failing step says why ("cannot write NTUSER.DAT: No space left on device").

#include <QString>

#include <functional>

namespace platform {
namespace offline {

// Opens path with the open(2) flags given (O_RDONLY, or O_RDONLY | O_DIRECTORY for a folder) and flushes it
// to the disk. False when it cannot be opened or flushed.
bool syncPath(const QString &path, int flags);

class HiveCommit final {
public:
    explicit HiveCommit(const QString &hostPath);

    // Name of the backup beside a hive file.
    static QString backupPath(const QString &hivePath);
    static QString newPath(const QString &hivePath) { return hivePath + QStringLiteral(".fixwarden-new"); }
    static QString oldPath(const QString &hivePath) { return hivePath + QStringLiteral(".fixwarden-old"); }
    QString newPath() const { return newPath(m_path); }

    // write puts the new file at the path it is given, and returns false (errno set) when it cannot. The
    // file is then synced and given the hive file's permissions; on failure none is left behind.
    bool writeNew(const std::function<bool(const QString &newPath)> &write, QString *reason);
    bool install(QString *reason);
    // Both return whether a new file was installed, that is whether they did anything. rollBack sets
    // *putBack to false when the old file could not take its name again (logged).
    bool finish();
    bool rollBack(bool *putBack = nullptr);
    // Removes the new file of a commit that did not go through.
    void removeNew();

    // What an interrupted commit left beside a hive that no commit record covers: a new file that was
    // never installed goes; a file kept aside goes, or takes the hive's name again when the hive has none.
    static void removeLeftovers(const QString &hivePath);

    // "<what> <file name>: <error text>", logged with the whole path.
    QString failure(const char *what, int error) const;

    // For tests: the call that makes a hard link (::link by default), to stand for a volume without hard
    // links; and a function called at each point where a crash would leave files half-way ("keptAside":
    // the old file renamed away, the new one not yet in its place), to stop the process there.
    using LinkFunction = int (*)(const char *from, const char *to);
    static void setLinkForTests(LinkFunction link);
    static void setCrashPointForTests(std::function<void(const char *point)> hook);
    static void crashPoint(const char *point);

private:
    bool keepBackup(QString *reason);

    const QString m_path;
    bool m_backedUp = false;  // the backup is there: this run's later installs leave it
    bool m_installed = false; // the new file has the hive's name, the old one is kept aside
};

} // namespace offline
} // namespace platform
