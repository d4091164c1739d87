#pragma once
// The registry cleaner's worker: runs the registry rules over their keys, records the entries whose file,
// folder or content is gone, and deletes exactly what the last scan recorded, after writing a .reg copy
// of it. The worker contract (threads, signals, ownership) is ScanWorker's. Outcomes hold once the
// clean's single write at the end goes through: when that write fails, every finding sent as fixed is sent
// again as failed before the finished status, and lastCleanError() says why.

#include "rules/tscaninfo.h"
#include "workers/scanworker.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QVector>

#include <atomic>

class RegBackup;

class ObjRegRepair final : public ScanWorker {
    Q_OBJECT
public:
    // Tests: the rules to run instead of the rule database's registry rules; null goes back to the
    // database. The list stays the caller's.
    static void setRuleListForTests(QList<TRegScanInfo *> *rules) { TestRuleHook<TRegScanInfo>::set(rules); }

    ~ObjRegRepair() override;

    // The .reg file the last clean wrote before deleting; empty when it deleted nothing or could not write it.
    QString lastBackupPath() const;
    // Why the last clean's deletions could not be written ("cannot write NTUSER.DAT: No space left on
    // device"); empty when they were, or nothing was deleted.
    QString lastCleanError() const;
    // Why the last clean left this record's entry in place (outcome 2); empty otherwise.
    QString cleanFailureReason(const ScanFinding *finding) const;
    // What registry check 1-8 looks for, as the result list names it; empty for any other number.
    static QString checkName(int check);
    // The keys of the last scan that could not be read whole, each as "HKEY_...\\Path: why": their entries
    // were not all checked, so the scan never calls them clean. Any thread.
    QStringList unreadKeys() const;
    // Benchmarks: time the last scan spent in file and folder existence tests, in nanoseconds.
    qint64 existenceTestNanos() const { return m_nExistNanos.load(); }

    void startScan() override;
    void startRepair() override;

private:
    friend std::unique_ptr<ObjRegRepair> startWorker<ObjRegRepair>();

    enum class Existence { Present, Missing, Unsettled };

    ObjRegRepair();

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
    bool testPathEntry(TRegScanInfo *info, const QString &name, const QString &path, bool folder, const QString &data);
    Existence existence(const QString &path, bool folder);
    Existence stateOf(const QString &path, bool folder) const;
    // commandLineToPath with the existence test of the target, so an unquoted command line is cut where
    // Windows itself would cut it.
    QString commandPath(const QString &text);
    // The SysWOW64 twin of a path in the system folder ("C:\Windows\system32\x.exe" written by a
    // 32-bit program is C:\Windows\SysWOW64\x.exe on 64-bit Windows); empty for any other path.
    QString wow64Twin(const QString &path) const;
    bool qualifiesAsPath(const QString &path) const;
    // Records a finding of info's rule, unless the user keeps it (the ignore list); missingPath is the file or
    // folder it names that is gone, if any, and data the entry's data as text.
    void recordError(TRegScanInfo *info, const QString &name, const QString &missingPath = QString(),
                     const QString &data = QString());

    // Notes a key read that is not whole (why is its reason; empty: whole). True when it was not.
    bool noteUnread(const QString &keyPath, const QString &why);

    void dumpScanResult();

    // The clean of one finding as planned before anything is deleted: refused (with the reason) when the
    // backup cannot hold it.
    struct PlannedDeletion {
        ScanFinding *finding;
        QString name;
        QString refused;
    };
    QVector<PlannedDeletion> planRule(const TRegScanInfo *info, RegBackup *backup);
    void setFailureReason(const ScanFinding *finding, const QString &reason);

    // Each rule's findings, so the clean settles each finding of each rule, even where two keys hold the
    // same name. Worker thread only.
    QHash<const TRegScanInfo *, QVector<ScanFinding *>> m_findingsByRule;
    // The root ("HKLM") and key path of the rule being scanned, shared by each of its findings (a key of a
    // hundred thousand stale values would otherwise hold its path as often). Worker thread only.
    QString m_ruleRoot;
    QString m_ruleKey;

    // Written by the clean on the worker thread while the page may read it.
    mutable QMutex m_backupMutex;
    QString m_strLastBackup;
    QString m_strLastError;
    QHash<const ScanFinding *, QString> m_failureReasons;
    QStringList m_unreadKeys;
    std::atomic<qint64> m_nExistNanos{0};
    // "c:\windows\system32\" and "C:\Windows\SysWOW64\" of a 64-bit target, set when a scan starts;
    // empty on 32-bit.
    QString m_strSystem32;
    QString m_strSysWow64;

    const QRegularExpression m_rxPath;
    const QRegularExpression m_rxExecutable;
};
