#include "registry/startupitems.h"

#include "platform/platform.h"
#include "platform/registrydata.h"
#include "registry/registerop.h"
#include "registry/registrywritelock.h"
#include "util/logcategories.h"

#include <QDebug>

using platform::RegRoot;

const QString StartupItems::kDisabledStore =
    QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSConfig\\startupreg");

namespace {

const QString kRunPath = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRun32Path = QStringLiteral("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run");

QString storePath() { return QStringLiteral("HKLM\\") + StartupItems::kDisabledStore; }

QStringList subkeyNames(RegRoot root, const QString &path)
{
    platform::RegKeyData key;
    platform::registry().readKey(root, path, &key);
    return key.subkeys;
}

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

} // namespace

QStringList StartupItems::runKeys(bool native64)
{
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
        const int split = runKey.indexOf(QLatin1String("\\SOFTWARE"));
        StartupItem base;
        base.sHKey = runKey.left(split);
        base.sKey = runKey.mid(split + 1);
        CRegisterOP reg(runKey);
        for (int i = 0; i < reg.GetValueCount(); ++i) {
            StartupItem item = base;
            item.sItemEnId = item.sItem = reg.GetValueName(i);
            item.sCommand = reg.GetValueString(i);
            item.bEnable = 1;
            item.foundEnabled = true;
            qCDebug(lcPlatform) << item.sItemEnId << item.sCommand;
            m_items.append(item);
        }
    }

    CRegisterOP store(storePath());
    qCDebug(lcPlatform) << storePath();
    for (int i = 0; i < store.GetSubKeyCount(); ++i) {
        const QString name = store.GetSubKeyName(i);
        CRegisterOP record(storePath() + QLatin1Char('\\') + name);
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
        m_items.append(item);
    }
}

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
    if (existing.isEmpty()) {
        // A name with a backslash would become a path of nested keys: the record would not be found under
        // its name again, and the entry would be lost once its Run value is gone.
        if (item.sItemEnId.isEmpty() || item.sItemEnId.contains(QLatin1Char('\\'))) {
            qCWarning(lcPlatform) << "cannot keep a disabled record named" << item.sItemEnId;
            return false;
        }
        const QString record = kDisabledStore + QLatin1Char('\\') + item.sItemEnId;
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
    if (enabled.contains(item.sItemEnId) &&
        (!CRegisterOP::rootFromName(item.sHKey, &root) || !reg.deleteValue(root, item.sKey, item.sItemEnId))) {
        qCWarning(lcPlatform) << "cannot remove the startup entry" << item.sItemEnId << "from"
                              << item.sHKey + QLatin1Char('\\') + item.sKey;
        return false;
    }
    return true;
}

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
    return disabled.contains(item.sItemEnId) && recordKeeps(item.sItemEnId, item);
}

StartupItems::SaveResult StartupItems::save(const QDateTime &now)
{
    SaveResult result;
    const RegistryWriteLock writing(RegistryWriteLock::Mode::TryOnly);
    if (!writing.held()) {
        result.commitReason = QStringLiteral("the registry clean is running; save again once it has finished");
        qCWarning(lcPlatform).noquote() << "the startup entries were not saved:" << result.commitReason;
        return result;
    }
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
        const QStringList enabled = CRegisterOP::rootFromName(item.sHKey, &root) ? valueNames(root, item.sKey)
                                                                                 : QStringList();
        qCDebug(lcPlatform) << "sRegPath::" << runKey << "sItemEnId_::" << item.sItemEnId;
        if (!stillWhereRead(item, enabled, disabled)) {
            qCWarning(lcPlatform) << "the startup entry" << item.sItemEnId
                                  << "changed since it was read; left as it is";
            result.changed << item.sItemEnId;
            continue;
        }
        const bool done = item.bEnable ? moveToRunKey(item, enabled, disabled)
                                       : moveToDisabledStore(item, enabled, disabled, now);
        if (done)
            moved << i;
        else
            result.failed << item.sItemEnId;
    }
    QString reason;
    if (!platform::registry().commit(&reason)) {
        qCWarning(lcPlatform) << "the startup entries could not be saved:" << reason;
        result.commitReason = reason.isEmpty() ? QStringLiteral("the registry could not be written") : reason;
        return result;
    }
    for (int i : qAsConst(moved))
        m_items[i].foundEnabled = m_items[i].bEnable != 0;
    return result;
}
