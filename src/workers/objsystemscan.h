#pragma once
// The system-file worker: checks every path of the edition's check list (SystemFileCheck), records the
// missing and the damaged files as one category with their state, lists the files it could not check, and
// on request restores the recorded files one after the other: from the user's local sources first (install
// images, XP media, a healthy installation), then from the file servers in the user's order, a server that
// fails or lacks a file handing it on to the next. Every restored program file must be of the target's
// build. A missing file is put into its place, never over a file that is there; a damaged one is kept in
// the program's Damaged folder and replaced by the verified copy. The worker contract (threads, signals, ownership) is
// ScanWorker's; its end stops a running scan after the path being tested and takes the findings and
// download entries with it.

#include "restore/restoresource.h"
#include "workers/damagedfiles.h"
#include "workers/scanworker.h"
#include "workers/systemfilecheck.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>

class RestoreChain;
class SystemFileDownload;
class ManifestDownload;

class ObjSystemScan final : public ScanWorker {
    Q_OBJECT
public:
    ~ObjSystemScan() override;

    // 1 while scanning, else 2 while repairing, else 0. May be polled at any time.
    int getWorkState() const;
    // Paths of the check list the last scan could not check (another drive, a short name through a mount, a
    // file it could not read or that changed while it was read): not counted as findings, but never passed
    // over in silence.
    int uncheckedCount() const { return m_nUnchecked.load(); }
    // The files the last scan could not check, each with the reason (unreadable, changed while read, a
    // path the door cannot settle), in the check list's order; never findings, never repaired. Read once
    // the scan has ended; uncheckedCount() is their number.
    struct UncheckedFile {
        QString path;
        QString reason;
    };
    QVector<UncheckedFile> uncheckedFiles() const { return m_unchecked; }

    // A source of trusted copies of the target's files (an install image, a healthy installation): the
    // next scans compare each file with the copy of the same version and record a different one as
    // changed. None by default. Set while the worker is idle, from any thread.
    void setTrustedCopies(const TrustedCopyLookup &lookup);

    // The folder below which today's repair keeps the damaged files it replaces: "<data folder>/Damaged/
    // <yyyy-MM-dd>", a host path. Each is kept at its path below the drive ("Windows/System32/a.dll").
    static QString damagedFolder() { return DamagedFiles::folder(); }

    void startScan() override;
    void startRepair() override;

    // The download entry of the finding at a zero-based index (its state and the reason a download
    // failed), or null. Read it once a run has ended; valid until the next scan.
    const SystemFileDownload *downloadEntry(int index) const { return m_downloads.value(index); }

signals:
    // During a repair: how far the download of a finding's file has come, in percent.
    void downloadProgressed(ScanFinding *finding, int percent);

protected:
    void stopping() override;

private:
    friend std::unique_ptr<ObjSystemScan> startWorker<ObjSystemScan>();

    ObjSystemScan();

    void onDownloadProgress(SystemFileDownload *item, int percent);
    void onDownloadFinished(SystemFileDownload *item, bool success);

    // The check list of the edition, minus the user's exclusions (SysCheckList reads both).
    void loadCheckList();

    // Deletes every finding and its download entry.
    void clearResults();
    // The download entries and the list download live in the worker thread, and their downloaders hold
    // replies of that thread's access manager, which ends with the thread: they are deleted there, as the
    // thread finishes, before the manager. Set up by the first run.
    void releaseWithThread();
    void releaseThreadObjects();
    void releaseEntries();
    // Records a missing or damaged file as a finding, with its download entry.
    void recordSystemFile(const QString &path, const SystemFileVerdict &verdict);
    // The finding whose download entry is item, or null.
    ScanFinding *findingOf(const SystemFileDownload *item) const;

    // The user's sources and servers, read when a repair starts.
    void prepareSources();
    // The local sources, one finding after the other, before any server is asked.
    void restoreLocalNext();
    // One pass over the findings left for the server in use; what it cannot give goes on to the next one.
    void startServerPass();
    void endPass();
    // A finding the server in use did not restore: handed on to the next server, or failed with every
    // source's reason when none is left.
    void failOrHandOn(int index, const QString &reason);
    QString serverLabel() const;

    // The downloads of a repair, strictly one after the other, once the server's list of files is in.
    void beginDownloads();
    void onManifestReady(bool valid);
    // Without a valid list nothing is restored: every record fails with the reason.
    void refuseAll(const QString &reason);
    void downloadFirst();
    void downloadNext();
    // position: in the pass; the finding is m_pass[position].
    void startDownload(int position);
    void endRepair();
    // Gives one finding its outcome and tells the page.
    void report(ScanFinding *finding, bool restored, const QString &reason);

    // The downloaded bytes of item, checked against the file server's list; empty reason when they may
    // enter the system folder.
    QString checkDownload(SystemFileDownload *item, QByteArray *bytes) const;
    // Writes bytes as a new file at the system path, creating its folders, whole or not at all; fails when
    // anything is there.
    // Puts a verified copy in place (placeFile for a missing file, DamagedFiles::replace for a damaged one) and
    // names the source on the finding.
    bool putInPlace(ScanFinding *finding, const QByteArray &bytes, const QString &source, QString *reason);
    static bool placeFile(const QString &path, const QByteArray &bytes, QString *reason);
    // Names the part file of a restore while it exists (in the program's SysScan folder), so what a crash
    // or a kill left is removed when the next run starts.
    static QString restoreJournal();
    // The host folder the local sources write each file to before it is checked (SysScan\restore).
    static QString restoreWorkFolder();

    QStringList m_checkList;                 // worker thread only; loaded by the first scan
    QVector<UncheckedFile> m_unchecked;      // written by the worker thread during a scan
    mutable QMutex m_trustedMutex;
    TrustedCopyLookup m_trusted; // guarded by m_trustedMutex
    // The download entry of each finding, in the findings' order. Worker thread only.
    QVector<SystemFileDownload *> m_downloads;
    // Which run the base's busy flag stands for, for getWorkState.
    std::atomic<int> m_nScanning{0};
    std::atomic<int> m_nUnchecked{0};
    std::atomic<int> m_nRepairing{0};
    bool m_bReleaseConnected = false;        // worker thread only
    int m_nFixedCount = 0;                   // worker thread only
    int m_nRepairIndex = 0;                  // worker thread only
    bool m_bVerify = true;                   // worker thread only; fixed for a repair when it starts
    ManifestDownload *m_manifestDownload = nullptr;   // worker thread; made by the first repair

    // The running repair's sources; worker thread only.
    RestoreTarget m_restoreTarget;
    std::unique_ptr<RestoreChain> m_restoreChain;
    QStringList m_servers;                   // base URLs, in order
    int m_serverIndex = 0;
    QVector<int> m_pass;                     // finding indices of the running pass
    int m_passPosition = 0;
    bool m_stepsInPass = true;               // the pass reports its steps (the first one over every finding)
    QVector<int> m_handedOn;                 // findings left for the next server
    QHash<int, QStringList> m_sourceReasons; // why earlier sources did not restore a finding
};
