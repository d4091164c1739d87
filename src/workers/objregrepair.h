#pragma once
// The registry cleaner's worker: runs the registry rules over their keys, records the entries whose file,
// folder or content is gone, and deletes exactly what the last scan recorded, after writing a .reg copy
// of it. One object per process, living in a thread of its own; pages start it through queued
// connections and read its counters directly.

#include "rules/tscaninfo.h"
#include "workers/scanworker.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <atomic>

class CScanResultItem;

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
    void sig_RegClean_ProcItem(CScanResultItem *rlstItem);

private:
    friend class SingleScanWorker<ObjRegRepair>;

    enum class Existence { Present, Missing, Unsettled };

    ObjRegRepair();
    ~ObjRegRepair() override;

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
    bool qualifiesAsPath(const QString &path) const;
    void recordError(TRegScanInfo *info, const QString &name);

    void dumpScanResult();

    std::atomic<qint64> m_nErrorCount{0};

    // Written by the clean on the worker thread while the page may read it.
    mutable QMutex m_backupMutex;
    QString m_strLastBackup;
    QString m_strLastError;
    std::atomic<qint64> m_nExistNanos{0};

    const QRegularExpression m_rxPath;
    const QRegularExpression m_rxExecutable;
};
