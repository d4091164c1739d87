#pragma once
// The system-file worker: tests every path of the edition's check list, records the missing files, and on
// request fetches them one after the other from the file server and puts each into its place in the
// Windows folder, never over a file that is there. One object per process, living in a thread of its own;
// pages start it through queued connections and read its results through the getters.

#include "workers/scanworker.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class CScanResultItem;
class SystemFileDownload;
class ManifestDownload;

// instance() and destroyInstance() come from the base: the worker is built on first use, and its end (when
// the PC scan page goes) stops a running scan after the path being tested and takes the records and
// download entries with it.
class ObjSystemScan final : public SingleScanWorker<ObjSystemScan> {
    Q_OBJECT
public:
    // 1 while scanning, else 2 while repairing, else 0. May be polled at any time.
    int getWorkState() const;
    // Records of the last scan; meant for the pages after the status that ends a scan.
    int getLackFileCount() const { return results().size(); }

public slots:
    void OnStartScanDLLs();
    void OnStartRepairDLLs();
    // Also called directly from the GUI thread: only raises the flag the running loop polls.
    void OnStopSysWorking();
    void OnDownload_Progress(SystemFileDownload *pItem, int nPercentage);
    void OnDownload_Finished(SystemFileDownload *pItem, bool bSuccess);

signals:
    void sig_SysWork_Status(uint uStatus, int nStepNo);
    void sig_SysScan_CurScanFile(QString sfile, int nNo);
    void sig_SysScan_FindLackFile(SystemFileDownload *pFileItem);
    void sig_SysRepair_CurrDownFile(SystemFileDownload *pFileItem, int nPercent);
    void sig_SysRepair_RepairSuccess(CScanResultItem *theItem);

private:
    friend class SingleScanWorker<ObjSystemScan>;

    ObjSystemScan();
    ~ObjSystemScan() override;

    // The check list of the edition, minus the user's exclusions (SysCheckList reads both).
    void LoadSysCheckDatFiles();

    // Deletes every record and its download entry.
    void clearResults();
    // The download entries and the list download live in the worker thread, and their downloaders hold
    // replies of that thread's access manager, which ends with the thread: they are deleted there, as the
    // thread finishes, before the manager. Set up by the first run.
    void releaseWithThread();
    void releaseThreadObjects();
    void releaseEntries();
    void recordMissingFile(const QString &path);
    // The record whose download entry is item, or null.
    CScanResultItem *recordOf(const SystemFileDownload *item) const;

    // The downloads of a repair, strictly one after the other, once the server's list of files is in.
    void beginDownloads();
    void onManifestReady(bool valid);
    // Without a valid list nothing is restored: every record fails with the reason.
    void refuseAll(const QString &reason);
    void downloadFirst();
    void downloadNext();
    void startDownload(int index);
    void endRepair();
    // Gives one record its outcome and tells the page.
    void report(CScanResultItem *record, bool restored);

    // The downloaded bytes of item, checked against the file server's list; empty reason when they may
    // enter the system folder.
    QString checkDownload(SystemFileDownload *item, QByteArray *bytes) const;
    // Writes bytes as a new file at the system path, creating its folders; fails when anything is there.
    static bool placeFile(const QString &path, const QByteArray &bytes, QString *reason);

    QStringList m_checkList;                 // worker thread only; loaded by the first scan
    // Which run the base's busy flag stands for, for getWorkState.
    std::atomic<int> m_nScanning{0};
    std::atomic<int> m_nRepairing{0};
    bool m_bReleaseConnected = false;        // worker thread only
    int m_nFixedCount = 0;                   // worker thread only
    int m_nRepairIndex = 0;                  // worker thread only
    bool m_bVerify = true;                   // worker thread only; fixed for a repair when it starts
    ManifestDownload *m_manifestDownload = nullptr;   // worker thread; made by the first repair
};
