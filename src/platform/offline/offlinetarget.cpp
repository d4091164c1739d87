/*
 * Finds the Windows folder of a mounted installation through a PathDoor and picks the profile
 * whose hives stand for the user. findWindows must run first: selectProfile expands ProfileList
 * paths with the layout's windowsFolder. selectProfile reads candidates from the HiveRegistry,
 * then lets fillUser record the chosen profile's name, SID and the host paths of NTUSER.DAT and
 * UsrClass.dat.
 */
#include "platform/offline/offlinetarget.h"

#include "platform/offline/hiveregistry.h"
#include "platform/offline/pathdoor.h"
#include "platform/registrydata.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

namespace platform {
namespace offline {
namespace {

const QString kProfileList = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");

// Slashes become backslashes and trailing separators are dropped, so "C:/Users/bob\\" gives "bob".
// With no separator, lastIndexOf is -1 and the whole text is returned.
QString lastComponent(const QString &windowsPath)
{
    QString p = windowsPath;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('\\')) + 1);
}

// The built-in accounts (SYSTEM, LOCAL SERVICE, NETWORK SERVICE) have profiles too, but nobody sits at them.
bool isSystemSid(const QString &sid)
{
    static const QRegularExpression builtin(QStringLiteral("^S-1-5-(18|19|20)$"), QRegularExpression::CaseInsensitiveOption);
    // Only SIDs beginning "S-1-5-21-" that are not 18, 19 or 20 can pass as a person's profile.
    return builtin.match(sid).hasMatch() || !sid.startsWith(QLatin1String("S-1-5-21-"), Qt::CaseInsensitive);
}

struct Candidate {
    QString profile;    // Windows form
    QString sid;
};

void fillUser(PathDoor &door, const Candidate &c, TargetLayout *layout)
{
    // Both hive paths are cleared first, so a profile filled earlier in selectProfile's loop
    // leaves no hive path behind when this one lacks it.
    layout->ntuserHost.clear();
    layout->usrClassHost.clear();
    layout->profile = c.profile;
    layout->userName = lastComponent(c.profile);
    layout->userSid = c.sid;
    const QString ntuser = c.profile + QLatin1String("\\NTUSER.DAT");
    if (door.state(ntuser) == PathState::Present)
        layout->ntuserHost = door.hostPath(ntuser);
    // Vista and later keep the class hive under AppData\Local, XP under Local Settings\Application Data.
    for (const char *rel : {"\\AppData\\Local\\Microsoft\\Windows\\UsrClass.dat",
                            "\\Local Settings\\Application Data\\Microsoft\\Windows\\UsrClass.dat"}) {
        const QString path = c.profile + QLatin1String(rel);
        if (door.state(path) == PathState::Present) {
            layout->usrClassHost = door.hostPath(path);
            break;
        }
    }
}

} // namespace

QString stringValue(const RegKeyData &key, const char *name)
{
    const RegValue *v = findValue(key, QLatin1String(name), Qt::CaseInsensitive);
    return v && (v->type == RegSz || v->type == RegExpandSz) ? regDataToString(v->data) : QString();
}

QString expandSystemVariables(const QString &text, const QString &windowsFolder)
{
    QString out = text;
    out.replace(QLatin1String("%SystemDrive%"), QLatin1String("C:"), Qt::CaseInsensitive);
    out.replace(QLatin1String("%SystemRoot%"), windowsFolder, Qt::CaseInsensitive);
    out.replace(QLatin1String("%windir%"), windowsFolder, Qt::CaseInsensitive);
    return out;
}

TargetLayout findWindows(PathDoor &door)
{
    TargetLayout layout;
    // "Windows" is tried before "WINNT". The first whose System32\config is present wins.
    for (const char *name : {"Windows", "WINNT"}) {
        const QString config = QStringLiteral("C:\\%1\\System32\\config").arg(QLatin1String(name));
        if (door.state(config) != PathState::Present)
            continue;
        const QString folderHost = door.hostPath(QStringLiteral("C:\\%1").arg(QLatin1String(name)));
        // The name is taken from the host path, as spelled on disk, for example "WINDOWS". The
        // lookup itself matched case-insensitively.
        layout.windowsFolder = QStringLiteral("C:\\") + QFileInfo(folderHost).fileName();
        layout.configHost = door.hostPath(config);
        break;
    }
    // When neither folder is present, the layout stays empty: an empty windowsFolder means no
    // Windows.
    return layout;
}

void selectProfile(PathDoor &door, HiveRegistry &registry, const QString &wantedUser, TargetLayout *layout)
{
    QVector<Candidate> candidates;
    RegKeyData list;
    QString profilesDirectory;
    // An unreadable ProfileList leaves no candidates. Without a wanted user nothing is then
    // filled; with one, only the folder search below can find it.
    if (registry.readKey(RegRoot::LocalMachine, kProfileList, &list)) {
        profilesDirectory = expandSystemVariables(stringValue(list, "ProfilesDirectory"), layout->windowsFolder);
        for (const QString &sid : list.subkeys) {
            RegKeyData entry;
            if (!registry.readKey(RegRoot::LocalMachine, kProfileList + QLatin1Char('\\') + sid, &entry))
                continue;
            const QString path = expandSystemVariables(stringValue(entry, "ProfileImagePath"), layout->windowsFolder);
            if (!path.isEmpty() && !isSystemSid(sid))
                candidates.append({path, sid});
        }
    }

    // A named user never falls back to the newest profile. When nothing matches, the profile
    // fields stay empty.
    if (!wantedUser.isEmpty()) {
        for (const Candidate &c : candidates) {
            if (lastComponent(c.profile).compare(wantedUser, Qt::CaseInsensitive) == 0) {
                fillUser(door, c, layout);
                return;
            }
        }
        // A profile folder that the registry does not list (copied in, or a damaged ProfileList).
        QStringList roots;
        if (!profilesDirectory.isEmpty())
            roots << profilesDirectory;
        // The registry's ProfilesDirectory is tried before the fixed Vista and XP roots.
        roots << QStringLiteral("C:\\Users") << QStringLiteral("C:\\Documents and Settings");
        for (const QString &root : roots) {
            const QString profile = root + QLatin1Char('\\') + wantedUser;
            if (door.state(profile) == PathState::Present) {
                const QString host = door.hostPath(profile);
                // The SID stays empty because ProfileList does not list this folder. The name
                // comes from the host path, so it keeps its spelling on disk.
                fillUser(door, {root + QLatin1Char('\\') + QFileInfo(host).fileName(), QString()}, layout);
                return;
            }
        }
        return;
    }

    // The profile used last is the one whose NTUSER.DAT Windows wrote last (it writes it at logoff).
    qint64 newest = -1;
    for (const Candidate &c : candidates) {
        const QString ntuser = c.profile + QLatin1String("\\NTUSER.DAT");
        if (door.state(ntuser) != PathState::Present)
            continue;
        const qint64 changed = QFileInfo(door.hostPath(ntuser)).lastModified().toMSecsSinceEpoch();
        // A strict comparison means a tie keeps the earlier candidate. Each newer NTUSER.DAT
        // refills the layout, overwriting the previous choice.
        if (changed > newest) {
            newest = changed;
            fillUser(door, c, layout);
        }
    }
}

} // namespace offline
} // namespace platform
