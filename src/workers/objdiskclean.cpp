#include "workers/objdiskclean.h"

#include "core/envexpand.h"
#include "core/global.h"
#include "core/ignorelist.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "rules/cdiskscanconfig.h"
#include "util/logcategories.h"
#include "util/timing.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QRegExp>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <QThread>

#include <algorithm>

namespace {

const char kDumpFileName[] = "dumpFile.txt";

QString joinPath(const QString &folder, const QString &name, QChar separator = QLatin1Char('/'))
{
    return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

// QString::compare ignoring case, with the names of a junk folder (ASCII, nearly always) compared in
// place: the full comparison folds every character through the Unicode tables.
int compareIgnoringCase(const QString &a, const QString &b)
{
    const int common = qMin(a.size(), b.size());
    const QChar *pa = a.constData();
    const QChar *pb = b.constData();
    for (int i = 0; i < common; ++i) {
        uint x = pa[i].unicode();
        uint y = pb[i].unicode();
        if ((x | y) >= 128)
            return a.compare(b, Qt::CaseInsensitive); // the same up to here either way
        x += x - 'A' < 26u ? 32 : 0;
        y += y - 'A' < 26u ? 32 : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A listed entry's place in the walk's order: by name ignoring case, folders and files mixed, the exact
// name deciding between names that differ in case only.
bool walkOrder(const platform::FolderEntry *a, const platform::FolderEntry *b)
{
    const int byCase = compareIgnoringCase(a->name, b->name);
    return byCase != 0 ? byCase < 0 : a->name < b->name;
}

// A target path in Windows' own form, as the user knows it: "C:\Users\bob".
QString windowsForm(const QString &qtPath)
{
    return QString(qtPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// A Windows-form or Qt-form path of the target as a clean Qt-form folder ("C:/Users/bob", "C:/"), with
// "." and ".." resolved; empty when it is not drive-absolute. Only a drive-absolute folder names a place on
// the target; anything else would be read relative to whatever folder is current.
QString qtFolder(QString path)
{
    path = QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/')));
    static const QRegularExpression driveAbsolute(QStringLiteral("^[A-Za-z]:(/.*)?$"));
    if (!driveAbsolute.match(path).hasMatch())
        return {};
    if (path.size() == 2)
        path += QLatin1Char('/');
    return path;
}

// A folder of the target as its disk has it, for telling whether two paths name one folder: the host
// path with links resolved, in lower case as Windows compares names, ending in '/'. Empty when the folder
// cannot be placed.
QString folderKey(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    const QString host = platform::hostPath(folder);
    if (host.isEmpty())
        return {};
    const QString canonical = QFileInfo(host).canonicalFilePath();
    QString key = QDir::cleanPath(QDir::fromNativeSeparators(canonical.isEmpty() ? host : canonical)).toLower();
    if (!key.endsWith(QLatin1Char('/')))
        key += QLatin1Char('/');
    return key;
}

// Folders directly in a profile that hold the user's own files, under the names of every Windows version.
const char *const kProfileFolders[] = {
    "Documents", "My Documents", "Desktop", "Downloads", "Pictures", "My Pictures", "Music", "My Music",
    "Videos", "My Videos", "Favorites", "Contacts", "Links", "Saved Games", "Searches", "OneDrive",
    "AppData", "Application Data", "Local Settings", "Start Menu",
};

// Whether a folder (its folderKey) is Windows Update's download folder.
bool isUpdateDownloads(const QString &key)
{
    QString windows;
    return !key.isEmpty()
           && lookupEnvVariable(platform::current().environment(), QStringLiteral("SystemRoot"), &windows)
           && key == folderKey(qtFolder(windows + QStringLiteral("\\SoftwareDistribution\\Download")));
}

// The age below which a file is no junk: Timing's, unless FIXWARDEN_JUNK_MIN_AGE gives one in seconds for
// this run. A target whose files all arrived a moment ago (the demo, a test's fixture, a disk copied for
// repair) has no junk by their change times until that much time has passed.
qint64 junkMinAgeMs()
{
    bool ok = false;
    const qint64 seconds = qEnvironmentVariable("FIXWARDEN_JUNK_MIN_AGE").toLongLong(&ok);
    return ok && seconds >= 0 ? seconds * 1000 : Timing::ms(Timing::JunkMinAge);
}

// The path a junk finding's walk went by (Qt form) from the name it is shown and recorded under: the walk
// takes no name holding a backslash, so the one is the other with its separators turned.
QString walkedPath(const QString &shown)
{
    return QString(shown).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

const QString kUpdateReason = QStringLiteral("Windows Update has updates waiting for a restart, which need what it "
                                             "downloaded");
const QString kNotDeletedReason = QStringLiteral("it could not be deleted: it is in use, or it changed since the scan");
const QString kUpdateRunningReason = QStringLiteral("Windows Update is running and may be using what it downloaded");

} // namespace

// Names that compare equal ignoring case hash equally: each code point is hashed case-folded, as
// QString::compare folds it.
uint qHash(const ObjDiskClean::FoldedName &key, uint seed)
{
    uint h = seed;
    const QString &name = key.name;
    const int size = name.size();
    for (int i = 0; i < size; ++i) {
        uint c = name.at(i).unicode();
        if (c < 128) {
            h = 31 * h + (c - 'A' < 26u ? c + 32 : c); // what folding gives, without its tables
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < size && name.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(ushort(c), name.at(++i).unicode());
        h = 31 * h + QChar::toCaseFolded(c);
    }
    return h;
}

bool ObjDiskClean::FoldedName::operator==(const FoldedName &other) const
{
    return compareIgnoringCase(name, other.name) == 0;
}

ObjDiskClean::ObjDiskClean()
    : ScanWorker(QStringLiteral("ObjDiskClean"), ScanCategory::Disk)
{
}

ObjDiskClean::~ObjDiskClean()
{
    shutdown();
}

QList<TDiskScanInfo *> ObjDiskClean::rules() const
{
    return TestRuleHook<TDiskScanInfo>::rulesOr([] { return CDiskScanConfig::instance()->diskScanInfoList(); });
}

void ObjDiskClean::startScan()
{
    if (!beginScan(QStringLiteral("LastDiscScanTime")))
        return;
    qCDebug(lcWorkers) << "......ObjDiskClean::scanAllErrors()......";

    m_dTotalSizeMB.store(0.0);
    m_scannedFolders.clear();
    m_findingsByRule.clear();
    m_recordedFolders.clear();
    m_guarded.clear();
    m_guardedRead = false;
    m_wholeTreeKeys.clear();
    m_updateHoldRead = false;
    m_updateHold.clear();
    {
        QMutexLocker lock(&m_skippedMutex);
        m_skipped.clear();
    }

    qCDebug(lcWorkers) << "......ObjDiskClean::scanAllTrashFiles()......";

    const QList<TDiskScanInfo *> ruleList = rules();
    qCDebug(lcWorkers).noquote() << QStringLiteral("......开始逐个路径扫描垃圾文件......");
    runSteps(
        WorkStatus::ScanStarted, ruleList,
        [this](TDiskScanInfo *info) {
            // The rule's findings are the ones its walk appends.
            const int first = results().size();
            scanTrashFilesInPath(info);
            m_findingsByRule.insert(info, {first, results().size()});
        },
        [this] { dumpScanResult(); });
}

QString ObjDiskClean::ruleFolder(const TDiskScanInfo *info) const
{
    QString folder = info->trash_path;
    if (!expandEnvVariable(folder)) {
        qCDebug(lcWorkers) << "rule skipped, its variable is not set on the target:" << info->trash_path;
        return {};
    }
    const QString qt = qtFolder(folder);
    if (qt.isEmpty())
        qCDebug(lcWorkers) << "rule skipped, its folder is not a drive path:" << folder;
    return qt;
}

QStringList ObjDiskClean::skippedRules() const
{
    QMutexLocker lock(&m_skippedMutex);
    return m_skipped;
}

void ObjDiskClean::skipRule(const TDiskScanInfo *info, const QString &reason)
{
    const QString line = QStringLiteral("%1: not cleaned, %2").arg(info->desc_en, reason);
    qCWarning(lcWorkers).noquote() << line;
    QMutexLocker lock(&m_skippedMutex);
    m_skipped.append(line);
}

const QVector<ObjDiskClean::GuardedFolder> &ObjDiskClean::guardedFolders()
{
    if (m_guardedRead)
        return m_guarded;
    m_guardedRead = true;
    const auto add = [this](QString path, const QString &what) {
        if (path.isEmpty() || !expandEnvVariable(path))
            return;
        const QString folder = qtFolder(path);
        if (!folder.isEmpty())
            m_guarded.append({folder, what, folderKey(folder)});
    };
    const QProcessEnvironment environment = platform::current().environment();
    const auto variable = [&environment](const char *name) {
        QString value;
        lookupEnvVariable(environment, QLatin1String(name), &value);
        return value;
    };

    for (const char *name : {"SystemRoot", "windir"}) {
        const QString windows = variable(name);
        if (windows.isEmpty())
            continue;
        add(windows, QStringLiteral("the Windows folder"));
        add(windows + QStringLiteral("\\System32"), QStringLiteral("the system folder"));
        add(windows + QStringLiteral("\\SysWOW64"), QStringLiteral("the system folder"));
    }
    for (const char *name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "CommonProgramFiles",
                             "CommonProgramFiles(x86)", "CommonProgramW6432"})
        add(variable(name), QStringLiteral("a program folder"));
    const QString profile = variable("USERPROFILE");
    add(profile, QStringLiteral("the user's profile"));
    for (const char *name : {"ALLUSERSPROFILE", "PUBLIC"})
        add(variable(name), QStringLiteral("a shared profile"));
    add(variable("ProgramData"), QStringLiteral("ProgramData"));
    for (const char *name : {"APPDATA", "LOCALAPPDATA"})
        add(variable(name), QStringLiteral("the user's application data"));
    if (!profile.isEmpty()) {
        for (const char *name : kProfileFolders)
            add(profile + QLatin1Char('\\') + QLatin1String(name), QStringLiteral("a folder of the user's files"));
    }

    platform::Registry &registry = platform::registry();
    const auto text = [](const platform::RegValue &value) {
        return value.type == platform::RegSz || value.type == platform::RegExpandSz
                   ? platform::regDataToString(value.data)
                   : QString();
    };
    // Every profile of the machine, and the folder that holds them. XP names the shared ones relative to
    // that folder ("All Users").
    const QString profileList = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
    platform::RegKeyData profiles;
    if (registry.readKey(platform::RegRoot::LocalMachine, profileList, &profiles)) {
        QString profilesFolder;
        if (const platform::RegValue *value = platform::findValue(profiles, QStringLiteral("ProfilesDirectory"),
                                                                  Qt::CaseInsensitive)) {
            profilesFolder = text(*value);
            add(profilesFolder, QStringLiteral("the folder of the profiles"));
            expandEnvVariable(profilesFolder);
        }
        for (const char *name : {"Default", "DefaultUserProfile", "AllUsersProfile", "Public", "ProgramData"}) {
            const platform::RegValue *value = platform::findValue(profiles, QLatin1String(name), Qt::CaseInsensitive);
            QString folder = value ? text(*value) : QString();
            if (folder.isEmpty())
                continue;
            if (!folder.contains(QLatin1Char('%')) && qtFolder(folder).isEmpty() && !profilesFolder.isEmpty())
                folder = profilesFolder + QLatin1Char('\\') + folder;
            add(folder, QStringLiteral("a profile"));
        }
        for (const QString &sid : qAsConst(profiles.subkeys)) {
            platform::RegKeyData key;
            if (!registry.readKey(platform::RegRoot::LocalMachine, profileList + QLatin1Char('\\') + sid, &key))
                continue;
            if (const platform::RegValue *value = platform::findValue(key, QStringLiteral("ProfileImagePath"),
                                                                      Qt::CaseInsensitive))
                add(text(*value), QStringLiteral("a profile"));
        }
    }
    // The user's and the machine's shell folders, where Windows and its programs keep what is the user's.
    for (const platform::RegRoot root : {platform::RegRoot::CurrentUser, platform::RegRoot::LocalMachine}) {
        for (const char *key : {"User Shell Folders", "Shell Folders"}) {
            platform::RegKeyData folders;
            const QString path = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\")
                                 + QLatin1String(key);
            if (!registry.readKey(root, path, &folders))
                continue;
            for (const platform::RegValue &value : qAsConst(folders.values))
                add(text(value), QStringLiteral("the shell folder \"%1\"").arg(value.name));
        }
    }
    return m_guarded;
}

QString ObjDiskClean::skipReason(const QString &folder, const QString &key)
{
    const QString shown = windowsForm(folder);
    if (folder.size() == 3)
        return QStringLiteral("its folder %1 is the root of drive %2").arg(shown, folder.left(2).toUpper());
    if (key.isEmpty())
        return {};
    const QString driveKey = folderKey(folder.left(3));
    if (key == driveKey)
        return QStringLiteral("its folder %1 is the root of drive %2").arg(shown, folder.left(2).toUpper());
    const QVector<GuardedFolder> &guarded = guardedFolders();
    for (const GuardedFolder &place : guarded) {
        if (place.key == key)
            return QStringLiteral("its folder %1 is %2").arg(shown, place.what);
    }
    for (const GuardedFolder &place : guarded) {
        if (!place.key.isEmpty() && place.key.startsWith(key))
            return QStringLiteral("its folder %1 holds %2 (%3)").arg(shown, place.what, windowsForm(place.folder));
    }
    return {};
}

QString ObjDiskClean::updateHold()
{
    // On the running Windows the update service may be downloading or installing right now. (Asked for
    // by its service name; a mounted installation runs nothing.)
    if (platform::current().system().serviceMayBeRunning(QStringLiteral("wuauserv")))
        return kUpdateRunningReason;
    platform::Registry &registry = platform::registry();
    platform::RegKeyData key;
    if (registry.readKey(platform::RegRoot::LocalMachine,
                         QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\"
                                        "RebootRequired"),
                         &key))
        return kUpdateReason;
    // Files Windows replaces at the next start, updates among them.
    if (registry.readKey(platform::RegRoot::LocalMachine,
                         QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Session Manager"), &key)) {
        if (const platform::RegValue *value = platform::findValue(key, QStringLiteral("PendingFileRenameOperations"),
                                                                  Qt::CaseInsensitive)) {
            const QStringList operations = value->type == platform::RegMultiSz
                                               ? platform::regDataToStringList(value->data)
                                               : QStringList{platform::regDataToString(value->data)};
            for (const QString &operation : operations) {
                if (!operation.isEmpty())
                    return kUpdateReason;
            }
        }
    }
    return QString();
}

void ObjDiskClean::scanTrashFilesInPath(TDiskScanInfo *info)
{
    qCDebug(lcWorkers) << "......ObjDiskClean::scanTrashFilesInPath......";
    qCDebug(lcWorkers).noquote() << info->trash_path;

    info->dTotalSizeMB = 0.0;
    info->nFileCount = 0;

    const QString root = ruleFolder(info);
    if (root.isEmpty())
        return;
    const QString rootKey = folderKey(root);
    // Patterns match as Windows names do, ignoring case, and filter folders as well as files.
    QVector<QRegExp> nameFilters;
    bool wholeTree = info->clean_all_flag != 0;
    if (!wholeTree) {
        for (const QString &pattern : info->ext_name.split(QLatin1Char(';'))) {
            nameFilters.append(QRegExp(pattern, Qt::CaseInsensitive, QRegExp::Wildcard));
            wholeTree = wholeTree || pattern.trimmed() == QLatin1String("*");
        }
    }
    // A rule that takes everything below its folder runs only where that is junk by definition: a variable
    // set to a drive root or a profile (an XP whose TEMP is C:\) would empty the drive or the profile.
    if (wholeTree) {
        const QString reason = skipReason(root, rootKey);
        if (!reason.isEmpty()) {
            skipRule(info, reason);
            return;
        }
        // The same folder under two rules (the user's TEMP where the usual one is): walked once.
        if (!rootKey.isEmpty() && m_wholeTreeKeys.contains(rootKey)) {
            qCDebug(lcWorkers) << "rule skipped, an earlier rule took its folder already:" << root;
            return;
        }
    }
    if (isUpdateDownloads(rootKey)) {
        if (!m_updateHoldRead) {
            m_updateHold = updateHold();
            m_updateHoldRead = true;
        }
        if (!m_updateHold.isEmpty()) {
            skipRule(info, m_updateHold);
            return;
        }
    }
    // Listing goes through a walk by folder handles: a link, junction or mount point in the junk (or one
    // swapped in while the walk runs) is neither followed nor recorded.
    platform::PathState rootState = platform::PathState::Missing;
    const std::unique_ptr<platform::FolderWalk> walk = platform::files().openFolderWalk(root, &rootState);
    if (!walk) {
        if (rootState == platform::PathState::Unknown)
            qCDebug(lcWorkers) << "rule skipped, its folder is not on the target:" << root;
        return;
    }
    m_scannedFolders.insert(info, root);
    if (wholeTree && !rootKey.isEmpty())
        m_wholeTreeKeys.append(rootKey);

    // Breadth first: folders found are appended and walked level by level. Each entry pairs the target's
    // own path (what is recorded and shown) with its place below the rule's folder. Only the rule's own
    // folder holds a variable; a folder found on disk is taken by its name, percent signs and all, so a
    // folder called "%SystemRoot%" inside the junk cannot send the walk elsewhere.
    QStringList folders{root};
    QStringList relativeFolders{QString()};
    const auto passesFilters = [&nameFilters](const QString &name) {
        if (nameFilters.isEmpty())
            return true;
        for (const QRegExp &filter : nameFilters) {
            if (filter.exactMatch(name))
                return true;
        }
        return false;
    };

    QVector<platform::FolderEntry> listed;
    QVector<const platform::FolderEntry *> entries;
    const bool followed = isSignalConnected(QMetaMethod::fromSignal(&ScanWorker::itemScanned));
    for (int i = 0; i < folders.size(); ++i) {
        const QString folder = folders.at(i);
        const QString relative = relativeFolders.at(i);
        // One text for the place of every finding of this folder, shared by them all.
        const QString shownFolder = windowsForm(folder);
        if (!walk->list(relative, &listed))
            continue;
        if (!pace())
            break;

        // A name holding a backslash cannot be a Windows name: as a target path it would name another file.
        entries.clear();
        for (const platform::FolderEntry &entry : qAsConst(listed)) {
            if (!entry.name.contains(QLatin1Char('\\')) && passesFilters(entry.name))
                entries.append(&entry);
        }
        // By name ignoring case, folders and files mixed.
        std::sort(entries.begin(), entries.end(), walkOrder);
        // A file changed within the last day is no junk whatever the rule: an installation may still use it.
        // Its change is the latest of its modification, change and creation times (FolderEntry), since an
        // unpacker dates the modification time back to the archive's.
        const qint64 youngest = QDateTime::currentMSecsSinceEpoch() - junkMinAgeMs();
        // A folder an earlier rule recorded files of (a pattern rule and a whole-tree rule on one folder, or
        // XP's TEMP in the Windows temp folder): a file both match is one file, found, counted and sized
        // once, by the first rule.
        const FoldedName folderName{shownFolder};
        const auto recorded = m_recordedFolders.constFind(folderName);
        const QSet<FoldedName> recordedBefore = recorded == m_recordedFolders.cend() ? QSet<FoldedName>()
                                                                                     : recordedIn(shownFolder);
        const int folderFirst = results().size();
        // The file's whole path is made only for what needs it: most folders were recorded by no earlier
        // rule, most lists ignore nothing, and the command line does not follow the items.
        const bool checkIgnored = !IgnoreList::isEmpty();
        const bool needShown = !recordedBefore.isEmpty() || checkIgnored || followed;
        for (const platform::FolderEntry *sorted : qAsConst(entries)) {
            const platform::FolderEntry &entry = *sorted;
            if (entry.folder) {
                folders.append(joinPath(folder, entry.name));
                relativeFolders.append(relative.isEmpty() ? entry.name : relative + QLatin1Char('/') + entry.name);
            } else if (entry.modifiedMs >= 0 && entry.modifiedMs <= youngest) {
                // Shown and recorded in Windows' form; the clean goes back to the path walked (walkedPath).
                const QString shown = needShown ? joinPath(shownFolder, entry.name, QLatin1Char('\\')) : QString();
                if (!recordedBefore.isEmpty() && recordedBefore.contains(FoldedName{shown}))
                    continue;
                // A file the user chose to keep is neither listed, counted nor cleaned.
                if (checkIgnored && IgnoreList::isIgnored(IgnoreList::diskIdentity(shown)))
                    continue;
                info->dTotalSizeMB += entry.size / 1024.0 / 1024.0;
                ++info->nFileCount;
                if (followed)
                    emit itemScanned(info->desc_en, shown);
                // The finding shares the folder's text and keeps only the file's own name.
                ScanFinding *finding = ScanFinding::inFolder(category(), FindingKind::JunkFile, shownFolder,
                                                             entry.name);
                finding->setRule(info->desc_en);
                finding->setFileDetails(entry.size, entry.modifiedMs);
                results().append(finding);
                emit findingRecorded(finding);
            }
        }
        if (results().size() > folderFirst)
            m_recordedFolders[folderName].append({folderFirst, results().size()});
    }

    m_dTotalSizeMB.store(m_dTotalSizeMB.load() + info->dTotalSizeMB);
}

void ObjDiskClean::startRepair()
{
    if (!beginWork())
        return;
    qCDebug(lcWorkers) << QStringLiteral("清理所有注册表错误和磁盘垃圾:cleanAllErrors()");

    platform::Files &files = platform::files();
    runSteps(WorkStatus::RepairStarted, rules(), [this, &files](TDiskScanInfo *info) {
        // The folder the scan walked, reached afresh from the target's root: a folder above it that became
        // a link since the scan ends the way there, and nothing of this rule is deleted.
        const QString root = m_scannedFolders.value(info);
        platform::PathState rootState = platform::PathState::Missing;
        const std::unique_ptr<platform::FolderWalk> walk =
            root.isEmpty() ? nullptr : files.openFolderWalk(root, &rootState);
        bool changed = false;
        // Windows Update may have started or come to wait for a restart since the scan: its downloads stay.
        const QString hold = walk && isUpdateDownloads(folderKey(root)) ? updateHold() : QString();
        const bool keep = !hold.isEmpty();
        // Only what the last scan recorded is ever deleted. The scan recorded each file once, under the first
        // rule that found it, so no path comes up twice here and none is kept in hand.
        const QPair<int, int> range = m_findingsByRule.take(info);
        for (int i = range.first; i < range.second; ++i) {
            ScanFinding *finding = results().at(i);
            if (!finding || !finding->isSelected())
                continue;
            const QString path = walkedPath(finding->name());
            const bool removed = !keep && removeRecordedFile(walk.get(), root, path);
            changed = changed || removed;
            resolve(finding, removed ? FindingOutcome::Fixed : FindingOutcome::Failed,
                    keep ? hold : kNotDeletedReason);
            if (!pace())
                break;
        }
        if (changed)
            files.forget(root);
    }, [] {});
}

bool ObjDiskClean::removeRecordedFile(platform::FolderWalk *walk, const QString &root, const QString &path)
{
    if (!walk)
        return false;
    // The file must lie under the folder its rule's scan walked; the walk reaches it from there by handles
    // and deletes it only while it is a regular file of the target's volume.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!path.startsWith(prefix) || path.contains(QLatin1Char('\\')))
        return false;
    return walk->removeFile(path.mid(prefix.size()));
}

QStringList ObjDiskClean::foundFiles(const TDiskScanInfo *rule) const
{
    QStringList names;
    const QPair<int, int> range = m_findingsByRule.value(rule, {0, 0});
    for (int i = range.first; i < range.second; ++i) {
        if (const ScanFinding *finding = results().at(i))
            names.append(finding->name());
    }
    return names;
}

QSet<ObjDiskClean::FoldedName> ObjDiskClean::recordedIn(const QString &shownFolder) const
{
    QSet<FoldedName> names;
    for (const QPair<int, int> &range : m_recordedFolders.value(FoldedName{shownFolder})) {
        for (int i = range.first; i < range.second; ++i) {
            if (const ScanFinding *finding = results().at(i))
                names.insert(FoldedName{finding->name()});
        }
    }
    return names;
}

void ObjDiskClean::dumpScanResult()
{
    // Written name by name from the findings: a list of every name at once would double what the scan holds.
    QFile file(QString::fromLatin1(kDumpFileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcWorkers) << "cannot write" << file.fileName() << ':' << file.errorString();
        return;
    }
    // The layout of every worker's dump (ScanWorker::writeDump): UTF-8 with a byte order mark, each rule's
    // heading and files between two lines of '='.
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out.setGenerateByteOrderMark(true);
    const QString line(51, QLatin1Char('='));
    for (const TDiskScanInfo *info : rules()) {
        out << line << '\n' << QStringLiteral("=========") + info->desc_cn + QStringLiteral("=============") << '\n';
        const QPair<int, int> range = m_findingsByRule.value(info, {0, 0});
        for (int i = range.first; i < range.second; ++i) {
            if (const ScanFinding *finding = results().at(i))
                out << finding->name() << '\n';
        }
        out << line << '\n';
    }
    out.flush();
    if (out.status() != QTextStream::Ok)
        qCWarning(lcWorkers) << "cannot write" << file.fileName() << ':' << file.errorString();
}
