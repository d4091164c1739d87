#pragma once
// The two rule records of the rule database: one row each, plus what the last scan found under that rule.
// Fields 1-8 (disk) and 1-7 (registry) are filled from the row and never change afterwards; the result fields
// belong to the disk and registry workers.

#include <QString>
#include <QStringList>

struct TDiskScanInfo {
    qint32 platform_id = 0;
    QString platform_name;
    qint32 platform_cpu = 0;     // 0 32-bit Windows, 1 64-bit Windows
    QString desc_cn;             // heading in the disk dump file
    QString desc_en;             // sent to the page with each file found
    QString trash_path;          // folder to scan; at most one %VARIABLE%
    QString ext_name;            // ";"-separated name filters
    qint32 clean_all_flag = 0;   // non-zero: every file under the folder
    double dTotalSizeMB = 0.0;   // size of the files found by the last scan, bytes / 1024 / 1024
    qint32 nFileCount = 0;       // files found by the last scan (ObjDiskClean::foundFiles() names them)
};

struct TRegScanInfo {
    qint32 platform_id = 0;
    QString platform_name;
    qint32 platform_cpu = 0;     // 0 32-bit Windows, 1 64-bit Windows
    qint32 err_type = 0;         // the check to run, 1-8; other values are loaded but skipped by the scan
    QString desc_cn;             // heading in the registry dump file
    QString desc_en;             // sent to the page with each entry examined
    QString reg_path;            // root name (long or short form), a backslash, the subkey path
    QStringList lstErrors;       // value or subkey names the last scan found invalid, in the order found
};
