#pragma once
// One finding of a scan worker (system file, registry entry or junk file) as the PC scan page shows it.
// A plain record: the worker that creates it owns it until its next scan; pages only keep pointers.

#include <QString>

class SystemFileDownload;
class QListWidgetItem;

class CScanResultItem final {
public:
    CScanResultItem();
    // Releases the two strings only: the download entry belongs to the system-file worker and the list row
    // to the result popup.
    ~CScanResultItem();

    CScanResultItem(const CScanResultItem &) = delete;
    CScanResultItem &operator=(const CScanResultItem &) = delete;

    qint32 nType;                // 0 system file, 1 registry entry, 2 junk file on disk
    qint32 nStatus;              // 0 not repaired yet, 1 repaired, 2 repair failed
    QString strName;             // full path (disk, system) or value / subkey name (registry)
    SystemFileDownload *pSysItem; // download entry of a missing system file; null for the other categories
    QString strKey;              // lookup key in the worker's list: strName for disk and registry, empty for system
    QListWidgetItem *pListItem;  // the result popup's row of this item; null until the popup adds it
};
