#pragma once
// The system-file worker: tests every path of the edition's check list, records the missing ones, and on
// request downloads them one after the other from the file server and copies each into its place. One
// object per process, living in a thread of its own.

#include "workers/scanresultlist.h"
#include "workers/workerinstance.h"
#include "workers/workerthread.h"

#include <QObject>
#include <QStringList>

#include <atomic>

class CScanResultItem;
class FileListItem;

class ObjSystemScan final : public QObject {
    Q_OBJECT
public:
    static ObjSystemScan *instance();
    static void destroyInstance();

    // 1 scanning, 2 repairing, 0 idle.
    int getWorkState() const;
    int getLackFileCount() const { return m_results.size(); }
    CScanResultItem *getResultItem(int index) const { return m_results.at(index); }

    ObjSystemScan(const ObjSystemScan &) = delete;
    ObjSystemScan &operator=(const ObjSystemScan &) = delete;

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
    friend class WorkerInstance<ObjSystemScan>;

    ObjSystemScan();
    ~ObjSystemScan() override;

    void clearResults();
    void finishRepair();
    void startNextDownload();

    WorkerThread m_thread{QStringLiteral("ObjSystemScan")};
    QStringList m_checkList;
    ScanResultList m_results;
    std::atomic<int> m_nScanning{0};
    std::atomic<int> m_nRepairing{0};
    std::atomic<int> m_nStop{0};
    int m_nFixed = 0;
    int m_nRepairIndex = 0;
};
