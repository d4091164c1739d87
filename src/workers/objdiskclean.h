#pragma once
// The disk cleaner's worker: walks the folders of the disk rules for junk files, records them, and deletes
// exactly what the last scan recorded. The worker contract (threads, signals, ownership) is ScanWorker's.
// Findings are named in Windows' form ("C:\\Users\\bob\\AppData\\Local\\Temp\\a.tmp").

#include "rules/tscaninfo.h"
#include "workers/scanworker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>

namespace platform {
class FolderWalk;
}

class ObjDiskClean final : public ScanWorker {
    Q_OBJECT
public:
    // Tests: the rules to run instead of the rule database's disk rules; null goes back to the database.
    // The list stays the caller's.
    static void setRuleListForTests(QList<TDiskScanInfo *> *rules) { TestRuleHook<TDiskScanInfo>::set(rules); }

    ~ObjDiskClean() override;

    // The size of the junk the last scan found, in MB.
    double junkSizeMB() const { return m_dTotalSizeMB.load(); }

    void startScan() override;
    void startRepair() override;

private:
    friend std::unique_ptr<ObjDiskClean> startWorker<ObjDiskClean>();

    ObjDiskClean();

    QList<TDiskScanInfo *> rules() const;
    void scanTrashFilesInPath(TDiskScanInfo *info);
    // The rule's folder in Qt form ("C:/Users/bob/AppData/Local/Temp"), or empty when it names no place
    // on the target: an unset variable, a path that is not drive-absolute, a drive that is not the target's.
    QString ruleFolder(const TDiskScanInfo *info) const;
    // Deletes one recorded path when it is still a regular file under the rule's folder (root), reached
    // through the walk of that folder. False leaves everything as it was.
    static bool removeRecordedFile(platform::FolderWalk *walk, const QString &root, const QString &path);
    void dumpScanResult();

    std::atomic<double> m_dTotalSizeMB{0.0};

    // Each rule's folder as the last scan walked it: the clean deletes nothing outside it.
    QHash<const TDiskScanInfo *, QString> m_scannedFolders;
    // Each rule's findings with the path the scan walked to (Qt form), so the clean settles each finding of
    // each rule, even where two rules found the same path. Worker thread only.
    QHash<const TDiskScanInfo *, QVector<QPair<ScanFinding *, QString>>> m_findingsByRule;
};
