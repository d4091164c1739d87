#include "workers/objdiskclean.h"

#include "core/envexpand.h"
#include "core/filelogger.h"
#include "core/global.h"
#include "core/timing.h"
#include "platform/platform.h"
#include "rules/cdiskscanconfig.h"
#include "rules/cscanresultitem.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>

#include <algorithm>

namespace {

const char kDumpFileName[] = "dumpFile.txt";

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Links of every kind (symbolic links, junctions, and reparse points a mount shows as links) lead out of
// the folder a rule names; the walk neither follows nor records them.
bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace

ObjDiskClean::ObjDiskClean()
    : SingleScanWorker(QStringLiteral("ObjDiskClean"))
{
}

QList<TDiskScanInfo *> ObjDiskClean::rules() const
{
    return TestRuleHook<TDiskScanInfo>::rulesOr([] { return CDiskScanConfig::instance()->diskScanInfoList(); });
}

void ObjDiskClean::StopWorking()
{
    requestStop();
}

void ObjDiskClean::scanAllErrors()
{
    if (!beginScan(QStringLiteral("LastDiscScanTime")))
        return;
    qDebug() << QStringLiteral("扫描所有注册表错误和磁盘垃圾:scanAllErrors()");
    FileLogger::instance()->debug("......ObjDiskClean::scanAllErrors()......");

    m_nTrashFileCount.store(0);
    m_dTotalSizeMB.store(0.0);
    m_scannedFolders.clear();

    qDebug() << QStringLiteral("扫描所有磁盘垃圾:scanAllTrashFiles()");
    FileLogger::instance()->debug("......ObjDiskClean::scanAllTrashFiles()......");

    const QList<TDiskScanInfo *> ruleList = rules();
    FileLogger::instance()->debug("......\xbf\xaa\xca\xbc\xd6\xf0\xb8\xf6\xc2\xb7\xbe\xb6\xc9\xa8\xc3\xe8"
                                  "\xc0\xac\xbb\xf8\xce\xc4\xbc\xfe......");
    runSteps(WorkStatus::ScanStarted, ruleList, reporter(),
             [this](TDiskScanInfo *info) { scanTrashFilesInPath(info); },
             [this] { dumpScanResult(); });
}

std::function<void(WorkStatus, int)> ObjDiskClean::reporter()
{
    return [this](WorkStatus status, int stepNo) { emit sig_DiscWork_Status(statusCode(status), stepNo); };
}

QString ObjDiskClean::ruleFolder(const TDiskScanInfo *info) const
{
    QString folder = info->trash_path;
    if (!expandEnvVariable(folder)) {
        qDebug() << "rule skipped, its variable is not set on the target:" << info->trash_path;
        return {};
    }
    folder = QDir::cleanPath(folder.replace(QLatin1Char('\\'), QLatin1Char('/')));
    // Only a drive-absolute folder names a place on the target; anything else would be read relative to
    // whatever folder is current.
    static const QRegularExpression driveAbsolute(QStringLiteral("^[A-Za-z]:(/.*)?$"));
    if (!driveAbsolute.match(folder).hasMatch()) {
        qDebug() << "rule skipped, its folder is not a drive path:" << folder;
        return {};
    }
    if (folder.size() == 2)
        folder += QLatin1Char('/');
    return folder;
}

void ObjDiskClean::scanTrashFilesInPath(TDiskScanInfo *info)
{
    qDebug() << QStringLiteral("清理指定目录的磁盘垃圾:scanTrashFilesInPath()");
    qDebug() << QStringLiteral("正在扫描") + info->desc_cn;
    qDebug() << info->trash_path;
    FileLogger::instance()->debug("......ObjDiskClean::scanTrashFilesInPath......");
    FileLogger::instance()->debug(info->trash_path.toStdString().c_str());

    info->dTotalSizeMB = 0.0;
    info->nFileCount = 0;
    info->lstFiles.clear();

    const QString root = ruleFolder(info);
    if (root.isEmpty())
        return;
    platform::Files &files = platform::files();
    const platform::PathState rootState = files.state(root);
    if (rootState != platform::PathState::Present) {
        if (rootState == platform::PathState::Unknown)
            qDebug() << "rule skipped, its folder is not on the target:" << root;
        return;
    }
    const QString hostRoot = files.hostPath(root);
    const QFileInfo rootInfo(hostRoot);
    if (hostRoot.isEmpty() || isLink(rootInfo) || !rootInfo.isDir())
        return;
    m_scannedFolders.insert(info, root);

    // Breadth first: folders found are appended and walked level by level. Each entry pairs the target's
    // own path (what is recorded and shown) with the host path it was listed from. Only the rule's own
    // folder holds a variable; a folder found on disk is taken by its name, percent signs and all, so a
    // folder called "%SystemRoot%" inside the junk cannot send the walk elsewhere.
    QStringList folders{root};
    QStringList hostFolders{hostRoot};
    QStringList nameFilters;
    if (info->clean_all_flag == 0)
        nameFilters = info->ext_name.split(QLatin1Char(';'));

    // Files changed within the last day are left out: an installation may still be using them.
    const QDateTime newestJunk = QDateTime::currentDateTimeUtc().addMSecs(-Timing::ms(Timing::JunkMinAge));

    QDir dir;
    // No CaseSensitive flag: patterns match as Windows names do.
    dir.setFilter(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks
                  | QDir::NoDotAndDotDot);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);

    for (int i = 0; i < folders.size(); ++i) {
        const QString folder = folders.at(i);
        dir.setPath(hostFolders.at(i));
        if (!dir.exists())
            continue;
        if (!pace())
            break;
        if (info->clean_all_flag == 0)
            dir.setNameFilters(nameFilters);

        QFileInfoList entries = dir.entryInfoList();
        // A name holding a backslash cannot be a Windows name: as a target path it would name another file.
        entries.erase(std::remove_if(entries.begin(), entries.end(), [](const QFileInfo &entry) {
                          return isLink(entry) || entry.fileName().contains(QLatin1Char('\\'));
                      }),
                      entries.end());
        const qint64 entryCount = entries.size();
        for (const QFileInfo &entry : entries) {
            const QString path = joinPath(folder, entry.fileName());
            if (entry.isDir()) {
                folders.append(path);
                hostFolders.append(entry.absoluteFilePath());
            } else if (entry.isFile() && entry.lastModified() <= newestJunk) {
                info->dTotalSizeMB += entry.size() / 1024.0 / 1024.0;
                ++info->nFileCount;
                m_nTrashFileCount.fetch_add(1);
                recordFinding(2, path);
                info->lstFiles.append(path);
                emit sig_DiscScan_ProcessItem(entryCount, info->desc_en, path);
            }
        }
    }

    m_dTotalSizeMB.store(m_dTotalSizeMB.load() + info->dTotalSizeMB);
}

void ObjDiskClean::cleanAllErrors()
{
    if (!beginWork())
        return;
    qDebug() << QStringLiteral("清理所有注册表错误和磁盘垃圾:cleanAllErrors()");

    platform::Files &files = platform::files();
    runSteps(WorkStatus::RepairStarted, rules(), reporter(), [this, &files](TDiskScanInfo *info) {
        // The folder the scan walked, through the door once per rule; below it the scan recorded the host's
        // own names, which are used as they are.
        const QString root = m_scannedFolders.value(info);
        const QString hostRoot = !root.isEmpty() && files.state(root) == platform::PathState::Present
                                     ? files.hostPath(root)
                                     : QString();
        bool changed = false;
        const QStringList paths = info->lstFiles;
        for (const QString &path : paths) {
            CScanResultItem *item = results().findFirst(path);
            // Only what the last scan recorded is ever deleted.
            const bool removed = item && removeRecordedFile(root, hostRoot, path);
            changed = changed || removed;
            if (item) {
                item->nStatus = removed ? 1 : 2;
                emit sig_DiscClean_ProcessItem(item);
            }
            if (!pace())
                break;
        }
        if (changed)
            files.forget(root);
        info->lstFiles.clear();
    }, [] {});
}

bool ObjDiskClean::removeRecordedFile(const QString &root, const QString &hostRoot, const QString &path)
{
    if (root.isEmpty() || hostRoot.isEmpty())
        return false;
    // The file must lie under the folder its rule's scan walked ...
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!path.startsWith(prefix) || path.contains(QLatin1Char('\\')))
        return false;
    const QStringList relative = path.mid(prefix.size()).split(QLatin1Char('/'));

    // ... be reached from there without passing a link (one swapped in since the scan leads elsewhere) ...
    QString current = hostRoot;
    if (isLink(QFileInfo(current)))
        return false;
    for (const QString &part : relative) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        current = joinPath(current, part);
        if (isLink(QFileInfo(current)))
            return false;
    }
    // ... and still be a plain file, not a folder or anything else.
    if (!QFileInfo(current).isFile())
        return false;
    return QFile::remove(current);
}

void ObjDiskClean::dumpScanResult()
{
    QVector<DumpSection> sections;
    for (const TDiskScanInfo *info : rules())
        sections.append({QStringLiteral("=========") + info->desc_cn + QStringLiteral("============="), info->lstFiles});
    writeDump(QString::fromLatin1(kDumpFileName), 51, sections);
}
