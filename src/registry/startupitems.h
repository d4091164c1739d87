#pragma once
// The programs Windows starts at logon: the values of the Run keys, and the entries switched off earlier,
// which live in the disabled store of the system configuration tool ("startupreg") in that tool's own
// layout, so either program can switch an entry back on. No widgets here: the settings page shows these
// records, and any other front end can list and switch them the same way. Each entry also says where it
// lives and whether the program it starts is there, judged as the registry clean judges a command line.
// Used on one thread at a time (the GUI thread, or the command line's main thread).

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// Where an entry was found: a user's Run key, the machine's, the machine's Run key of 32-bit programs on
// 64-bit Windows, or the disabled store. The command line's JSON spells them "user", "machine",
// "machine32", "disabled".
enum class StartupLocation { User, Machine, Machine32, Disabled };

// One entry of either store.
struct StartupItem {
    QString sItemEnId;   // the identity in both stores: the Run value's name, the disabled record's key name
    QString sItem;
    QString sCommand;
    QString sHKey;       // "HKCU" or "HKLM"
    QString sKey;        // the Run key below the root
    int bEnable = 1;     // the switch: 1 in the Run key, 0 in the disabled store
    bool foundEnabled = true; // where the entry was when last read or saved
    // The file the command line starts, as Windows names it (environment references expanded); empty when
    // the command names no file by a full path ("rundll32.exe x.dll,E" leaves the search to Windows).
    QString program;
    // The program is known to be gone. Never set for a path that cannot be settled (another drive).
    bool missing = false;

    StartupLocation location() const;

    // The user flipped the switch since: Save moves this entry, and only such entries.
    bool switched() const { return (bEnable != 0) != foundEnabled; }
};

class StartupItems final {
public:
    // HKLM path of the disabled store.
    static const QString kDisabledStore;
    // The Run keys, as root and path: HKCU, HKLM, and on 64-bit Windows the Run key of 32-bit programs.
    static QStringList runKeys(bool native64);

    // Reads both stores: the Run keys in the order of runKeys(), then the disabled records. Replaces the list.
    // Each entry's program and whether it is missing are judged on the way.
    void scan();

    // The file a command line starts and whether it is known to be missing, judged as the registry clean
    // judges a command: an unquoted line is cut where Windows would cut it, one environment reference is
    // expanded with the target's environment, and a system32 path of a 32-bit program counts as present
    // when its SysWOW64 twin is there. Empty (and not missing) when the line names no full path.
    static QString programOf(const QString &command, bool *missing);

    // "user", "machine", "machine32", "disabled": the command line's words for a location.
    static QString locationName(StartupLocation location);

    QVector<StartupItem> &items() { return m_items; }
    const QVector<StartupItem> &items() const { return m_items; }

    struct SaveResult {
        QStringList failed;      // entries that stay where they were, in list order
        QStringList changed;     // entries another program changed or removed since they were read: left
        QString commitReason;    // set when the changes could not be made durable: none of them holds
        bool ok() const { return failed.isEmpty() && changed.isEmpty() && commitReason.isEmpty(); }
    };

    // Moves each entry whose switch was flipped to the store its switch names, then makes the changes
    // durable in one commit; entries not switched are not written at all. Each entry is read again first:
    // one that is no longer where it was read, with the same command (the registry clean removed it,
    // another tool changed it), is left as it is and named in `changed`. Each move writes the new place
    // before it removes the old one, so an entry whose second step fails is in both stores rather than in
    // neither. Nothing is written while the registry clean runs (RegistryWriteLock): commitReason says so.
    // `now` stamps the disabled records.
    SaveResult save(const QDateTime &now = QDateTime::currentDateTime());

    struct RemoveResult {
        QString backupPath; // the .reg file that brings the entry back; empty when nothing was removed
        QString reason;     // why nothing was removed; empty on success
        bool ok() const { return reason.isEmpty(); }
    };

    // Removes the entry at `index` for good: its Run value or its disabled record. A .reg backup of exactly
    // what goes (RegBackup, marked for this installation) is written to `<backupFolder>/RegBackup/` first;
    // without it nothing is removed. The entry is read again first and left alone, with the reason, when
    // another program changed or removed it since the list was read, while the registry clean runs, or when
    // the change cannot be made durable. On success the entry leaves the list.
    RemoveResult remove(int index, const QString &backupFolder, const QDateTime &now = QDateTime::currentDateTime());

private:
    bool stillWhereRead(const StartupItem &item, const QStringList &enabled, const QStringList &disabled) const;
    bool moveToRunKey(const StartupItem &item, const QStringList &enabled, const QStringList &disabled);
    bool moveToDisabledStore(const StartupItem &item, const QStringList &enabled, const QStringList &disabled,
                             const QDateTime &now);

    QVector<StartupItem> m_items;
};
