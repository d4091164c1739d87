#pragma once
// The rule set of the disk and registry scans, read once from "dedazada.db" for the running Windows version
// and processor width. One object per process; each per-version subclass only says which rows it wants.

#include "rules/tscaninfo.h"

#include <QList>
#include <QString>

#include <functional>

class CDiskScanConfig {
public:
    // The rule set of this run, built and loaded on the first call (registry rules first, then disk rules),
    // whichever thread asks first; the others wait for it. Never null, even when the database cannot be
    // read: the lists are then empty.
    static CDiskScanConfig *instance();
    // Deletes the rule set; the next instance() builds and loads a new one.
    static void releaseInstance();

    virtual ~CDiskScanConfig();

    // The query of this variant: the disk table when bDisk is true, else the registry table.
    virtual QString getQuerySql(bool bDisk) = 0;

    // Run the query and append one record per row. False when the database cannot be opened or the query
    // fails; the list then keeps what it had.
    bool loadDiskScanConfigFromDb(const QString &strSql);
    bool loadRegScanConfigFromDb(const QString &strSql);

    QList<TDiskScanInfo *> *diskScanInfoList() { return &m_lstDiskScanInfo; }
    QList<TRegScanInfo *> *regScanInfoList() { return &m_lstRegScanInfo; }

    // The variant a version code selects (510 -> CWinXpX86DiskScanConfig; unknown codes fall back to it),
    // built but not loaded, with the log line that names it.
    static CDiskScanConfig *createForVersionCode(int nVersionCode);

    // Tests: the version code instance() uses instead of the running Windows'; an empty function restores it.
    static void setVersionCodeForTests(std::function<int()> source);

    CDiskScanConfig(const CDiskScanConfig &) = delete;
    CDiskScanConfig &operator=(const CDiskScanConfig &) = delete;

protected:
    CDiskScanConfig();
    // The two query texts every variant uses, filtered on its platform_id / platform_cpu pair.
    static QString querySql(bool bDisk, int nPlatformId, int nPlatformCpu);

private:
    // The database file; each load opens its own connection in the calling thread and closes it again, so
    // no connection is ever shared between threads.
    QString m_strDbPath;
    QList<TDiskScanInfo *> m_lstDiskScanInfo;
    QList<TRegScanInfo *> m_lstRegScanInfo;
};
