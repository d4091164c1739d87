#pragma once
// The disk cleaner's worker: walks the folders of the disk rules for junk files, records them, and deletes
// exactly what the last scan recorded. One object per process, living in a thread of its own; pages start
// it through queued connections and read its counters directly.

#include "rules/tscaninfo.h"
#include "workers/scanworker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class CScanResultItem;
namespace platform {
class FolderWalk;
}

class ObjDiskClean final : public SingleScanWorker<ObjDiskClean> {
    Q_OBJECT
public:
    // Tests: the rules to run instead of the rule database's disk rules; null goes back to the database.
    // The list stays the caller's.
    static void setRuleListForTests(QList<TDiskScanInfo *> *rules) { TestRuleHook<TDiskScanInfo>::set(rules); }

    int getTrashFileCount() const { return static_cast<int>(static_cast<quint32>(m_nTrashFileCount.load())); }
    double getTrashTotalSizeMB() const { return m_dTotalSizeMB.load(); }

public slots:
    void scanAllErrors();
    void cleanAllErrors();
    // Also called directly from the GUI thread: only raises the flag the running loop polls.
    void StopWorking();

signals:
    void sig_DiscWork_Status(uint uStatus, int nStepNo);
    void sig_DiscScan_ProcessItem(qlonglong fileCount, QString fileDesc, QString currentFile);
    void sig_DiscClean_ProcessItem(CScanResultItem *rsltItem);

private:
    friend class SingleScanWorker<ObjDiskClean>;

    ObjDiskClean();
    ~ObjDiskClean() override = default;

    QList<TDiskScanInfo *> rules() const;
    // Sends sig_DiscWork_Status for a run's steps.
    std::function<void(WorkStatus, int)> reporter();
    void scanTrashFilesInPath(TDiskScanInfo *info);
    // The rule's folder in Qt form ("C:/Users/bob/AppData/Local/Temp"), or empty when it names no place
    // on the target: an unset variable, a path that is not drive-absolute, a drive that is not the target's.
    QString ruleFolder(const TDiskScanInfo *info) const;
    // Deletes one recorded path when it is still a regular file under the rule's folder (root), reached
    // through the walk of that folder. False leaves everything as it was.
    static bool removeRecordedFile(platform::FolderWalk *walk, const QString &root, const QString &path);
    void dumpScanResult();

    std::atomic<qint64> m_nTrashFileCount{0};
    std::atomic<double> m_dTotalSizeMB{0.0};

    // Each rule's folder as the last scan walked it: the clean deletes nothing outside it.
    QHash<const TDiskScanInfo *, QString> m_scannedFolders;
};
