/*
 * Keeps an in-memory model of five registry hives and writes each one as a hive file under a host
 * folder that stands for C:\, next to files that are written to disk at once. Each registry call
 * goes through place(), which maps a root and a Windows-style path to one hive and a key path
 * inside it. It then goes through key(), which adds that key and all its parents to a per-hive
 * list in order of first mention. write() turns each model into a file with writeHive(), starting
 * from an empty hive each time, so it can run again after more changes. activate() points the
 * program at the folder through environment variables and rebuilds the platform backend.
 */
#include "support/targetbuilder.h"

#include "platform/registrydata.h"
#include "support/hivefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <hivex.h>

#include <cstdlib>

using platform::RegRoot;
using platform::RegValue;

namespace {

// Builds the lookup key for a key path by joining the components with backslashes and case-folding
// the result, so "Software\A" and "SOFTWARE\a" share one entry. The empty list gives the empty
// string, which stands for the hive root.
QString folded(const QStringList &parts) { return parts.join(QLatin1Char('\\')).toCaseFolded(); }

// Empty components are dropped, so leading, trailing or doubled backslashes change nothing:
// "\SOFTWARE\\X\" gives SOFTWARE, X.
QStringList split(const QString &path) { return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts); }

bool same(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

} // namespace

// The root is made absolute once, and every host path is built from it.
TargetBuilder::TargetBuilder(const QString &hostRoot) : m_root(QDir(hostRoot).absolutePath()) {}

QString TargetBuilder::hostPath(const QString &windowsPath) const
{
    QString rest = windowsPath;
    // Any drive prefix is dropped whatever its letter, so "D:\x" maps below the same root as
    // "C:\x".
    if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':'))
        rest = rest.mid(2);
    QString host = m_root;
    // Once a component is not found on disk, nothing below it can exist either, so later
    // components are appended as written and no more folders are listed.
    bool matching = true;
    for (const QString &part : QString(rest).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QString name = part;
        if (matching) {
            // Hidden and system entries are listed too, so they are matched like any other entry.
            const QStringList entries = QDir(host).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            const auto it = std::find_if(entries.begin(), entries.end(),
                                         [&](const QString &e) { return e.compare(part, Qt::CaseInsensitive) == 0; });
            // With a folder "WINDOWS" on disk, "C:\Windows\Temp" resolves to <root>/WINDOWS/Temp,
            // and Temp also takes its on-disk spelling when that entry exists.
            if (it != entries.end())
                name = *it;
            else
                matching = false;
        }
        host += QLatin1Char('/') + name;
    }
    return host;
}

bool TargetBuilder::addFolder(const QString &windowsPath)
{
    return QDir().mkpath(hostPath(windowsPath));
}

bool TargetBuilder::addFile(const QString &windowsPath, const QByteArray &bytes)
{
    const QString host = hostPath(windowsPath);
    // The parent folders are made first. An existing file is truncated and overwritten, and
    // success needs the whole byte count written and flushed.
    if (!QDir().mkpath(QFileInfo(host).path()))
        return false;
    QFile f(host);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

bool TargetBuilder::removePath(const QString &windowsPath)
{
    const QString host = hostPath(windowsPath);
    const QFileInfo info(host);
    // A folder is removed together with its content. A path that does not exist is not a folder,
    // so it falls to QFile::remove.
    if (info.isDir())
        return QDir(host).removeRecursively();
    return QFile::remove(host);
}

QString TargetBuilder::profilePath() const
{
    // This is empty until useWindows() has run, and also while the spec has no user name;
    // hivePath() then gives no path for either user hive.
    if (!m_hasWindows || m_spec.userName.isEmpty())
        return {};
    // The result is in Windows form, e.g. "C:\Documents and Settings\bob" on the XP preset, and
    // callers pass it through hostPath().
    return QStringLiteral("C:\\%1\\%2").arg(m_spec.profilesFolder, m_spec.userName);
}

QString TargetBuilder::hivePath(HiveFile hive) const
{
    // The machine hives lie in <windows>\<system>\config, e.g. C:\WINDOWS\system32\config\SOFTWARE
    // on XP. The trailing backslash lets the file name be appended directly.
    const QString config = QStringLiteral("C:\\%1\\%2\\config\\").arg(m_spec.windowsFolder, m_spec.systemFolder);
    switch (hive) {
    case Software: return hostPath(config + QLatin1String("SOFTWARE"));
    case System: return hostPath(config + QLatin1String("SYSTEM"));
    case Default: return hostPath(config + QLatin1String("DEFAULT"));
    case User: return profilePath().isEmpty() ? QString() : hostPath(profilePath() + QLatin1String("\\NTUSER.DAT"));
    case UserClasses:
        if (profilePath().isEmpty())
            return {};
        // UsrClass.dat lies under the user's local application data folder, whose path differs
        // between the XP layout and later layouts.
        return hostPath(profilePath()
                        + (m_spec.xpLayout ? QLatin1String("\\Local Settings\\Application Data\\Microsoft\\Windows\\UsrClass.dat")
                                           : QLatin1String("\\AppData\\Local\\Microsoft\\Windows\\UsrClass.dat")));
    }
    return {};
}

bool TargetBuilder::place(RegRoot root, const QString &path, HiveFile *hive, QStringList *parts) const
{
    // On success this sets the hive and the key path inside it. It returns false without touching
    // *hive or *parts when no hive holds the path. Example: HKLM with
    // "SYSTEM\CurrentControlSet\Control" gives System with ControlSet001, Control.
    const QStringList p = split(path);
    switch (root) {
    case RegRoot::LocalMachine:
        // HKLM itself, and any first component other than SOFTWARE or SYSTEM, has no hive here.
        if (p.isEmpty())
            return false;
        if (same(p[0], "SOFTWARE")) {
            *hive = Software;
            *parts = p.mid(1);
            return true;
        }
        if (same(p[0], "SYSTEM")) {
            *hive = System;
            *parts = p.mid(1);
            // Only the first component is replaced, and always by ControlSet001, the set that the
            // presets write as current in Select.
            if (!parts->isEmpty() && same(parts->at(0), "CurrentControlSet"))
                (*parts)[0] = QStringLiteral("ControlSet001");
            return true;
        }
        return false;
    case RegRoot::CurrentUser:
        // HKCU\Software\Classes goes to UsrClass.dat with those two components dropped. Every
        // other HKCU path, the root included, goes to NTUSER.DAT.
        if (p.size() >= 2 && same(p[0], "Software") && same(p[1], "Classes")) {
            *hive = UserClasses;
            *parts = p.mid(2);
        } else {
            *hive = User;
            *parts = p;
        }
        return true;
    // HKCR is stored under SOFTWARE\Classes, so its keys and those of HKLM\SOFTWARE\Classes are
    // the same keys.
    case RegRoot::ClassesRoot:
        *hive = Software;
        *parts = QStringList(QStringLiteral("Classes")) + p;
        return true;
    case RegRoot::Users:
        if (p.isEmpty())
            return false;
        if (same(p[0], ".DEFAULT")) {
            *hive = Default;
            *parts = p.mid(1);
            return true;
        }
        // The user's own SID goes back through the CurrentUser case, so HKU\<sid>\Software\Classes
        // also lands in UsrClass.dat. Any other SID fails.
        if (p[0].compare(m_spec.userSid, Qt::CaseInsensitive) == 0)
            return place(RegRoot::CurrentUser, QStringList(p.mid(1)).join(QLatin1Char('\\')), hive, parts);
        // <sid>_Classes is the root of UsrClass.dat itself, so only the first component is
        // stripped.
        if (p[0].compare(m_spec.userSid + QLatin1String("_Classes"), Qt::CaseInsensitive) == 0) {
            *hive = UserClasses;
            *parts = p.mid(1);
            return true;
        }
        return false;
    default:
        return false;
    }
}

TargetBuilder::Key &TargetBuilder::key(HiveFile hive, const QStringList &parts)
{
    // Adds the key and each missing ancestor, the empty hive root included. The returned reference
    // points into m.keys, and appending another key may move it, so callers use it before adding a
    // key.
    HiveModel &m = m_hives[hive];
    // Parents first, so the hive is written top-down in the order the test named the keys.
    for (int n = 0; n <= parts.size(); ++n) {
        // n starts at 0, so for A\B the prefixes are "", A and A\B, in that order.
        const QStringList prefix = parts.mid(0, n);
        const QString f = folded(prefix);
        if (!m.index.contains(f)) {
            m.index.insert(f, m.keys.size());
            m.keys.append(Key{prefix, {}, {}});
        }
    }
    return m.keys[m.index.value(folded(parts))];
}

bool TargetBuilder::setValue(RegRoot root, const QString &path, const QString &name, quint32 type,
                             const QByteArray &data)
{
    HiveFile hive;
    QStringList parts;
    if (!place(root, path, &hive, &parts))
        return false;
    Key &k = key(hive, parts);
    // Value names are case-insensitive: "path" over "Path" replaces it and keeps its spelling.
    const QString f = name.toCaseFolded();
    const auto it = k.valueIndex.constFind(f);
    if (it != k.valueIndex.constEnd()) {
        // Type and data are replaced in place, while the name keeps its first spelling and its
        // position.
        RegValue &v = k.values[it.value()];
        v.type = type;
        v.data = data;
        return true;
    }
    // New names go at the end, so a key's values are written in the order they were first set.
    k.valueIndex.insert(f, k.values.size());
    k.values.append(RegValue{name, type, data});
    return true;
}

bool TargetBuilder::setString(RegRoot root, const QString &path, const QString &name, const QString &text,
                              quint32 type)
{
    // The text is encoded by platform::regStringToData. The type defaults to RegSz, and the
    // presets pass RegExpandSz for values that hold %variables%.
    return setValue(root, path, name, type, platform::regStringToData(text));
}

bool TargetBuilder::setDword(RegRoot root, const QString &path, const QString &name, quint32 number)
{
    return setValue(root, path, name, platform::RegDword, platform::regDwordToData(number));
}

bool TargetBuilder::setMultiString(RegRoot root, const QString &path, const QString &name, const QStringList &list)
{
    QByteArray data;
    for (const QString &s : list)
        data += platform::regStringToData(s);
    // Each string is encoded on its own and two more zero bytes close the list, so an empty list
    // gives just those two bytes.
    data += QByteArray(2, '\0');
    return setValue(root, path, name, platform::RegMultiSz, data);
}

bool TargetBuilder::createKey(RegRoot root, const QString &path)
{
    HiveFile hive;
    QStringList parts;
    if (!place(root, path, &hive, &parts))
        return false;
    // Only the key and its parents are added, so the key is written to the hive even when it has
    // no values.
    key(hive, parts);
    return true;
}

bool TargetBuilder::removeValue(RegRoot root, const QString &path, const QString &name)
{
    HiveFile hive;
    QStringList parts;
    // The key lookup does not go through key(), so removing a value never creates a key, and an
    // unknown key fails.
    if (!place(root, path, &hive, &parts) || !m_hives[hive].index.contains(folded(parts)))
        return false;
    Key &k = m_hives[hive].keys[m_hives[hive].index.value(folded(parts))];
    const int at = k.valueIndex.value(name.toCaseFolded(), -1);
    // The name is found case-insensitively but must match the stored spelling exactly, so "path"
    // does not remove a value stored as "Path".
    if (at < 0 || k.values.at(at).name != name)
        return false;
    k.values.remove(at);
    // Removing a value shifts every later position down by one, so the whole index is rebuilt from
    // the remaining values.
    k.valueIndex.clear();
    for (int i = 0; i < k.values.size(); ++i)
        k.valueIndex.insert(k.values.at(i).name.toCaseFolded(), i);
    return true;
}

bool TargetBuilder::removeKey(RegRoot root, const QString &path)
{
    HiveFile hive;
    QStringList parts;
    // Empty parts would be the hive root, which cannot be removed.
    if (!place(root, path, &hive, &parts) || parts.isEmpty())
        return false;
    HiveModel &m = m_hives[hive];
    const QString f = folded(parts);
    if (!m.index.contains(f))
        return false;
    // Builds a new model from every key outside the subtree, keeping creation order and
    // renumbering the index. The trailing backslash in the prefix test keeps a sibling such as
    // A\BC when A\B is removed.
    HiveModel kept;
    for (const Key &k : m.keys) {
        const QString kf = folded(k.path);
        if (kf == f || kf.startsWith(f + QLatin1Char('\\')))
            continue;
        kept.index.insert(kf, kept.keys.size());
        kept.keys.append(k);
    }
    m = kept;
    return true;
}

bool TargetBuilder::writeHive(HiveFile hive, const HiveModel &model) const
{
    const QString path = hivePath(hive);
    // Each write starts from a new empty hive file, so keys and values removed since the last
    // write are gone from it. It fails without a path, which is the case for a user hive without a
    // profile.
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path()) || !testsupport::writeEmptyHive(path))
        return false;
    const QByteArray file = QFile::encodeName(path);
    hive_h *h = hivex_open(file.constData(), HIVEX_OPEN_WRITE);
    if (!h)
        return false;
    bool ok = true;
    // Maps folded key paths to the nodes added so far. key() lists parents before children, so
    // each parent is found here before its child is added.
    QHash<QString, hive_node_h> nodes;
    nodes.insert(QString(), hivex_root(h));
    for (const Key &k : model.keys) {
        hive_node_h node = hivex_root(h);
        // n starts at 1 because the root already exists. Known nodes are walked through, and the
        // rest are added with the spelling the test used.
        for (int n = 1; n <= k.path.size() && ok; ++n) {
            const QString f = folded(k.path.mid(0, n));
            if (nodes.contains(f)) {
                node = nodes.value(f);
                continue;
            }
            node = hivex_node_add_child(h, node, k.path.at(n - 1).toUtf8().constData());
            // After a failed add, ok stays false, the remaining keys add nothing and the commit
            // below is skipped, but the handle is still closed.
            ok = node != 0;
            nodes.insert(f, node);
        }
        if (!ok || k.values.isEmpty())
            continue;
        // All names are converted before any pointer is taken from them, so the pointers in set
        // stay valid until hivex_node_set_values returns.
        QVector<QByteArray> names;
        QVector<hive_set_value> set(k.values.size());
        for (int i = 0; i < k.values.size(); ++i)
            names.append(k.values[i].name.toUtf8());
        for (int i = 0; i < k.values.size(); ++i) {
            set[i].key = names[i].data();
            // Type numbers pass straight through as the hive's value types.
            set[i].t = hive_type(k.values[i].type);
            set[i].len = size_t(k.values[i].data.size());
            set[i].value = const_cast<char *>(k.values[i].data.constData());
        }
        // All values of the key are set in one call.
        ok = hivex_node_set_values(h, node, size_t(set.size()), set.constData(), 0) == 0;
    }
    ok = ok && hivex_commit(h, nullptr, 0) == 0;
    hivex_close(h);
    return ok;
}

bool TargetBuilder::write()
{
    // The hives are written in a fixed order, and the first failure stops the rest.
    for (HiveFile hive : {Software, System, Default, User, UserClasses}) {
        const HiveModel &m = m_hives[hive];
        // A hive with no keys is skipped before useWindows() has run, or when it has no path. Once
        // Windows is set up, an empty hive with a path is still written as an empty hive file.
        if (m.keys.isEmpty() && (!m_hasWindows || hivePath(hive).isEmpty()))
            continue;
        if (!writeHive(hive, m))
            return false;
    }
    return true;
}

void TargetBuilder::activate() const
{
    // The root is passed in the file system's encoding.
    qputenv("FIXWARDEN_TARGET", QFile::encodeName(m_root));
    // The user variable is cleared when there is no user, so a user from an earlier activation
    // does not remain.
    if (m_hasWindows && !m_spec.userName.isEmpty())
        qputenv("FIXWARDEN_TARGET_USER", m_spec.userName.toUtf8());
    else
        qunsetenv("FIXWARDEN_TARGET_USER");
    // The backend is rebuilt only after the variables are set, so it reads the new values.
    platform::resetCurrent();
}

void TargetBuilder::deactivate()
{
    // Clears both variables and rebuilds the backend, so later code sees no target.
    qunsetenv("FIXWARDEN_TARGET");
    qunsetenv("FIXWARDEN_TARGET_USER");
    platform::resetCurrent();
}
