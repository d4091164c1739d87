#pragma once
// The system-file worker: tests every path of the edition's check list, records the missing ones, and on
// request downloads them one after the other from the file server and copies each into its place. One
// object per process, living in a thread of its own.

#include "workers/scanworker.h"

#include <QObject>
#include <QStringList>

#include <atomic>

class CScanResultItem;
class FileListItem;

class ObjSystemScan final : public SingleScanWorker<ObjSystemScan> {
    Q_OBJECT
public:
    // 1 scanning, 2 repairing, 0 idle.
    int getWorkState() const;
    int getLackFileCount() const { return results().size(); }

public slots:
    void OnStartScanDLLs();
    void OnStartRepairDLLs();
    void OnStopSysWorking();
    void OnDownload_Progress(FileListItem *pItem, int nPercentage);
    void OnDownload_Finished(FileListItem *pItem, bool bSuccess);

signals:
    void sig_SysWork_Status(uint uStatus, int nStepNo);
    void sig_SysScan_CurScanFile(QString sfile, int nNo);
    void sig_SysScan_FindLackFile(FileListItem *pFileItem);
    void sig_SysRepair_CurrDownFile(FileListItem *pFileItem, int nPercent);
    void sig_SysRepair_RepairSuccess(CScanResultItem *theItem);

private:
    friend class SingleScanWorker<ObjSystemScan>;

    ObjSystemScan();
    ~ObjSystemScan() override;

    void clearResults();
    void finishRepair();
    void startNextDownload();

    QStringList m_checkList;
    std::atomic<int> m_nScanning{0};
    std::atomic<int> m_nRepairing{0};
    int m_nFixed = 0;
    int m_nRepairIndex = 0;
};
