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
    // The first finding appended with this name, or null. The first lookup indexes the list; a scan that
    // is never searched holds no index.
    ScanFinding *findFirst(const QString &key) const;
    // Deletes every record.
    void clear();

    ScanResultList(const ScanResultList &) = delete;
    ScanResultList &operator=(const ScanResultList &) = delete;

private:
    mutable QMutex m_mutex;
    QList<ScanFinding *> m_items;
    // The first record of each key, so a lookup needs no pass over the whole list; built on the first
    // lookup (a million junk files would hold a million entries no one asks for) and kept up from then on.
    mutable QHash<QString, ScanFinding *> m_firstByKey;
    mutable bool m_indexed = false;
};
