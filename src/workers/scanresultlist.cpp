/*
 * Owns pointers to findings behind one mutex: clear() and the destructor delete each of them.
 * findFirst() builds a name-to-first-finding index on first use, and append() keeps it current
 * from then on until clear() drops it.
 */
#include "workers/scanresultlist.h"

#include "workers/scanfinding.h"

#include <QMetaType>
#include <QMutexLocker>

ScanResultList::ScanResultList()
{
    qRegisterMetaType<ScanFinding *>("ScanFinding*");
}

ScanResultList::~ScanResultList()
{
    clear();
}

int ScanResultList::append(ScanFinding *item)
{
    QMutexLocker lock(&m_mutex);
    m_items.append(item);
    if (m_indexed) {
        const QString name = item->name();
        // Only the first finding of a name is indexed; a later duplicate stays in the list, but
        // findFirst() never returns it.
        if (!m_firstByKey.contains(name))
            m_firstByKey.insert(name, item);
    }
    return m_items.size() - 1;
}

ScanFinding *ScanResultList::at(int index) const
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.at(index);
}

int ScanResultList::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_items.size();
}

ScanFinding *ScanResultList::findFirst(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    if (!m_indexed) {
        // Set under the lock, so append() called after this point keeps the index current instead
        // of another rebuild.
        m_indexed = true;
        m_firstByKey.reserve(m_items.size());
        for (ScanFinding *item : m_items) {
            const QString name = item->name();
            if (!m_firstByKey.contains(name))
                m_firstByKey.insert(name, item);
        }
    }
    // An unknown key gives nullptr.
    return m_firstByKey.value(key);
}

void ScanResultList::clear()
{
    QMutexLocker lock(&m_mutex);
    m_firstByKey.clear();
    m_indexed = false;
    qDeleteAll(m_items);
    m_items.clear();
}
