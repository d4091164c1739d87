/*
 * Builds a demo Windows drive for the program to scan, and a repository holding what its repairs
 * download. buildTarget must come first: it writes a bare target with only the kernel32 copies,
 * runs the program's own engine on a temporary program folder to learn the check list and rules
 * for that Windows, then plants problems and hives on the target. For each rule it plants one
 * entry the check should find and one it must keep, and records every problem in m_problems.
 * buildRepository then reads m_serverFolder and m_missing from that run. All planted bytes come
 * from path-seeded generators, so the same Windows choice gives the same content on every build.
 */
#include "demowindows.h"

#include "support/pewriter.h"
#include "support/targetbuilder.h"

#include "core/engine.h"
#include "core/envexpand.h"
#include "core/global.h"
#include "registry/registerop.h"
#include "rules/cdiskscanconfig.h"
#include "rules/tscaninfo.h"
#include "workers/syschecklist.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/stat.h>

using platform::RegRoot;

namespace {

// Programs the demo user once had: each rule gets its own, so every finding has a name of its own.
const char *const kGoneApps[] = {
    "TuneBox", "PhotoPad Trial", "QuickZip", "WebCam Helper", "GameBar Lite", "PDF Maker 3", "Weather Now",
    "Toolbar Plus", "DriverFix Pro", "Video Converter", "Coupon Finder", "SpeedUp PC", "Music Tagger",
    "FlashCards", "Dial Manager", "Scan Wizard", "Map Viewer", "Chat Messenger", "Font Pack", "Icon Maker",
};
// The programs still installed: every rule also sees entries of theirs, which must stay.
const QString kKeptApp = QStringLiteral("C:\\Program Files\\Paint Studio");
const QString kKeptExe = kKeptApp + QStringLiteral("\\paintstudio.exe");
const QString kKeptDll = kKeptApp + QStringLiteral("\\psimage.dll");
const QString kKeptHelp = QStringLiteral("paintstudio.chm");
const QString kSyncExe = QStringLiteral("C:\\Program Files (x86)\\Cloud Sync\\cloudsync.exe");
const QString kRecorderExe = QStringLiteral("C:\\Program Files\\Screen Recorder\\screc.exe");
const QString kRunKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kStartupReg = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSConfig\\startupreg");

// Number of unique check-list files chosen to go missing; with 24 or fewer unique paths,
// plantSystemFiles picks none.
constexpr int kMissingFiles = 12;

// 32-bit FNV-1a over the lower-cased UTF-16 units, so two spellings of a path that differ only in
// case give the same seed and therefore the same bytes.
quint32 fnv1a(const QString &text)
{
    quint32 hash = 2166136261u;
    for (const QChar c : text.toLower()) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

// Bytes that look like data and are the same for the same seed on every machine.
QByteArray patterned(quint32 seed, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A xorshift32 state of zero stays zero forever; forcing the low bit gives every seed,
    // including 0, a state that produces varied bytes.
    quint32 x = seed | 1u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x & 0xff);
    }
    return bytes;
}

QString appFolder(const QString &app)
{
    return QStringLiteral("C:\\Program Files\\") + app;
}

// Lower-cases the name and drops its spaces, e.g. "PDF Maker 3" becomes "pdfmaker3.exe".
QString exeName(const QString &app)
{
    QString name = app.toLower();
    name.remove(QLatin1Char(' '));
    return name + QStringLiteral(".exe");
}

} // namespace

// Stored as an absolute path because buildTarget can change the current directory while the engine
// runs, and later paths are joined onto this folder.
DemoWindows::DemoWindows(const QString &programFolder)
    : m_programFolder(QDir(programFolder).absolutePath())
{
}

// A fixed moment in UTC, so the stamped file times are the same on every build machine and in
// every time zone.
qint64 DemoWindows::fileTimeSecs()
{
    return QDateTime(QDate(2024, 3, 1), QTime(9, 30), Qt::UTC).toSecsSinceEpoch();
}

// The DLLs buildRepository packs, one archive each.
QStringList DemoWindows::repairArchiveNames()
{
    return {QStringLiteral("msvcr100.dll"), QStringLiteral("d3dx9_43.dll"), QStringLiteral("xinput1_3.dll")};
}

// Bytes for a system file depend only on its lower-cased path and the Windows choice, so the copy
// planted on the target and the copy in the repository match. For example, a seed with seed % 28
// == 3 gets 4096 + 3 * 1024 = 7168 bytes of body behind the headers.
QByteArray DemoWindows::systemFileBytes(const QString &windowsPath, Windows windows)
{
    const quint32 seed = fnv1a(windowsPath);
    PeWriter pe;
    // Paths under SysWOW64 get a 32-bit image; all others get a 64-bit one.
    pe.machine = windowsPath.contains(QLatin1String("\\SysWOW64\\"), Qt::CaseInsensitive) ? PeWriter::I386
                                                                                           : PeWriter::Amd64;
    pe.dll = windowsPath.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive);
    // The kernel32.dll among them tells the program which Windows it looks at.
    if (windows == Windows::Eleven)
        pe.setVersion(10, 0, 22621, static_cast<quint16>(2506 + seed % 2000));
    else
        pe.setVersion(6, 1, 7601, static_cast<quint16>(17514 + seed % 6000));
    QByteArray bytes = pe.image();
    // Some body behind the headers, so a restore is a download worth watching.
    bytes += patterned(seed, 4096 + static_cast<int>(seed % 28) * 1024);
    return bytes;
}

// Keeps the reason and returns false, so callers can write return fail(...) or ok || fail(...).
bool DemoWindows::fail(const QString &reason)
{
    m_error = reason;
    return false;
}

bool DemoWindows::buildTarget(const QString &targetDir)
{
    m_problems.clear();
    m_missing.clear();
    m_error.clear();
    // Planting assumes a fresh folder; the program folder must also hold the rules database and
    // the os entry, both checked before anything is written.
    if (!QDir(targetDir).isEmpty())
        return fail(targetDir + QStringLiteral(" is not an empty folder"));
    for (const char *name : {"dedazada.db", "os"}) {
        if (!QFileInfo::exists(m_programFolder + QLatin1Char('/') + QLatin1String(name)))
            return fail(QStringLiteral("%1 holds no %2").arg(m_programFolder, QLatin1String(name)));
    }

    TargetBuilder b(targetDir);
    TargetBuilder::WindowsSpec spec =
        TargetBuilder::spec(m_windows == Windows::Eleven ? TargetBuilder::Windows11Prox64 : TargetBuilder::Windows7ProSP1x64);
    // The listed system files are planted below, each from its own bytes, the missing ones left out.
    spec.systemFiles.clear();
    b.useWindows(spec);
    const QString system = QStringLiteral("C:\\Windows\\System32");
    // Only the two kernel32 copies go into this first write: enough for the engine run below to
    // recognise the Windows before the check list and rules are known.
    b.addFile(system + QStringLiteral("\\kernel32.dll"),
              systemFileBytes(system + QStringLiteral("\\kernel32.dll"), m_windows));
    b.addFile(QStringLiteral("C:\\Windows\\SysWOW64\\kernel32.dll"),
              systemFileBytes(QStringLiteral("C:\\Windows\\SysWOW64\\kernel32.dll"), m_windows));
    if (!b.write())
        return fail(QStringLiteral("the hives could not be written"));

    // The program reads its rules and check list for the target it runs on, so the demo asks it, on a
    // program folder of its own: nothing of the real one (settings, os.dll, the exclusion file) is touched.
    QTemporaryDir work;
    if (!work.isValid())
        return fail(QStringLiteral("no temporary folder"));
    for (const char *name : {"dedazada.db", "os"}) {
        // The work folder gets links to the real rules, not copies, and is removed with the
        // QTemporaryDir when this function returns.
        if (!QFile::link(m_programFolder + QLatin1Char('/') + QLatin1String(name), work.filePath(QLatin1String(name))))
            return fail(QStringLiteral("cannot link the rules into a work folder"));
    }
    // Both the old value and whether it was set are saved, so an unset variable is unset again
    // later rather than left empty.
    const QByteArray oldData = qgetenv("FIXWARDEN_DATA_DIR");
    const bool hadData = qEnvironmentVariableIsSet("FIXWARDEN_DATA_DIR");
    qputenv("FIXWARDEN_DATA_DIR", QFile::encodeName(work.filePath(QStringLiteral("data"))));
    // The target must be active before the engine starts, so that the check list and rules it
    // loads are the ones for this Windows.
    b.activate();
    const QString oldCurrent = QDir::currentPath();
    // Takes the second-to-last part of the path; for a folder given as "/repo/w7/", the result is
    // "w7".
    m_serverFolder = startEngine(work.path()).serverFolder.section(QLatin1Char('/'), -2, -2);
    QStringList checkList;
    SysCheckList::LoadSysCheckDatFiles(&checkList);
    // Releasing first drops any instance loaded earlier, so the one created next reads its rules
    // for the activated target.
    CDiskScanConfig::releaseInstance();
    CDiskScanConfig *rules = CDiskScanConfig::instance();
    QList<TRegScanInfo> regRules;
    // The rules are copied by value because the instance that owns them is released a few lines
    // below.
    for (const TRegScanInfo *info : *rules->regScanInfoList())
        regRules.append(*info);
    QList<TDiskScanInfo> diskRules;
    for (const TDiskScanInfo *info : *rules->diskScanInfoList())
        diskRules.append(*info);
    CDiskScanConfig::releaseInstance();
    // The directory and the environment are restored before the result is checked, so neither a
    // failure nor a success leaves the process changed.
    QDir::setCurrent(oldCurrent);
    if (hadData)
        qputenv("FIXWARDEN_DATA_DIR", oldData);
    else
        qunsetenv("FIXWARDEN_DATA_DIR");
    // Back to a process that has started nothing: the work folder goes with this function.
    Global::strCurrentPath = QString();
    Global::strDownloadPath = QString();
    resetEngineForTests();

    // Any empty result means the program does not support this Windows; nothing beyond the
    // kernel32 files has been planted yet.
    if (checkList.isEmpty() || regRules.isEmpty() || diskRules.isEmpty() || m_serverFolder.isEmpty())
        return fail(QStringLiteral("the program found no check list or no rules for the demo's Windows"));
    m_regRules = regRules;
    m_diskRules = diskRules;

    // Order matters only in that the && chain stops at the first failing step, which has already
    // set m_error.
    if (!plantHardware(b) || !plantSystemFiles(b, checkList) || !plantRegistry(b) || !plantStartup(b) || !plantJunk(b))
        return false;
    // A second write adds everything planted since the first, and the second activate makes the
    // finished target the current one.
    if (!b.write())
        return fail(QStringLiteral("the hives could not be written"));
    b.activate();
    // File times are set after the final write, so the write does not leave fresh times behind.
    if (!setFileTimes(QDir(targetDir).absolutePath()))
        return fail(QStringLiteral("cannot set the file times"));
    return true;
}

// Every listed file is there, but a dozen spread over the list (never the kernel, which tells the
// program which Windows it looks at).
bool DemoWindows::plantSystemFiles(TargetBuilder &b, const QStringList &checkList)
{
    // Duplicates are dropped case-insensitively, and the first spelling seen is kept.
    QStringList unique;
    QSet<QString> seen;
    for (const QString &path : checkList) {
        if (!seen.contains(path.toLower())) {
            seen.insert(path.toLower());
            unique.append(path);
        }
    }
    QSet<int> missing;
    for (int i = 0; i < kMissingFiles && unique.size() > kMissingFiles * 2; ++i) {
        // The picks are spread evenly with a half-step offset. For 120 unique paths this gives
        // 10*i + 5, i.e. 5, 15, … up to 115.
        int index = (i * unique.size()) / kMissingFiles + unique.size() / (kMissingFiles * 2);
        // A kernel32 copy or an index already chosen moves the pick to the next index, wrapping
        // around to 0 at the end of the list.
        while (unique[index].endsWith(QLatin1String("\\kernel32.dll"), Qt::CaseInsensitive) || missing.contains(index))
            index = (index + 1) % unique.size();
        missing.insert(index);
    }
    for (int i = 0; i < unique.size(); ++i) {
        const QString &path = unique[i];
        // The problem is recorded whether or not plantsIt says to plant it; only when it does is
        // the file left out of the target.
        if (missing.contains(i)) {
            Problem problem;
            problem.kind = Problem::MissingFile;
            problem.path = path;
            m_problems.append(problem);
            m_missing.append(path);
            if (plantsIt(problem))
                continue;
        }
        if (!b.addFile(path, systemFileBytes(path, m_windows)))
            return fail(QStringLiteral("cannot write ") + path);
    }
    return true;
}

// Per registry rule, one entry its check finds stale and one it must leave alone.
bool DemoWindows::plantRegistry(TargetBuilder &b)
{
    // What the kept entries point at.
    b.addFile(kKeptExe, patterned(fnv1a(kKeptExe), 20000));
    b.addFile(kKeptDll, patterned(fnv1a(kKeptDll), 9000));
    b.addFile(kKeptApp + QStringLiteral("\\Help\\") + kKeptHelp, patterned(fnv1a(kKeptHelp), 3000));
    b.addFile(kSyncExe, patterned(fnv1a(kSyncExe), 12000));
    b.addFile(kRecorderExe, patterned(fnv1a(kRecorderExe), 15000));

    int appIndex = 0;
    // appIndex moves on for every rule that reaches the name pick, including those the switch
    // ignores, so names cycle through the 20 entries of kGoneApps in rule order.
    for (const TRegScanInfo &rule : qAsConst(m_regRules)) {
        RegRoot root;
        const int slash = rule.reg_path.indexOf(QLatin1Char('\\'));
        // A rule whose path has no backslash, or whose first part is not a known root name, is
        // skipped without using up a name.
        if (slash < 0 || !CRegisterOP::rootFromName(rule.reg_path.left(slash), &root))
            continue;
        const QString key = rule.reg_path.mid(slash + 1);
        // The Run keys hold the demo's startup entries, planted on their own.
        if (rule.err_type == 3 && key.endsWith(QLatin1String("\\Run"), Qt::CaseInsensitive))
            continue;
        const QString app = QLatin1String(kGoneApps[appIndex++ % (sizeof kGoneApps / sizeof kGoneApps[0])]);
        const QString gone = appFolder(app);
        Problem stale;
        stale.kind = Problem::StaleValue;
        stale.root = root;
        stale.path = key;
        stale.check = rule.err_type;
        bool ok = true;
        // In each case the stale entry is written only when plantsIt agrees, while the entry of
        // the kept program is always written. ok starts true, so a skipped stale entry does not
        // block the kept one.
        switch (rule.err_type) {
        case 1:   // shared library counts: a count for a file that is gone
            stale.name = gone + QStringLiteral("\\engine.dll");
            if (plantsIt(stale))
                ok = b.setDword(root, key, stale.name, 1);
            ok = ok && b.setDword(root, key, kKeptDll, 2);
            break;
        case 2:   // value names that are program paths
            stale.name = gone + QLatin1Char('\\') + exeName(app);
            if (plantsIt(stale))
                ok = b.setString(root, key, stale.name, QStringLiteral("~ WIN7RTM"));
            ok = ok && b.setString(root, key, kKeptExe, QStringLiteral("~ WIN7RTM"));
            break;
        case 3:   // command lines
            stale.name = app;
            if (plantsIt(stale))
                ok = b.setString(root, key, stale.name, QStringLiteral("\"%1\\%2\" /background").arg(gone, exeName(app)));
            ok = ok && b.setString(root, key, QStringLiteral("Paint Studio"), QStringLiteral("\"%1\" /tray").arg(kKeptExe));
            break;
        case 4:   // a program registration left without values
            stale.kind = Problem::StaleKey;
            stale.name = exeName(app);
            if (plantsIt(stale))
                ok = b.createKey(root, key + QLatin1Char('\\') + stale.name);
            ok = ok && b.setString(root, key + QStringLiteral("\\paintstudio.exe"), QString(), kKeptExe);
            break;
        case 5:   // help file by name, folder in the data
            // For example, "pdfmaker3.exe" becomes "pdfmaker3.chm".
            stale.name = exeName(app).replace(QLatin1String(".exe"), QLatin1String(".chm"));
            if (plantsIt(stale))
                ok = b.setString(root, key, stale.name, gone + QStringLiteral("\\Help"));
            ok = ok && b.setString(root, key, kKeptHelp, kKeptApp + QStringLiteral("\\Help"));
            break;
        case 6:   // folders an installer made
            stale.name = gone + QLatin1Char('\\');
            if (plantsIt(stale))
                ok = b.setString(root, key, stale.name, QString());
            ok = ok && b.setString(root, key, kKeptApp + QLatin1Char('\\'), QString());
            break;
        case 7:   // a program registration whose program is gone
            stale.kind = Problem::StaleKey;
            stale.name = exeName(app);
            if (plantsIt(stale))
                ok = b.setString(root, key + QLatin1Char('\\') + stale.name, QString(), gone + QLatin1Char('\\') + exeName(app));
            ok = ok && b.setString(root, key + QStringLiteral("\\paintstudio.exe"), QString(), kKeptExe);
            break;
        case 8:   // an uninstall entry left without values
            stale.kind = Problem::StaleKey;
            stale.name = app + QStringLiteral("_is1");
            if (plantsIt(stale))
                ok = b.createKey(root, key + QLatin1Char('\\') + stale.name);
            ok = ok && b.setString(root, key + QStringLiteral("\\Paint Studio"), QStringLiteral("DisplayName"), QStringLiteral("Paint Studio 4.2"))
                    && b.setString(root, key + QStringLiteral("\\Paint Studio"), QStringLiteral("UninstallString"),
                                   QStringLiteral("\"%1\\uninstall.exe\"").arg(kKeptApp));
            break;
        // Any other check type plants nothing and records no problem.
        default:
            continue;
        }
        if (!ok)
            return fail(QStringLiteral("cannot write the registry entries of ") + rule.reg_path);
        // The problem is recorded even when plantsIt left it out of the hives.
        m_problems.append(stale);
    }
    return true;
}

// The devices Windows recorded for this PC, as the home page reads them from a Windows at rest: the
// processor among the ACPI devices, the display adapter through the service of the "Video" group that drives it.
bool DemoWindows::plantHardware(TargetBuilder &b)
{
    // Every value is written under HKEY_LOCAL_MACHINE. The service's Enum key points at the
    // adapter's instance path, where the description is read.
    const RegRoot hklm = RegRoot::LocalMachine;
    const QString processor =
        QStringLiteral("SYSTEM\\CurrentControlSet\\Enum\\ACPI\\GenuineIntel_-_Intel64_Family_6_Model_158\\_0");
    const QString adapter = QStringLiteral("PCI\\VEN_8086&DEV_3E92&SUBSYS_86941043&REV_00\\3&11583659&0&10");
    const QString service = QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\igfx");
    const bool ok =
        b.setString(hklm, processor, QStringLiteral("Class"), QStringLiteral("Processor"))
        && b.setString(hklm, processor, QStringLiteral("FriendlyName"),
                       QStringLiteral("Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz"))
        && b.setString(hklm, service, QStringLiteral("Group"), QStringLiteral("Video"))
        && b.setString(hklm, service, QStringLiteral("ImagePath"),
                       QStringLiteral("\\SystemRoot\\system32\\DRIVERS\\igdkmd64.sys"), platform::RegExpandSz)
        && b.setDword(hklm, service + QStringLiteral("\\Enum"), QStringLiteral("Count"), 1)
        && b.setString(hklm, service + QStringLiteral("\\Enum"), QStringLiteral("0"), adapter)
        && b.setString(hklm, QStringLiteral("SYSTEM\\CurrentControlSet\\Enum\\") + adapter, QStringLiteral("DeviceDesc"),
                       QStringLiteral("@oem7.inf,%iCFLDTGT2%;Intel(R) UHD Graphics 630"));
    // The && chain stops at the first failed write; fail then records the reason and returns
    // false.
    return ok || fail(QStringLiteral("cannot write the devices"));
}

// Two programs start at logon, one whose program is gone, and one the user switched off the way the
// system configuration tool does.
bool DemoWindows::plantStartup(TargetBuilder &b)
{
    const RegRoot hkcu = RegRoot::CurrentUser;
    const RegRoot hklm = RegRoot::LocalMachine;
    // These two point at programs whose files plantRegistry wrote, so they must survive a scan.
    bool ok = b.setString(hkcu, kRunKey, QStringLiteral("Cloud Sync"), QStringLiteral("\"%1\" --background").arg(kSyncExe))
              && b.setString(hklm, kRunKey, QStringLiteral("Paint Studio Tray"), QStringLiteral("\"%1\" /tray").arg(kKeptExe));
    Problem dead;
    dead.kind = Problem::StaleValue;
    dead.root = hklm;
    dead.path = kRunKey;
    dead.name = QStringLiteral("TuneBox Updater");
    dead.check = 3;
    // Recorded before the check of plantsIt, like every other problem, so the list holds it even
    // when it is not planted.
    m_problems.append(dead);
    if (plantsIt(dead))
        ok = ok && b.setString(hklm, kRunKey, dead.name, QStringLiteral("\"C:\\Program Files\\TuneBox\\tbupdate.exe\" /silent"));

    // A disabled item is a key under the startupreg key, holding the original command, the Run key
    // it came from and the time it was switched off.
    const QString disabled = kStartupReg + QStringLiteral("\\Screen Recorder");
    ok = ok && b.setString(hklm, disabled, QStringLiteral("command"), QStringLiteral("\"%1\" /autostart").arg(kRecorderExe))
         && b.setDword(hklm, disabled, QStringLiteral("DAY"), 14)
         && b.setString(hklm, disabled, QStringLiteral("hkey"), QStringLiteral("HKLM"))
         && b.setDword(hklm, disabled, QStringLiteral("HOUR"), 16)
         && b.setString(hklm, disabled, QStringLiteral("inimapping"), QStringLiteral("0"))
         && b.setString(hklm, disabled, QStringLiteral("item"), QStringLiteral("Screen Recorder"))
         && b.setString(hklm, disabled, QStringLiteral("key"), kRunKey)
         && b.setDword(hklm, disabled, QStringLiteral("MINUTE"), 5)
         && b.setDword(hklm, disabled, QStringLiteral("MONTH"), 2)
         && b.setDword(hklm, disabled, QStringLiteral("SECOND"), 41)
         && b.setDword(hklm, disabled, QStringLiteral("YEAR"), 2024);
    return ok || fail(QStringLiteral("cannot write the startup entries"));
}

// Records a junk problem. When it is not planted, only its folder (the path up to the last
// backslash) is made, so the rule's folder still exists on the target.
bool DemoWindows::addJunk(TargetBuilder &b, const QString &path, int size)
{
    Problem junk;
    junk.kind = Problem::Junk;
    junk.path = path;
    m_problems.append(junk);
    if (!plantsIt(junk))
        return b.addFolder(path.left(path.lastIndexOf(QLatin1Char('\\'))));
    // If the file cannot be added, the reason is recorded and false returned.
    return b.addFile(path, patterned(fnv1a(path), size)) || fail(QStringLiteral("cannot write ") + path);
}

// Junk in every rule folder, left there long ago; beside it what the rules must not take.
bool DemoWindows::plantJunk(TargetBuilder &b)
{
    const QProcessEnvironment environment = platform::current().environment();
    const QString profile = b.profilePath();
    bool linked = false;
    QSet<QString> done;
    int n = 0;
    for (const TDiskScanInfo &rule : qAsConst(m_diskRules)) {
        // Rules whose folder cannot be expanded, or does not land on drive C:, plant nothing.
        QString folder = rule.trash_path;
        if (!expandEnvVariable(folder, environment) || !folder.startsWith(QLatin1String("C:\\")))
            continue;
        while (folder.endsWith(QLatin1Char('\\')))
            folder.chop(1);
        // Only the first pattern of a ';'-separated list is used.
        const QString pattern = rule.ext_name.section(QLatin1Char(';'), 0, 0).trimmed();
        if (pattern.isEmpty())
            continue;
        QStringList names;
        if (pattern == QLatin1String("*") || pattern == QLatin1String("*.*")) {
            names << QStringLiteral("~DF%1A3.tmp").arg(n + 1) << QStringLiteral("setup_%1.log").arg(n + 1);
        } else {
            QString name = pattern;
            // For example, pattern "*.log" for the third rule (n == 2) gives "_3.log"; each '?'
            // becomes 'x'.
            name.replace(QLatin1Char('*'), QStringLiteral("_%1").arg(n + 1));
            name.replace(QLatin1Char('?'), QLatin1Char('x'));
            names << name;
        }
        for (int i = 0; i < names.size(); ++i) {
            const QString path = folder + QLatin1Char('\\') + names[i];
            // Rules sharing a folder and pattern would name the same file; the lower-cased path
            // set keeps each file to one problem.
            if (done.contains(path.toLower()))
                continue;
            done.insert(path.toLower());
            // Sizes range from 40 KiB in steps of 24 KiB. With n = 2 and i = 0: (14 % 16) * 24 +
            // 40 = 376 KiB.
            if (!addJunk(b, path, 40 * 1024 + ((n * 7 + i * 3) % 16) * 24 * 1024))
                return false;
        }
        // n counts only rules that got this far, and the increment comes before the cache name, so
        // the third such rule writes "cache3\part3.dat".
        ++n;
        if (rule.clean_all_flag != 0) {
            // arg fills both %1 markers with the same number.
            if (!addJunk(b, folder + QStringLiteral("\\cache%1\\part%1.dat").arg(n), 96 * 1024))
                return false;
        } else if (QString::compare(folder, QStringLiteral("C:\\Windows"), Qt::CaseInsensitive) != 0) {
            // A neighbour the rule's names do not match.
            b.addFile(folder + QStringLiteral("\\desktop.ini"), QByteArray("[.ShellClassInfo]\r\n"));
        }
        // The user's temporary folder also holds a link to their documents: deleting the junk must never
        // reach through it.
        if (!linked && rule.clean_all_flag != 0 && !profile.isEmpty()
            && folder.startsWith(profile + QLatin1Char('\\'), Qt::CaseInsensitive)) {
            const QString documents = profile + QStringLiteral("\\Documents");
            b.addFile(documents + QStringLiteral("\\Budget 2024.xlsx"), patterned(17, 7000));
            b.addFile(documents + QStringLiteral("\\Letter to Anna.docx"), patterned(29, 5000));
            // The link is made on the host after its target documents are added; the relative
            // target keeps it pointing inside the target tree wherever that tree is moved.
            const QString link = b.hostPath(folder + QStringLiteral("\\Documents"));
            const QString target = QDir(QFileInfo(link).absolutePath()).relativeFilePath(b.hostPath(documents));
            if (!QFile::link(target, link))
                return fail(QStringLiteral("cannot make the link ") + link);
            linked = true;
        }
    }
    return true;
}

bool DemoWindows::setFileTimes(const QString &hostRoot)
{
    // Access and modification times both get the fixed moment, at whole seconds.
    const timespec when[2] = {{static_cast<time_t>(fileTimeSecs()), 0}, {static_cast<time_t>(fileTimeSecs()), 0}};
    // Without QDirIterator::FollowSymlinks, the walk lists the Documents link itself but does not
    // descend through it.
    QDirIterator it(hostRoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.append(it.next());
    // Deepest first, so setting a file's time does not touch its folder's afterwards.
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) { return a > b; });
    paths.append(hostRoot);
    for (const QString &path : qAsConst(paths)) {
        // AT_SYMLINK_NOFOLLOW stamps the link itself, not the folder it points at; the first
        // failing path ends the walk with false.
        if (utimensat(AT_FDCWD, QFile::encodeName(path).constData(), when, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
    }
    return true;
}

bool DemoWindows::buildRepository(const QString &repositoryDir)
{
    // m_serverFolder is set only by a buildTarget that got as far as running the engine.
    if (m_serverFolder.isEmpty())
        return fail(QStringLiteral("no target built"));
    QDir repository(repositoryDir);
    // The edition folder mirrors the Windows folder: the path of each file below it, as the list spells it.
    for (const QString &path : qAsConst(m_missing)) {
        // Strips the Windows folder prefix by its length. For example,
        // "C:\Windows\System32\drivers\x.sys" becomes "System32/drivers/x.sys", under the server
        // folder.
        const QString below = path.mid(QStringLiteral("C:\\Windows\\").size()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString host = repository.filePath(m_serverFolder + QLatin1Char('/') + below);
        QDir().mkpath(QFileInfo(host).absolutePath());
        QFile file(host);
        // Same path and Windows choice as on the target, so the restored file's bytes equal the
        // ones that were left out.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(systemFileBytes(path, m_windows)) < 0)
            return fail(QStringLiteral("cannot write ") + host);
    }

    // The repair archives: each DLL in a 32- and a 64-bit build of two versions, as a download site packs
    // them, made with 7-Zip.
    const QString sevenZip = [] {
        // The first of these names found on PATH is used.
        for (const char *name : {"7zz", "7z", "7za"}) {
            const QString found = QStandardPaths::findExecutable(QLatin1String(name));
            if (!found.isEmpty())
                return found;
        }
        return QString();
    }();
    if (sevenZip.isEmpty())
        return fail(QStringLiteral("7-Zip (7zz) is not installed"));
    // Two versions times two machine types gives four variants per DLL.
    const std::array<quint16, 4> versions[] = {{{10, 0, 30319, 1}}, {{10, 0, 40219, 325}}};
    for (const QString &dll : repairArchiveNames()) {
        QTemporaryDir staging;
        if (!staging.isValid())
            return fail(QStringLiteral("no temporary folder"));
        const QString base = dll.left(dll.lastIndexOf(QLatin1Char('.')));
        int variant = 0;
        for (const auto &version : versions) {
            for (const quint16 machine : {PeWriter::I386, PeWriter::Amd64}) {
                PeWriter pe;
                pe.machine = machine;
                pe.dll = true;
                pe.setVersion(version[0], version[1], version[2], version[3]);
                // Each variant is 4 KiB larger than the one before: 24, 28, 32 and 36 KiB.
                pe.minimumSize = 24 * 1024 + (variant++) * 4096;
                const QString folder = QStringLiteral("%1/%2.%3.%4.%5").arg(machine == PeWriter::I386 ? "32-bit" : "64-bit")
                                           .arg(version[0]).arg(version[1]).arg(version[2]).arg(version[3]);
                if (!pe.write(staging.filePath(folder + QLatin1Char('/') + dll)))
                    return fail(QStringLiteral("cannot write a variant of ") + dll);
            }
        }
        if (!setFileTimes(staging.path()))
            return fail(QStringLiteral("cannot set the file times"));
        // Archives are grouped by the lower-cased first letter, e.g. "dll/m/msvcr100.rar".
        const QString archive = repository.filePath(QStringLiteral("dll/%1/%2.rar").arg(base.left(1).toLower(), base));
        QDir().mkpath(QFileInfo(archive).absolutePath());
        // Removing any old archive first matters because 7-Zip's "a" command adds to an existing
        // archive instead of replacing it.
        QFile::remove(archive);
        QProcess zip;
        zip.setWorkingDirectory(staging.path());
        zip.start(sevenZip, {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-bd"), QStringLiteral("-y"),
                             archive, QStringLiteral("32-bit"), QStringLiteral("64-bit")});
        // A run that exceeds two minutes, crashes or exits non-zero fails the build, with 7-Zip's
        // error output appended to the reason.
        if (!zip.waitForFinished(120000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
            return fail(QStringLiteral("7-Zip could not pack ") + archive + QLatin1Char(' ')
                        + QString::fromLocal8Bit(zip.readAllStandardError()));
    }
    return true;
}
