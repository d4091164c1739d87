/*
 * Lists the programs started from the user and machine Run keys, together with the entries
 * switched off into the system configuration tool's disabled store, and moves or removes them.
 * scan reads every Run value and every store record into m_items, working out each entry's program
 * and whether its file is missing. save walks the entries whose switched() holds under the
 * registry write lock, checks that each is still where scan found it, moves it between its Run key
 * and the store, and commits once at the end. remove writes a .reg backup of one entry before
 * deleting it and committing.
 */
#include "registry/startupitems.h"

#include "core/envexpand.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "registry/regbackup.h"
#include "registry/registerop.h"
#include "registry/registrywritelock.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>

using platform::RegRoot;

// Key under HKLM where switched-off Run entries are kept: one subkey per entry name, holding its
// command, hkey, key, item and the time it was switched off.
const QString StartupItems::kDisabledStore =
    QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSConfig\\startupreg");

namespace {

const QString kRunPath = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
// The 32-bit view of the machine Run key, read only on 64-bit Windows (see runKeys).
const QString kRun32Path = QStringLiteral("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run");

// Prefixed with the short root name so that CRegisterOP can split it into a root and a subkey.
QString storePath() { return QStringLiteral("HKLM\\") + StartupItems::kDisabledStore; }

QStringList subkeyNames(RegRoot root, const QString &path)
{
    platform::RegKeyData key;
    platform::registry().readKey(root, path, &key);
    return key.subkeys;
}

// Names only: save and remove just test whether an entry's name is in these lists.
QStringList valueNames(RegRoot root, const QString &path)
{
    platform::RegKeyData key;
    platform::registry().readKey(root, path, &key);
    QStringList names;
    for (const platform::RegValue &v : qAsConst(key.values))
        names << v.name;
    return names;
}

// The record of `name` in the disabled store as Windows finds it: the key names compare without regard to
// letter case there. Empty when there is none.
QString recordNamed(const QStringList &disabled, const QString &name)
{
    for (const QString &record : disabled) {
        if (record.compare(name, Qt::CaseInsensitive) == 0)
            return record;
    }
    return QString();
}

// Whether a record keeps this very entry: the same Run key and command line (left by an earlier Save that
// wrote the record but could not remove the Run value).
bool recordKeeps(const QString &record, const StartupItem &item)
{
    // Compares the record's hkey and command exactly and its key path ignoring case; a value
    // missing from the record reads as empty, so it matches only an empty field of the item.
    platform::RegKeyData key;
    platform::registry().readKey(RegRoot::LocalMachine, StartupItems::kDisabledStore + QLatin1Char('\\') + record,
                                 &key);
    const auto text = [&key](const QString &name) {
        const platform::RegValue *v = platform::findValue(key, name, Qt::CaseInsensitive);
        return v ? platform::regDataToString(v->data) : QString();
    };
    return text(QStringLiteral("hkey")) == item.sHKey &&
           text(QStringLiteral("key")).compare(item.sKey, Qt::CaseInsensitive) == 0 &&
           text(QStringLiteral("command")) == item.sCommand;
}

// A full path the registry clean would judge: a drive letter or one environment reference in front.
bool qualifiesAsPath(const QString &path)
{
    // Example: "C:\x.exe" and "%windir%\x.exe" match, while "x.exe", "\\server\x.exe" and
    // "%COMMON_FILES%\x" (an underscore in the name) do not.
    static const QRegularExpression pattern(QStringLiteral("(^[a-zA-Z]:\\\\)|(^%[a-zA-Z]+%\\\\)"));
    return pattern.match(path).hasMatch();
}

// The SysWOW64 twin of a path in the system folder of 64-bit Windows; empty for any other path.
QString wow64Twin(const QString &path)
{
    // Example: with a system directory of C:\Windows\System32, C:\Windows\System32\x.dll becomes
    // C:\Windows\SysWOW64\x.dll; the prefix compares ignoring case and the rest of the path is
    // kept as written.
    platform::SystemInfo &target = platform::current().system();
    if (!target.isNative64())
        return QString();
    const QString sys32 = target.systemDirectory();
    const int slash = sys32.lastIndexOf(QLatin1Char('\\'));
    if (slash <= 0 || !path.startsWith(sys32 + QLatin1Char('\\'), Qt::CaseInsensitive))
        return QString();
    return sys32.left(slash) + QStringLiteral("\\SysWOW64") + path.mid(sys32.size());
}

// Present only for a file: a folder of that name starts nothing.
platform::PathState fileState(const QString &path)
{
    const platform::PathState state = platform::files().state(path);
    if (state == platform::PathState::Present && QFileInfo(platform::hostPath(path)).isDir())
        return platform::PathState::Missing;
    return state;
}

} // namespace

StartupLocation StartupItem::location() const
{
    // An entry read from the disabled store is Disabled whatever root its record names; otherwise
    // HKCU means User, and a key path containing Wow6432Node means the 32-bit machine key.
    if (!foundEnabled)
        return StartupLocation::Disabled;
    if (sHKey.compare(QLatin1String("HKCU"), Qt::CaseInsensitive) == 0)
        return StartupLocation::User;
    return sKey.contains(QLatin1String("Wow6432Node"), Qt::CaseInsensitive) ? StartupLocation::Machine32
                                                                            : StartupLocation::Machine;
}

QString StartupItems::locationName(StartupLocation location)
{
    switch (location) {
    case StartupLocation::User:
        return QStringLiteral("user");
    case StartupLocation::Machine:
        return QStringLiteral("machine");
    case StartupLocation::Machine32:
        return QStringLiteral("machine32");
    case StartupLocation::Disabled:
        break;
    }
    // Disabled falls out of the switch, so a name is returned even for a value outside the listed
    // ones.
    return QStringLiteral("disabled");
}

// Two stages: commandLineToPath probes candidate parts with `present`, and the path it picks is
// then expanded and checked again. *missing is false on entry, so text that is not a full path
// returns empty with *missing still false.
QString StartupItems::programOf(const QString &command, bool *missing)
{
    *missing = false;
    // A candidate counts only once its environment references expand to a full path whose file, or
    // its SysWOW64 twin, is present.
    const auto present = [](const QString &candidate) {
        QString path = candidate;
        if (!expandEnvVariable(path) || !qualifiesAsPath(path))
            return false;
        if (fileState(path) == platform::PathState::Present)
            return true;
        const QString twin = wow64Twin(path);
        return !twin.isEmpty() && fileState(twin) == platform::PathState::Present;
    };
    QString path = commandLineToPath(command, present);
    // commandLineToPath returns the text as written, so the expansion is repeated here; the
    // program returned is the expanded path.
    if (!expandEnvVariable(path) || !qualifiesAsPath(path))
        return QString();
    // Unknown is not reported as missing: only a definite absence of both the path and its
    // SysWOW64 twin sets *missing; with no twin (a 32-bit system or another folder), absence of
    // the path alone does.
    switch (fileState(path)) {
    case platform::PathState::Present:
    case platform::PathState::Unknown:
        break;
    case platform::PathState::Missing: {
        const QString twin = wow64Twin(path);
        *missing = twin.isEmpty() || fileState(twin) != platform::PathState::Present;
        break;
    }
    }
    return path;
}

QStringList StartupItems::runKeys(bool native64)
{
    // Example: on 64-bit Windows this gives HKCU Run, HKLM Run and then HKLM Wow6432Node Run,
    // which is the order in which scan lists the entries.
    QStringList keys{QStringLiteral("HKCU\\") + kRunPath, QStringLiteral("HKLM\\") + kRunPath};
    if (native64)
        keys << QStringLiteral("HKLM\\") + kRun32Path;
    return keys;
}

void StartupItems::scan()
{
    m_items.clear();
    const QStringList keys = runKeys(platform::current().system().isNative64());
    for (const QString &runKey : keys) {
        // Example: "HKLM\SOFTWARE\Microsoft\..." splits into sHKey "HKLM" and sKey
        // "SOFTWARE\Microsoft\..."; each path from runKeys contains "\SOFTWARE", so the split is
        // found.
        const int split = runKey.indexOf(QLatin1String("\\SOFTWARE"));
        StartupItem base;
        base.sHKey = runKey.left(split);
        base.sKey = runKey.mid(split + 1);
        // A Run key that cannot be read leaves the snapshot empty, so it adds no entries.
        CRegisterOP reg(runKey);
        for (int i = 0; i < reg.GetValueCount(); ++i) {
            StartupItem item = base;
            // The value name is both the shown name and the identity that save and remove look up
            // in the Run key and the store.
            item.sItemEnId = item.sItem = reg.GetValueName(i);
            // GetValueString is empty for a value that is not of a string type, so such an entry
            // has an empty command.
            item.sCommand = reg.GetValueString(i);
            item.bEnable = 1;
            item.foundEnabled = true;
            item.program = programOf(item.sCommand, &item.missing);
            qCDebug(lcPlatform) << item.sItemEnId << item.sCommand;
            m_items.append(item);
        }
    }

    // Each subkey of the store is one disabled entry: its key name becomes sItemEnId, and its
    // values give the shown name, the command and the Run key it came from.
    CRegisterOP store(storePath());
    qCDebug(lcPlatform) << storePath();
    for (int i = 0; i < store.GetSubKeyCount(); ++i) {
        const QString name = store.GetSubKeyName(i);
        CRegisterOP record(storePath() + QLatin1Char('\\') + name);
        // Value names are matched ignoring case, and a missing value reads as empty.
        const auto text = [&record](const char *value) {
            const int at = record.FindValue(QLatin1String(value));
            return at < 0 ? QString() : record.GetValueString(at);
        };
        StartupItem item;
        item.sItemEnId = name;
        item.sItem = text("item");
        item.sCommand = text("command");
        item.sHKey = text("hkey");
        item.sKey = text("key");
        item.bEnable = 0;
        item.foundEnabled = false;
        item.program = programOf(item.sCommand, &item.missing);
        m_items.append(item);
    }
}

// Writes the Run value unless one of that exact name is already listed, then deletes the record;
// an unknown root, an empty key or any failed write returns false, and the later steps are not
// done.
bool StartupItems::moveToRunKey(const StartupItem &item, const QStringList &enabled, const QStringList &disabled)
{
    platform::Registry &reg = platform::registry();
    RegRoot root;
    if (!enabled.contains(item.sItemEnId)) {
        if (!CRegisterOP::rootFromName(item.sHKey, &root) || item.sKey.isEmpty() ||
            !reg.setString(root, item.sKey, item.sItemEnId, item.sCommand)) {
            qCWarning(lcPlatform) << "cannot write the startup entry" << item.sItemEnId << "into"
                                  << item.sHKey + QLatin1Char('\\') + item.sKey;
            return false;
        }
    }
    // Only once the Run value is there does the record go.
    if (disabled.contains(item.sItemEnId) &&
        !reg.deleteKey(RegRoot::LocalMachine, kDisabledStore + QLatin1Char('\\') + item.sItemEnId)) {
        qCWarning(lcPlatform) << "cannot remove the disabled record of" << item.sItemEnId;
        return false;
    }
    return true;
}

bool StartupItems::moveToDisabledStore(const StartupItem &item, const QStringList &enabled,
                                       const QStringList &disabled, const QDateTime &now)
{
    platform::Registry &reg = platform::registry();
    // One record per name, whatever its letter case: one kept for another entry of that name (the same
    // name in another Run key) is neither overwritten nor taken for this entry's, or one of the two would
    // be lost. This entry then stays switched on.
    const QString existing = recordNamed(disabled, item.sItemEnId);
    if (!existing.isEmpty() && !recordKeeps(existing, item)) {
        qCWarning(lcPlatform) << "the disabled store already holds another entry named" << existing
                              << "; keeping" << item.sItemEnId << "in" << item.sHKey + QLatin1Char('\\') + item.sKey;
        return false;
    }
    // An existing record that keeps this very entry is reused as it is, and only the Run value is
    // then removed.
    if (existing.isEmpty()) {
        // A name with a backslash would become a path of nested keys: the record would not be found under
        // its name again, and the entry would be lost once its Run value is gone.
        if (item.sItemEnId.isEmpty() || item.sItemEnId.contains(QLatin1Char('\\'))) {
            qCWarning(lcPlatform) << "cannot keep a disabled record named" << item.sItemEnId;
            return false;
        }
        const QString record = kDisabledStore + QLatin1Char('\\') + item.sItemEnId;
        // Each part of `now` is stored as its own DWORD; for example, 14:05:09 gives HOUR 14,
        // MINUTE 5 and SECOND 9.
        const QDate date = now.date();
        const QTime time = now.time();
        qCDebug(lcPlatform) << item.sCommand;
        const RegRoot hklm = RegRoot::LocalMachine;
        // The system configuration tool's layout, in its order.
        const bool written = reg.setString(hklm, record, QStringLiteral("command"), item.sCommand) &&
                             reg.setDword(hklm, record, QStringLiteral("DAY"), quint32(date.day())) &&
                             reg.setString(hklm, record, QStringLiteral("hkey"), item.sHKey) &&
                             reg.setDword(hklm, record, QStringLiteral("HOUR"), quint32(time.hour())) &&
                             reg.setString(hklm, record, QStringLiteral("inimapping"), QStringLiteral("0")) &&
                             reg.setString(hklm, record, QStringLiteral("item"), item.sItem) &&
                             reg.setString(hklm, record, QStringLiteral("key"), item.sKey) &&
                             reg.setDword(hklm, record, QStringLiteral("MINUTE"), quint32(time.minute())) &&
                             reg.setDword(hklm, record, QStringLiteral("MONTH"), quint32(date.month())) &&
                             reg.setDword(hklm, record, QStringLiteral("SECOND"), quint32(time.second())) &&
                             reg.setDword(hklm, record, QStringLiteral("YEAR"), quint32(date.year()));
        if (!written) {
            qCWarning(lcPlatform) << "cannot write the disabled record of" << item.sItemEnId;
            reg.deleteKey(hklm, record);   // a half record would read as an entry without a command
            return false;
        }
    }
    // Only once the record is there does the Run value go.
    RegRoot root;
    // When no Run value of this exact name is listed, only the record is written and the move
    // still succeeds.
    if (enabled.contains(item.sItemEnId) &&
        (!CRegisterOP::rootFromName(item.sHKey, &root) || !reg.deleteValue(root, item.sKey, item.sItemEnId))) {
        qCWarning(lcPlatform) << "cannot remove the startup entry" << item.sItemEnId << "from"
                              << item.sHKey + QLatin1Char('\\') + item.sKey;
        return false;
    }
    return true;
}

// An entry found enabled must still have its Run value with the very command that was read; one
// found disabled must still have a record with the same hkey, key and command. False means the
// entry was changed or removed since scan.
bool StartupItems::stillWhereRead(const StartupItem &item, const QStringList &enabled,
                                  const QStringList &disabled) const
{
    if (item.foundEnabled) {
        RegRoot root;
        if (!enabled.contains(item.sItemEnId) || !CRegisterOP::rootFromName(item.sHKey, &root))
            return false;
        platform::RegKeyData key;
        platform::registry().readKey(root, item.sKey, &key);
        const platform::RegValue *value = platform::findValue(key, item.sItemEnId);
        return value && platform::regDataToString(value->data) == item.sCommand;
    }
    // The name matches exactly here, so a record whose key differs only in letter case from
    // sItemEnId counts as changed.
    return disabled.contains(item.sItemEnId) && recordKeeps(item.sItemEnId, item);
}

StartupItems::SaveResult StartupItems::save(const QDateTime &now)
{
    SaveResult result;
    // TryOnly: while the registry clean holds the lock, save returns at once with a reason and
    // writes nothing, instead of waiting.
    const RegistryWriteLock writing(RegistryWriteLock::Mode::TryOnly);
    if (!writing.held()) {
        result.commitReason = QStringLiteral("the registry clean is running; save again once it has finished");
        qCWarning(lcPlatform).noquote() << "the startup entries were not saved:" << result.commitReason;
        return result;
    }
    // Indexes of the entries whose move succeeded; their foundEnabled is updated only after the
    // commit succeeds, so a failed commit leaves the list as it was read.
    QVector<int> moved;
    for (int i = 0; i < m_items.size(); ++i) {
        const StartupItem &item = m_items.at(i);
        if (!item.switched())
            continue;
        // Both stores are read again for every entry: an earlier entry of the same name may have moved,
        // and another program may have changed this one since the list was read.
        const QStringList disabled = subkeyNames(RegRoot::LocalMachine, kDisabledStore);
        const QString runKey = item.sHKey + QLatin1Char('\\') + item.sKey;
        RegRoot root;
        // An unknown root gives an empty Run list, so an entry found enabled then fails
        // stillWhereRead and is reported as changed.
        const QStringList enabled = CRegisterOP::rootFromName(item.sHKey, &root) ? valueNames(root, item.sKey)
                                                                                 : QStringList();
        qCDebug(lcPlatform) << "sRegPath::" << runKey << "sItemEnId_::" << item.sItemEnId;
        if (!stillWhereRead(item, enabled, disabled)) {
            qCWarning(lcPlatform) << "the startup entry" << item.sItemEnId
                                  << "changed since it was read; left as it is";
            result.changed << item.sItemEnId;
            continue;
        }
        // bEnable is the wanted state: nonzero moves the entry into its Run key, and zero moves it
        // into the disabled store.
        const bool done = item.bEnable ? moveToRunKey(item, enabled, disabled)
                                       : moveToDisabledStore(item, enabled, disabled, now);
        if (done)
            moved << i;
        else
            result.failed << item.sItemEnId;
    }
    QString reason;
    // One commit covers every move, so the writes of the entries that succeeded are committed even
    // when others failed; a failed commit marks no row as moved.
    if (!platform::registry().commit(&reason)) {
        qCWarning(lcPlatform) << "the startup entries could not be saved:" << reason;
        result.commitReason = reason.isEmpty() ? QStringLiteral("the registry could not be written") : reason;
        return result;
    }
    // Each moved row now records the store it is in, so remove and the next save look for it
    // there.
    for (int i : qAsConst(moved))
        m_items[i].foundEnabled = m_items[i].bEnable != 0;
    return result;
}

StartupItems::RemoveResult StartupItems::remove(int index, const QString &backupFolder, const QDateTime &now)
{
    RemoveResult result;
    if (index < 0 || index >= m_items.size()) {
        result.reason = QStringLiteral("there is no such entry");
        return result;
    }
    const StartupItem item = m_items.at(index);
    const RegistryWriteLock writing(RegistryWriteLock::Mode::TryOnly);
    if (!writing.held()) {
        result.reason = QStringLiteral("the registry clean is running; remove it once the clean has finished");
        qCWarning(lcPlatform).noquote() << "startup entry" << item.sItemEnId << "not removed:" << result.reason;
        return result;
    }
    const QStringList disabled = subkeyNames(RegRoot::LocalMachine, kDisabledStore);
    RegRoot root = RegRoot::LocalMachine;
    const bool rootKnown = CRegisterOP::rootFromName(item.sHKey, &root);
    const QStringList enabled = rootKnown ? valueNames(root, item.sKey) : QStringList();
    // Removed from where it was read, and nowhere else: a switched row is removed from its old store.
    if (!stillWhereRead(item, enabled, disabled)) {
        result.reason = QStringLiteral("another program changed or removed it since the list was read");
        qCWarning(lcPlatform).noquote() << "startup entry" << item.sItemEnId << "not removed:" << result.reason;
        return result;
    }

    // The backup first: nothing goes that cannot be brought back.
    RegBackup backup;
    backup.setTargetLine(RegBackup::currentTargetLine());
    const QString record = kDisabledStore + QLatin1Char('\\') + item.sItemEnId;
    // A Run entry backs up its single value with its type and data as stored; a disabled entry
    // backs up its whole record key. Any reason set here stops the removal before anything is
    // deleted.
    if (item.foundEnabled) {
        platform::RegKeyData key;
        platform::registry().readKey(root, item.sKey, &key);
        const platform::RegValue *value = platform::findValue(key, item.sItemEnId);
        if (!value || !backup.addValue(root, item.sKey, value->name, value->type, value->data))
            result.reason = QStringLiteral("its value cannot be saved in a .reg backup");
    } else if (!backup.addKeyTree(RegRoot::LocalMachine, record, &result.reason)) {
        result.reason = QStringLiteral("its record cannot be saved in a .reg backup: %1").arg(result.reason);
    }
    if (result.reason.isEmpty()) {
        // An empty path from writeToFolder is taken as a failed backup.
        result.backupPath = backup.writeToFolder(backupFolder, now);
        if (result.backupPath.isEmpty())
            result.reason = QStringLiteral("the .reg backup cannot be written in %1").arg(backupFolder);
    }
    if (!result.reason.isEmpty()) {
        qCWarning(lcPlatform).noquote() << "startup entry" << item.sItemEnId << "not removed:" << result.reason;
        return result;
    }

    platform::Registry &reg = platform::registry();
    QString why;
    // The entry is deleted from the store it was read from: the Run value by its exact name, or
    // the whole record key.
    const bool removed = item.foundEnabled ? reg.deleteValue(root, item.sKey, item.sItemEnId, &why)
                                           : reg.deleteKey(RegRoot::LocalMachine, record, &why);
    // A failed delete skips the commit; on either failure the row stays in m_items, while the
    // backup already written stays in the folder and its path in the result.
    if (!removed || !reg.commit(&why)) {
        result.reason = why.isEmpty() ? QStringLiteral("the registry could not be written") : why;
        qCWarning(lcPlatform).noquote() << "startup entry" << item.sItemEnId << "not removed:" << result.reason;
        return result;
    }
    qCInfo(lcPlatform).noquote() << "startup entry" << item.sItemEnId << "removed; backup" << result.backupPath;
    // The rows after this one move down by one index.
    m_items.remove(index);
    return result;
}
