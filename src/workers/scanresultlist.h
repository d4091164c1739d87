#pragma once
// The records of a scan worker's last scan. The worker appends on its own thread while the page reads
// records from the GUI thread, so every access takes the list's lock. The list owns the records: they stay
// valid until the next clear (the next scan) or the list's end.

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

class ScanFinding;

class ScanResultList final {
public:
    // Registers ScanFinding* as a meta type: workers hand findings over in queued connections.
    ScanResultList();
    ~ScanResultList();

    // Takes ownership of item and returns its zero-based index.
    int append(ScanFinding *item);
    // The record at a zero-based index, or null outside the list.
    ScanFinding *at(int index) const;
    int size() const;
    // The first finding appended with this name, or null.
    ScanFinding *findFirst(const QString &key) const;
    // Deletes every record.
    void clear();

    ScanResultList(const ScanResultList &) = delete;
    ScanResultList &operator=(const ScanResultList &) = delete;

private:
    mutable QMutex m_mutex;
    QList<ScanFinding *> m_items;
    // The first record of each key, so a clean finds a record without a pass over the whole list.
    QHash<QString, ScanFinding *> m_firstByKey;
};
