#include "platform/offline/hiveregistry.h"

#include "platform/offline/hive.h"
#include "platform/offline/hivecommitrecord.h"
#include "platform/offline/targetwritability.h"
#include "platform/registrydata.h"
#include "util/logcategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace platform {
namespace offline {
namespace {

QStringList splitKeyPath(const QString &path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

bool same(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<Hive> hiveIn(const QString &folder, const char *name, QString *ambiguity)
{
    if (folder.isEmpty())
        return std::make_unique<Hive>(QString());
    // The files are upper case on a real installation, but the mount may have been copied by any tool.
    const QDir dir(folder);
    QStringList matching;
    for (const QString &entry :
         dir.entryList(QStringList() << QLatin1String(name), QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            matching << entry;
    }
    // Two files whose names differ only in case: which one Windows loads cannot be told, so neither is
    // read or written.
    if (matching.size() > 1) {
        const QString text = QStringLiteral("two hive files named %1 differ only in case in %2 (%3): FixWarden "
                                            "will not guess which one Windows uses")
                                 .arg(QLatin1String(name), folder, matching.join(QStringLiteral(", ")));
        qCWarning(lcPlatform).noquote() << text;
        if (ambiguity->isEmpty())
            *ambiguity = text;
        return std::make_unique<Hive>(QString());
    }
    return std::make_unique<Hive>(matching.isEmpty() ? QString() : dir.filePath(matching.first()));
}

// Puts right what an interrupted commit left in a folder of hives, before any hive there is looked for
// (a hive may be without its file until then): the commit record first, then files no record covers. A
// record that cannot be put right leaves everything beside the hives as it is, and sets *unresolved; once
// it is set, no other folder is touched either (the record names hives there too).
QString recovered(const QString &folder, bool *unresolved)
{
    if (folder.isEmpty() || *unresolved)
        return folder;
    if (!HiveCommitRecord::recover(folder)) {
        *unresolved = true;
        return folder;
    }
    const QStringList leftovers = QDir(folder).entryList(QStringList() << QStringLiteral("*.fixwarden-new")
                                                                       << QStringLiteral("*.fixwarden-old")
                                                                       << QStringLiteral("*.fixwarden-backup.part"),
                                                         QDir::Files | QDir::Hidden | QDir::System);
    for (QString name : leftovers) {
        name.truncate(name.lastIndexOf(QStringLiteral(".fixwarden-")));
        HiveCommit::removeLeftovers(QDir(folder).filePath(name));
    }
    return folder;
}

QString folderOf(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

} // namespace

HiveRegistry::HiveRegistry(const QString &configFolder)
    : m_configFolder(recovered(configFolder, &m_unresolved)),
      m_software(hiveIn(configFolder, "SOFTWARE", &m_ambiguity)),
      m_system(hiveIn(configFolder, "SYSTEM", &m_ambiguity)),
      m_sam(hiveIn(configFolder, "SAM", &m_ambiguity)),
      m_security(hiveIn(configFolder, "SECURITY", &m_ambiguity)),
      m_default(hiveIn(configFolder, "DEFAULT", &m_ambiguity)),
      m_user(std::make_unique<Hive>(QString())),
      m_classes(std::make_unique<Hive>(QString()))
{
}

HiveRegistry::~HiveRegistry() = default;

void HiveRegistry::setTargetRoot(const QString &targetRoot)
{
    QMutexLocker lock(&m_mutex);
    m_targetRoot = targetRoot;
}

void HiveRegistry::setUser(const QString &ntuserHost, const QString &usrClassHost, const QString &sid)
{
    QMutexLocker lock(&m_mutex);
    // Beside the user's hives only when the installation has no hive folder to keep the record in.
    for (const QString &folder : {folderOf(ntuserHost), folderOf(usrClassHost)}) {
        if (!folder.isEmpty() && folder != QFileInfo(m_configFolder).absoluteFilePath())
            recovered(folder, &m_unresolved);
    }
    m_user = std::make_unique<Hive>(ntuserHost);
    m_classes = std::make_unique<Hive>(usrClassHost);
    m_sid = sid;
}

QString HiveRegistry::controlSet()
{
    QMutexLocker lock(&m_mutex);
    return controlSetLocked();
}

QString HiveRegistry::controlSetLocked()
{
    if (m_controlSetRead)
        return m_controlSet;
    m_controlSetRead = true;
    RegKeyData select;
    if (m_system->readKey(QStringList() << QStringLiteral("Select"), &select)) {
        for (const RegValue &v : select.values) {
            if (same(v.name, "Current") && v.type == RegDword) {
                const quint64 n = regDataToNumber(RegDword, v.data);
                if (n > 0 && n < 1000)
                    m_controlSet = QStringLiteral("ControlSet%1").arg(n, 3, 10, QLatin1Char('0'));
            }
        }
    }
    return m_controlSet;
}

bool HiveRegistry::place(RegRoot root, const QStringList &path, Intent intent, Place *out)
{
    *out = {};
    const auto inHive = [&](Hive *hive, const QStringList &rest) {
        out->hive = hive;
        out->path = rest;
        return true;
    };
    // HKCU\Software\Classes is the user's class hive, as Windows maps it.
    const auto user = [&](const QStringList &p) {
        if (p.size() >= 2 && same(p[0], "Software") && same(p[1], "Classes"))
            return inHive(m_classes.get(), p.mid(2));
        return inHive(m_user.get(), p);
    };

    switch (root) {
    case RegRoot::LocalMachine: {
        if (path.isEmpty())
            return false;
        const QStringList rest = path.mid(1);
        if (same(path[0], "SOFTWARE"))
            return inHive(m_software.get(), rest);
        if (same(path[0], "SAM"))
            return inHive(m_sam.get(), rest);
        if (same(path[0], "SECURITY"))
            return inHive(m_security.get(), rest);
        if (same(path[0], "SYSTEM")) {
            if (!rest.isEmpty() && same(rest[0], "CurrentControlSet")) {
                const QString set = controlSetLocked();
                if (set.isEmpty())
                    return false;
                return inHive(m_system.get(), QStringList(set) + rest.mid(1));
            }
            if (rest.isEmpty() && !controlSetLocked().isEmpty())
                out->extraSubkeys << QStringLiteral("CurrentControlSet");
            return inHive(m_system.get(), rest);
        }
        return false;       // HARDWARE and anything else: no hive behind it offline
    }
    case RegRoot::CurrentUser:
        return user(path);
    case RegRoot::Users: {
        if (path.isEmpty())
            return false;
        const QStringList rest = path.mid(1);
        if (same(path[0], ".DEFAULT") || same(path[0], "S-1-5-18"))
            return inHive(m_default.get(), rest);
        if (!m_sid.isEmpty() && path[0].compare(m_sid, Qt::CaseInsensitive) == 0)
            return user(rest);
        if (!m_sid.isEmpty() && path[0].compare(m_sid + QLatin1String("_Classes"), Qt::CaseInsensitive) == 0)
            return inHive(m_classes.get(), rest);
        return false;
    }
    case RegRoot::ClassesRoot:
        // The merged view: a key the user has is the user's; everything else is the machine's.
        if (m_classes->keyExists(path) || (intent == Intent::Write && path.isEmpty() && m_classes->available()))
            return inHive(m_classes.get(), path);
        return inHive(m_software.get(), QStringList(QStringLiteral("Classes")) + path);
    default:
        return false;
    }
}

bool HiveRegistry::readRootListing(RegRoot root, RegKeyData *out)
{
    *out = {};
    if (root == RegRoot::LocalMachine) {
        const std::pair<const char *, Hive *> hives[] = {{"SAM", m_sam.get()}, {"SECURITY", m_security.get()},
                                                         {"SOFTWARE", m_software.get()}, {"SYSTEM", m_system.get()}};
        for (const auto &h : hives) {
            if (h.second->available())
                out->subkeys << QLatin1String(h.first);
        }
        return true;
    }
    if (root == RegRoot::Users) {
        if (m_default->available())
            out->subkeys << QStringLiteral(".DEFAULT");
        if (!m_sid.isEmpty() && m_user->available())
            out->subkeys << m_sid;
        if (!m_sid.isEmpty() && m_classes->available())
            out->subkeys << m_sid + QLatin1String("_Classes");
        return true;
    }
    return false;
}

bool HiveRegistry::readKey(RegRoot root, const QString &path, RegKeyData *out)
{
    QMutexLocker lock(&m_mutex);
    const QStringList parts = splitKeyPath(path);
    if (parts.isEmpty() && (root == RegRoot::LocalMachine || root == RegRoot::Users))
        return readRootListing(root, out);

    if (root == RegRoot::ClassesRoot) {
        // Subkeys are the union of both sides, the user's first; values are those of the user's key when
        // the user has one.
        RegKeyData user, machine;
        const bool hasUser = m_classes->readKey(parts, &user);
        const bool hasMachine = m_software->readKey(QStringList(QStringLiteral("Classes")) + parts, &machine);
        if (!hasUser && !hasMachine) {
            *out = {};
            return false;
        }
        *out = hasUser ? user : machine;
        if (hasUser && hasMachine) {
            QSet<QString> seen;
            for (const QString &k : user.subkeys)
                seen.insert(k.toCaseFolded());
            for (const QString &k : machine.subkeys) {
                if (!seen.contains(k.toCaseFolded()))
                    out->subkeys << k;
            }
        }
        return true;
    }

    Place where;
    if (!place(root, parts, Intent::Read, &where) || !where.hive->readKey(where.path, out)) {
        *out = {};
        return false;
    }
    for (const QString &extra : where.extraSubkeys) {
        if (!out->subkeys.contains(extra, Qt::CaseInsensitive))
            out->subkeys << extra;
    }
    return true;
}

bool HiveRegistry::deleteValue(RegRoot root, const QString &path, const QString &name, QString *reason)
{
    QMutexLocker lock(&m_mutex);
    Place where;
    if (place(root, splitKeyPath(path), Intent::Write, &where))
        return where.hive->deleteValue(where.path, name, reason);
    if (reason)
        *reason = QStringLiteral("the key is not there");
    return false;
}

bool HiveRegistry::setValue(RegRoot root, const QString &path, const QString &name, quint32 type,
                            const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    Place where;
    return place(root, splitKeyPath(path), Intent::Write, &where)
           && where.hive->setValue(where.path, name, type, data);
}

bool HiveRegistry::createKey(RegRoot root, const QString &path)
{
    QMutexLocker lock(&m_mutex);
    Place where;
    const QStringList parts = splitKeyPath(path);
    return !parts.isEmpty() && place(root, parts, Intent::Write, &where) && where.hive->createKey(where.path);
}

bool HiveRegistry::deleteKey(RegRoot root, const QString &path, QString *reason)
{
    QMutexLocker lock(&m_mutex);
    Place where;
    if (place(root, splitKeyPath(path), Intent::Write, &where))
        return where.hive->deleteKey(where.path, reason);
    if (reason)
        *reason = QStringLiteral("the key is not there");
    return false;
}

QString HiveRegistry::writeRefusal() const
{
    QMutexLocker lock(&m_mutex);
    return writeRefusalLocked();
}

QString HiveRegistry::writeRefusalLocked() const
{
    QStringList folders;
    for (const Hive *h : {m_software.get(), m_system.get(), m_user.get()}) {
        if (h && !h->path().isEmpty())
            folders << QFileInfo(h->path()).absolutePath();
    }
    if (!m_ambiguity.isEmpty())
        return m_ambiguity;
    return targetWriteRefusal(m_targetRoot, folders);
}

bool HiveRegistry::discardChanges()
{
    QMutexLocker lock(&m_mutex);
    for (Hive *h : {m_software.get(), m_system.get(), m_sam.get(), m_security.get(), m_default.get(), m_user.get(),
                    m_classes.get()}) {
        if (h->hasChanges())
            h->discardChanges();
    }
    return true;
}

bool HiveRegistry::commit(QString *reason)
{
    QMutexLocker lock(&m_mutex);
    QVector<Hive *> changed;
    for (Hive *h : {m_software.get(), m_system.get(), m_sam.get(), m_security.get(), m_default.get(),
                    m_user.get(), m_classes.get()}) {
        if (h->hasChanges())
            changed.append(h);
    }
    // All or nothing: every changed hive is written and synced before any takes its place, and a hive that
    // fails puts every other back. Changes that did not reach the disk are dropped, so what the program
    // holds is what the disk holds, and a later commit never writes what the user was told had failed.
    if (m_unresolved && !changed.isEmpty()) {
        // Another commit would write over the files a technician needs to finish or undo the first one.
        for (Hive *h : qAsConst(changed))
            h->discardChanges();
        if (reason)
            *reason = QStringLiteral("an earlier registry write was interrupted and cannot be put right; see the log");
        return false;
    }
    // A target that must not be written (hibernated, read-only, a hive in two spellings) gets nothing, not
    // even a backup beside its hives, whoever asks.
    if (!changed.isEmpty()) {
        const QString refusal = writeRefusalLocked();
        if (!refusal.isEmpty()) {
            for (Hive *h : qAsConst(changed))
                h->discardChanges();
            if (reason)
                *reason = refusal;
            return false;
        }
    }
    QString why;
    bool ok = true;
    for (Hive *h : qAsConst(changed)) {
        if (!h->writeNew(&why)) {
            ok = false;
            break;
        }
    }
    // With more than one hive, a record names them before the first takes its new file: a crash between
    // two installs is finished or undone at the next open (HiveCommitRecord). One hive alone needs none.
    HiveCommitRecord record;
    if (ok && changed.size() > 1) {
        QString folder = m_configFolder;
        if (folder.isEmpty())
            folder = folderOf(changed.first()->hostPath());
        QStringList paths;
        for (Hive *h : qAsConst(changed))
            paths << h->hostPath();
        ok = record.write(folder, paths, &why);
        if (ok)
            HiveCommit::crashPoint("recorded");
    }
    QVector<Hive *> installed;
    if (ok) {
        for (Hive *h : qAsConst(changed)) {
            if (!h->install(&why)) {
                ok = false;
                break;
            }
            installed.append(h);
            HiveCommit::crashPoint("installed");
        }
    }
    if (ok) {
        record.remove();
        for (Hive *h : qAsConst(changed))
            h->finish();
        return true;
    }
    bool allPutBack = true;
    for (Hive *h : qAsConst(installed))
        allPutBack = h->rollBack() && allPutBack;
    for (Hive *h : qAsConst(changed)) {
        h->removeNew();
        h->discardChanges();
    }
    if (allPutBack) {
        record.remove();
    } else {
        // The record stays: the next open of the target puts back what could not be put back now.
        why += QStringLiteral("; some registry files could not be put back and will be at the next start");
        m_unresolved = true;
    }
    if (reason)
        *reason = why;
    return false;
}

} // namespace offline
} // namespace platform
