/*
 * Builds the environment a program on the offline Windows target would start with, layer by layer
 * from its hives. The layers are fixed drive and Windows-folder variables, the machine's Session
 * Manager variables, program folders, shared profile folders and the computer name, then the
 * user's variables when a profile is known. Order matters, because each expanded value sees only
 * what earlier layers set, and a later set replaces an earlier one. Names match case-insensitively
 * and keep a single spelling.
 */
#include "platform/offline/environment.h"

#include "platform/offline/hiveregistry.h"
#include "platform/offline/offlinetarget.h"
#include "platform/registrydata.h"

namespace platform {
namespace offline {
namespace {

const QString kSessionEnvironment =
    QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
const QString kCurrentVersion = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
const QString kNtCurrentVersion = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
const QString kProfileList = kNtCurrentVersion + QStringLiteral("\\ProfileList");

// Variables are case-insensitive on Windows: find the spelling already in env, if any.
QString existingName(const QProcessEnvironment &env, const QString &name)
{
    // A linear scan of every key on each lookup returns the first case-insensitive match, else the
    // name as given, so callers can use the result both to read and to insert.
    for (const QString &key : env.keys()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return key;
    }
    return name;
}

void set(QProcessEnvironment &env, const QString &name, const QString &value)
{
    const QString existing = existingName(env, name);
    // Dropping the old spelling keeps one entry per name, and the new spelling wins: with PATH
    // present, set(env, "Path", x) removes PATH and inserts Path.
    if (existing != name)
        env.remove(existing);
    env.insert(name, value);
}

QString get(const QProcessEnvironment &env, const QString &name)
{
    return env.value(existingName(env, name));
}

// Windows loads a key's plain strings first and its expandable ones after, so the latter may use the
// former. The user's Path is added to the system's, every other user variable wins.
void loadVariables(HiveRegistry &registry, RegRoot root, const QString &key, bool appendPath,
                   QProcessEnvironment &env)
{
    RegKeyData data;
    if (!registry.readKey(root, key, &data))
        return;
    // Two passes: every REG_SZ value first, then every REG_EXPAND_SZ value, expanded against env
    // as it stands after the first pass; other types and the unnamed default value are skipped.
    for (quint32 pass : {quint32(RegSz), quint32(RegExpandSz)}) {
        for (const RegValue &v : data.values) {
            if (v.type != pass || v.name.isEmpty())
                continue;
            QString value = regDataToString(v.data);
            if (pass == RegExpandSz)
                value = expandWindowsVariables(value, env);
            // Only with appendPath, the user's Path follows the Path already in env under its
            // existing spelling, so C:\Windows and C:\Tools give C:\Windows;C:\Tools. An empty
            // earlier Path leaves the user's value alone.
            if (appendPath && v.name.compare(QLatin1String("Path"), Qt::CaseInsensitive) == 0) {
                const QString system = get(env, QStringLiteral("Path"));
                if (!system.isEmpty())
                    value = system + QLatin1Char(';') + value;
                set(env, existingName(env, QStringLiteral("Path")), value);
                continue;
            }
            set(env, v.name, value);
        }
    }
}

} // namespace

QString expandWindowsVariables(const QString &text, const QProcessEnvironment &env)
{
    QString out;
    int i = 0;
    // Trace of "50%%PATH%": the first pair sits at 2 and 3 with an empty name, so "50%" is written
    // and the scan restarts at the second '%'. That one pairs with the last '%' and is replaced by
    // PATH's value. Text after an unpaired '%' is copied unchanged.
    while (i < text.size()) {
        const int open = text.indexOf(QLatin1Char('%'), i);
        const int close = open < 0 ? -1 : text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            out += text.mid(i);
            break;
        }
        const QString name = text.mid(open + 1, close - open - 1);
        const QString key = existingName(env, name);
        out += text.mid(i, open - i);
        if (!name.isEmpty() && env.contains(key)) {
            out += env.value(key);
            i = close + 1;
        } else {
            // Unknown: keep the first '%' and go on from the second, which may open a known name.
            out += QLatin1Char('%') + name;
            i = close;
        }
    }
    return out;
}

QProcessEnvironment targetEnvironment(HiveRegistry &registry, const TargetLayout &layout)
{
    QProcessEnvironment env;
    // Without a Windows folder the environment stays empty.
    if (layout.windowsFolder.isEmpty())
        return env;
    env.insert(QStringLiteral("SystemDrive"), QStringLiteral("C:"));
    env.insert(QStringLiteral("SystemRoot"), layout.windowsFolder);
    env.insert(QStringLiteral("windir"), layout.windowsFolder);

    loadVariables(registry, RegRoot::LocalMachine, kSessionEnvironment, false, env);

    RegKeyData nt;
    registry.readKey(RegRoot::LocalMachine, kNtCurrentVersion, &nt);
    // A CurrentVersion beginning "5." picks the older layout used below: no ProgramW6432
    // variables, Application Data, and Temp under Local Settings.
    const bool xpLayout = stringValue(nt, "CurrentVersion").startsWith(QLatin1String("5."));
    // This reads the machine variables loaded just above, so it must follow that call; an absent
    // PROCESSOR_ARCHITECTURE counts as not wide, as does x86 in any case.
    const bool wide = get(env, QStringLiteral("PROCESSOR_ARCHITECTURE")).compare(QLatin1String("x86"), Qt::CaseInsensitive) != 0
                      && !get(env, QStringLiteral("PROCESSOR_ARCHITECTURE")).isEmpty();

    // Program folders, as the running Windows derives them from CurrentVersion.
    RegKeyData cv;
    registry.readKey(RegRoot::LocalMachine, kCurrentVersion, &cv);
    // The registry value is expanded, while the fallback is used literally when that value is
    // empty.
    const auto folder = [&](const char *value, const QString &fallback) {
        const QString text = stringValue(cv, value);
        return text.isEmpty() ? fallback : expandWindowsVariables(text, env);
    };
    const QString programFiles = folder("ProgramFilesDir", QStringLiteral("C:\\Program Files"));
    // Defaults to Common Files inside whatever Program Files resolved to.
    const QString commonFiles = folder("CommonFilesDir", programFiles + QStringLiteral("\\Common Files"));
    set(env, QStringLiteral("ProgramFiles"), programFiles);
    set(env, QStringLiteral("CommonProgramFiles"), commonFiles);
    if (wide) {
        const QString x86 = folder("ProgramFilesDir (x86)", QStringLiteral("C:\\Program Files (x86)"));
        set(env, QStringLiteral("ProgramFiles(x86)"), x86);
        set(env, QStringLiteral("CommonProgramFiles(x86)"), folder("CommonFilesDir (x86)", x86 + QStringLiteral("\\Common Files")));
        if (!xpLayout) {
            set(env, QStringLiteral("ProgramW6432"), folder("ProgramW6432Dir", programFiles));
            set(env, QStringLiteral("CommonProgramW6432"), folder("CommonW6432Dir", commonFiles));
        }
    }

    // Shared profile folders: ProgramData and Public since Vista, "All Users" before.
    RegKeyData profiles;
    registry.readKey(RegRoot::LocalMachine, kProfileList, &profiles);
    const QString profilesDirectory = expandWindowsVariables(stringValue(profiles, "ProfilesDirectory"), env);
    const QString programData = expandWindowsVariables(stringValue(profiles, "ProgramData"), env);
    // ProgramData sets both variables. Without it, ALLUSERSPROFILE is ProfilesDirectory plus
    // AllUsersProfile or "All Users"; with neither, ALLUSERSPROFILE keeps what, if anything, the
    // machine's variables gave.
    if (!programData.isEmpty()) {
        set(env, QStringLiteral("ProgramData"), programData);
        set(env, QStringLiteral("ALLUSERSPROFILE"), programData);
    } else if (!profilesDirectory.isEmpty()) {
        const QString allUsers = stringValue(profiles, "AllUsersProfile");
        set(env, QStringLiteral("ALLUSERSPROFILE"),
            profilesDirectory + QLatin1Char('\\') + (allUsers.isEmpty() ? QStringLiteral("All Users") : allUsers));
    }
    const QString publicFolder = expandWindowsVariables(stringValue(profiles, "Public"), env);
    if (!publicFolder.isEmpty())
        set(env, QStringLiteral("PUBLIC"), publicFolder);

    RegKeyData computer;
    if (registry.readKey(RegRoot::LocalMachine,
                         QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName"), &computer)) {
        const QString name = stringValue(computer, "ComputerName");
        if (!name.isEmpty())
            set(env, QStringLiteral("COMPUTERNAME"), name);
    }

    // Without a user profile only machine-wide variables are returned.
    if (layout.profile.isEmpty())
        return env;
    // HOMEPATH below drops the profile's first two characters, so C:\Users\ann gives \Users\ann,
    // with the drive fixed at C:.
    const QString &profile = layout.profile;
    set(env, QStringLiteral("USERPROFILE"), profile);
    set(env, QStringLiteral("USERNAME"), layout.userName);
    set(env, QStringLiteral("HOMEDRIVE"), QStringLiteral("C:"));
    set(env, QStringLiteral("HOMEPATH"), profile.mid(2));

    // The user's shell folders say where AppData really is (it may have been moved); the defaults are the
    // layout of the version.
    RegKeyData shellFolders;
    registry.readKey(RegRoot::CurrentUser,
                     QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
                     &shellFolders);
    // USERPROFILE is already set, so shell folder values that name it expand to this profile.
    const auto userFolder = [&](const char *value, const QString &fallback) {
        const QString text = stringValue(shellFolders, value);
        return text.isEmpty() ? fallback : expandWindowsVariables(text, env);
    };
    if (xpLayout) {
        set(env, QStringLiteral("APPDATA"), userFolder("AppData", profile + QStringLiteral("\\Application Data")));
    } else {
        set(env, QStringLiteral("APPDATA"), userFolder("AppData", profile + QStringLiteral("\\AppData\\Roaming")));
        set(env, QStringLiteral("LOCALAPPDATA"),
            userFolder("Local AppData", profile + QStringLiteral("\\AppData\\Local")));
    }

    // Loaded last, so the user's own variables override every value set above; Path is the
    // exception and is appended instead.
    loadVariables(registry, RegRoot::CurrentUser, QStringLiteral("Environment"), true, env);
    const QString temp = xpLayout ? profile + QStringLiteral("\\Local Settings\\Temp")
                                  : get(env, QStringLiteral("LOCALAPPDATA")) + QStringLiteral("\\Temp");
    // These defaults apply only when neither the machine's nor the user's variables gave a
    // non-empty TEMP or TMP.
    if (get(env, QStringLiteral("TEMP")).isEmpty())
        set(env, QStringLiteral("TEMP"), temp);
    if (get(env, QStringLiteral("TMP")).isEmpty())
        set(env, QStringLiteral("TMP"), temp);
    return env;
}

} // namespace offline
} // namespace platform
