#pragma once
// The programs Windows starts at logon: the values of the Run keys, and the entries switched off earlier,
// which live in the disabled store of the system configuration tool ("startupreg") in that tool's own
// layout, so either program can switch an entry back on. No widgets here: the settings page shows these
// records, and any other front end can list and switch them the same way.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// One entry of either store.
struct StartupItem {
    QString sItemEnId;   // the identity in both stores: the Run value's name, the disabled record's key name
    QString sItem;
    QString sCommand;
    QString sHKey;       // "HKCU" or "HKLM"
    QString sKey;        // the Run key below the root
    int bEnable = 1;     // the switch: 1 in the Run key, 0 in the disabled store
    bool foundEnabled = true; // where the entry was when last read or saved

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
    void scan();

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

private:
    bool stillWhereRead(const StartupItem &item, const QStringList &enabled, const QStringList &disabled) const;
    bool moveToRunKey(const StartupItem &item, const QStringList &enabled, const QStringList &disabled);
    bool moveToDisabledStore(const StartupItem &item, const QStringList &enabled, const QStringList &disabled,
                             const QDateTime &now);

    QVector<StartupItem> m_items;
};
