#include "workers/objdiskclean.h"

#include "core/envexpand.h"
#include "core/global.h"
#include "util/logcategories.h"
#include "util/timing.h"
#include "platform/platform.h"
#include "rules/cdiskscanconfig.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegExp>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <QThread>

#include <algorithm>

namespace {

const char kDumpFileName[] = "dumpFile.txt";

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// One listed entry with the key it is sorted by: by name ignoring case, folders and files mixed.
struct SortedEntry {
    QString key;
    const platform::FolderEntry *entry;
};

// A target path in Windows' own form, as the user knows it: "C:\\Users\\bob".
QString windowsForm(const QString &qtPath)
{
    return QString(qtPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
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

} // namespace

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

    qCDebug(lcWorkers) << "......ObjDiskClean::scanAllTrashFiles()......";

    const QList<TDiskScanInfo *> ruleList = rules();
    qCDebug(lcWorkers).noquote() << QStringLiteral("......开始逐个路径扫描垃圾文件......");
    runSteps(WorkStatus::ScanStarted, ruleList,
             [this](TDiskScanInfo *info) { scanTrashFilesInPath(info); },
             [this] { dumpScanResult(); });
}

QString ObjDiskClean::ruleFolder(const TDiskScanInfo *info) const
{
    QString folder = info->trash_path;
    if (!expandEnvVariable(folder)) {
        qCDebug(lcWorkers) << "rule skipped, its variable is not set on the target:" << info->trash_path;
        return {};
    }
    folder = QDir::cleanPath(folder.replace(QLatin1Char('\\'), QLatin1Char('/')));
    // Only a drive-absolute folder names a place on the target; anything else would be read relative to
    // whatever folder is current.
    static const QRegularExpression driveAbsolute(QStringLiteral("^[A-Za-z]:(/.*)?$"));
    if (!driveAbsolute.match(folder).hasMatch()) {
        qCDebug(lcWorkers) << "rule skipped, its folder is not a drive path:" << folder;
        return {};
    }
    if (folder.size() == 2)
        folder += QLatin1Char('/');
    return folder;
}

void ObjDiskClean::scanTrashFilesInPath(TDiskScanInfo *info)
{
    qCDebug(lcWorkers) << "......ObjDiskClean::scanTrashFilesInPath......";
    qCDebug(lcWorkers).noquote() << info->trash_path;

    info->dTotalSizeMB = 0.0;
    info->nFileCount = 0;
    info->lstFiles.clear();

    const QString root = ruleFolder(info);
    if (root.isEmpty())
        return;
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

    // Breadth first: folders found are appended and walked level by level. Each entry pairs the target's
    // own path (what is recorded and shown) with its place below the rule's folder. Only the rule's own
    // folder holds a variable; a folder found on disk is taken by its name, percent signs and all, so a
    // folder called "%SystemRoot%" inside the junk cannot send the walk elsewhere.
    QStringList folders{root};
    QStringList relativeFolders{QString()};
    // Patterns match as Windows names do, ignoring case, and filter folders as well as files.
    QVector<QRegExp> nameFilters;
    if (info->clean_all_flag == 0) {
        for (const QString &pattern : info->ext_name.split(QLatin1Char(';')))
            nameFilters.append(QRegExp(pattern, Qt::CaseInsensitive, QRegExp::Wildcard));
    }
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
    QVector<SortedEntry> entries;
    for (int i = 0; i < folders.size(); ++i) {
        const QString folder = folders.at(i);
        const QString relative = relativeFolders.at(i);
        if (!walk->list(relative, &listed))
            continue;
        if (!pace())
            break;

        // A name holding a backslash cannot be a Windows name: as a target path it would name another file.
        entries.clear();
        for (const platform::FolderEntry &entry : qAsConst(listed)) {
            if (!entry.name.contains(QLatin1Char('\\')) && passesFilters(entry.name))
                entries.append({entry.name.toLower(), &entry});
        }
        // By name ignoring case, folders and files mixed.
        std::sort(entries.begin(), entries.end(), [](const SortedEntry &a, const SortedEntry &b) {
            const int byKey = a.key.compare(b.key);
            return byKey != 0 ? byKey < 0 : a.entry->name < b.entry->name;
        });
        // A file changed within the last day is no junk whatever the rule: an installation may still use it.
        // Its change is the latest of its modification, change and creation times (FolderEntry), since an
        // unpacker dates the modification time back to the archive's.
        const qint64 youngest = QDateTime::currentMSecsSinceEpoch() - junkMinAgeMs();
        for (const SortedEntry &sorted : qAsConst(entries)) {
            const platform::FolderEntry &entry = *sorted.entry;
            const QString path = joinPath(folder, entry.name);
            if (entry.folder) {
                folders.append(path);
                relativeFolders.append(relative.isEmpty() ? entry.name : relative + QLatin1Char('/') + entry.name);
            } else if (entry.modifiedMs >= 0 && entry.modifiedMs <= youngest) {
                info->dTotalSizeMB += entry.size / 1024.0 / 1024.0;
                ++info->nFileCount;
                // Shown and recorded in Windows' form; the clean goes by the path walked.
                const QString shown = windowsForm(path);
                emit itemScanned(info->desc_en, shown);
                m_findingsByRule[info].append(
                    {recordFinding(FindingKind::JunkFile, shown, info->desc_en, windowsForm(folder)), path});
                info->lstFiles.append(shown);
            }
        }
    }

    m_dTotalSizeMB.store(m_dTotalSizeMB.load() + info->dTotalSizeMB);
}

void ObjDiskClean::startRepair()
{
    if (!beginWork())
        return;
    qCDebug(lcWorkers) << QStringLiteral("清理所有注册表错误和磁盘垃圾:cleanAllErrors()");

    platform::Files &files = platform::files();
    QSet<QString> removedPaths;
    runSteps(WorkStatus::RepairStarted, rules(), [this, &files, &removedPaths](TDiskScanInfo *info) {
        // The folder the scan walked, reached afresh from the target's root: a folder above it that became
        // a link since the scan ends the way there, and nothing of this rule is deleted.
        const QString root = m_scannedFolders.value(info);
        platform::PathState rootState = platform::PathState::Missing;
        const std::unique_ptr<platform::FolderWalk> walk =
            root.isEmpty() ? nullptr : files.openFolderWalk(root, &rootState);
        bool changed = false;
        // Only what the last scan recorded is ever deleted. A path two rules found is deleted by the first;
        // for the second it is gone already, which is what was asked.
        const QVector<QPair<ScanFinding *, QString>> findings = m_findingsByRule.take(info);
        for (const auto &recorded : findings) {
            ScanFinding *finding = recorded.first;
            const QString &path = recorded.second;
            if (!finding->isSelected())
                continue;
            const bool removed = removeRecordedFile(walk.get(), root, path) || removedPaths.contains(path);
            if (removed)
                removedPaths.insert(path);
            changed = changed || removed;
            resolve(finding, removed ? FindingOutcome::Fixed : FindingOutcome::Failed);
            if (!pace())
                break;
        }
        if (changed)
            files.forget(root);
        info->lstFiles.clear();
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

void ObjDiskClean::dumpScanResult()
{
    QVector<DumpSection> sections;
    for (const TDiskScanInfo *info : rules())
        sections.append({QStringLiteral("=========") + info->desc_cn + QStringLiteral("============="), info->lstFiles});
    writeDump(QString::fromLatin1(kDumpFileName), 51, sections);
}
