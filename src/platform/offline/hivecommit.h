#pragma once
// The steps that replace one hive file on disk, so that the registry can write several hives all or
// nothing. Owned by the Hive whose file it replaces; not thread-safe, like the Hive.
// 1. writeNew: the changed hive goes to a new file beside it ("<name>.fixwarden-new"), synced to disk.
// 2. install: the first install of the run keeps the file as it was ("<name>.fixwarden-backup"); the file
//    on disk is kept aside ("<name>.fixwarden-old") and the new file takes its name.
// 3. finish, once every hive is installed: the file kept aside goes; or rollBack, when another hive
//    failed: the file kept aside takes its name again.
// Each failing step says why ("cannot write NTUSER.DAT: No space left on device").

#include <QString>

#include <functional>

namespace platform {
namespace offline {

class HiveCommit final {
public:
    explicit HiveCommit(const QString &hostPath);

    // Name of the backup beside a hive file.
    static QString backupPath(const QString &hivePath);
    QString newPath() const { return m_path + QStringLiteral(".fixwarden-new"); }

    // write puts the new file at the path it is given, and returns false (errno set) when it cannot. The
    // file is then synced and given the hive file's permissions; on failure none is left behind.
    bool writeNew(const std::function<bool(const QString &newPath)> &write, QString *reason);
    bool install(QString *reason);
    // Both return whether a new file was installed, that is whether they did anything.
    bool finish();
    bool rollBack();
    // Removes the new file of a commit that did not go through.
    void removeNew();

    // "<what> <file name>: <error text>", logged with the whole path.
    QString failure(const char *what, int error) const;

private:
    QString oldPath() const { return m_path + QStringLiteral(".fixwarden-old"); }

    const QString m_path;
    bool m_backedUp = false;
    bool m_installed = false; // the new file has the hive's name, the old one is kept aside
};

} // namespace offline
} // namespace platform
