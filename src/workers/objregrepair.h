#pragma once
// The registry cleaner's worker: runs the registry rules over their keys, records the entries whose file,
// folder or content is gone, and deletes exactly what the last scan recorded, after writing a .reg copy
// of it. One object per process, living in a thread of its own; pages start it through queued
// connections and read its counters directly.

#include "rules/tscaninfo.h"
#include "workers/scanworker.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <atomic>

class CScanResultItem;
class RegBackup;

class ObjRegRepair final : public SingleScanWorker<ObjRegRepair> {
    Q_OBJECT
public:
    // Tests: the rules to run instead of the rule database's registry rules; null goes back to the
    // database. The list stays the caller's.
    static void setRuleListForTests(QList<TRegScanInfo *> *rules) { TestRuleHook<TRegScanInfo>::set(rules); }

    int getErrorCount() const { return static_cast<int>(static_cast<quint32>(m_nErrorCount.load())); }
    // The .reg file the last clean wrote before deleting; empty when it deleted nothing or could not write it.
    QString lastBackupPath() const;
    // Why the last clean's deletions could not be written ("cannot write NTUSER.DAT: No space left on
    // device"); empty when they were, or nothing was deleted.
    QString lastCleanError() const;
    // Why the last clean left this record's entry in place (outcome 2); empty otherwise.
    QString cleanFailureReason(const CScanResultItem *item) const;
    // Benchmarks: time the last scan spent in file and folder existence tests, in nanoseconds.
    qint64 existenceTestNanos() const { return m_nExistNanos.load(); }

public slots:
    void ReStartRegScanWork();
    void ContinueRegCleanWork();
    // Also called directly from the GUI thread: only raises the flag the running scan polls.
    void StopWorking();

signals:
    void sig_RegWork_Status(uint uStatus, int nStepNo);
    void sig_RegScan_FindError(QString errKey);
    void sig_RegScan_ProcItem(QString blockDesc, QString itemDesc);
    // One record per finding, right after its rule's step status, with the outcome its deletion has once
    // the clean's single write at the end goes through. When that write fails, every record handed over
    // as deleted is handed over again with outcome 2 before the end status, and lastCleanError() says why.
    void sig_RegClean_ProcItem(CScanResultItem *rlstItem);

private:
    friend class SingleScanWorker<ObjRegRepair>;

    enum class Existence { Present, Missing, Unsettled };

    ObjRegRepair();
    ~ObjRegRepair() override = default;

    QList<TRegScanInfo *> rules() const;

    void scanRegInPath(TRegScanInfo *info);
    void scanRegByDllErrors(TRegScanInfo *info);
    void scanRegByPathNames(TRegScanInfo *info);
    void scanRegByCommandData(TRegScanInfo *info);
    void scanRegByEmptySubKeys(TRegScanInfo *info);
    void scanRegByFolderAndName(TRegScanInfo *info);
    void scanRegByFolderNames(TRegScanInfo *info);
    void scanRegByExecutableSubKeys(TRegScanInfo *info);
    void scanRegByResidualInstall(TRegScanInfo *info);

    // The test shared by the path checks: a path that qualifies is looked up, a missing one is recorded
    // under name, and the check paces. False when the check has to end.
    bool testPathEntry(TRegScanInfo *info, const QString &name, const QString &path, bool folder);
    Existence existence(const QString &path, bool folder);
    Existence stateOf(const QString &path, bool folder) const;
    // commandLineToPath with the existence test of the target, so an unquoted command line is cut where
    // Windows itself would cut it.
    QString commandPath(const QString &text);
    // The SysWOW64 twin of a path in the system folder ("C:\Windows\system32\x.exe" written by a
    // 32-bit program is C:\Windows\SysWOW64\x.exe on 64-bit Windows); empty for any other path.
    QString wow64Twin(const QString &path) const;
    bool qualifiesAsPath(const QString &path) const;
    void recordError(TRegScanInfo *info, const QString &name);

    void dumpScanResult();

    // The clean of one finding as planned before anything is deleted: refused (with the reason) when the
    // backup cannot hold it.
    struct PlannedDeletion {
        QString name;
        QString refused;
    };
    QVector<PlannedDeletion> planRule(const TRegScanInfo *info, RegBackup *backup);
    void setFailureReason(const CScanResultItem *item, const QString &reason);

    std::atomic<qint64> m_nErrorCount{0};

    // Written by the clean on the worker thread while the page may read it.
    mutable QMutex m_backupMutex;
    QString m_strLastBackup;
    QString m_strLastError;
    QHash<const CScanResultItem *, QString> m_failureReasons;
    std::atomic<qint64> m_nExistNanos{0};
    // "c:\windows\system32\" and "C:\Windows\SysWOW64\" of a 64-bit target, set when a scan starts;
    // empty on 32-bit.
    QString m_strSystem32;
    QString m_strSysWow64;

    const QRegularExpression m_rxPath;
    const QRegularExpression m_rxExecutable;
};
