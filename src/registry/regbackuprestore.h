#pragma once
// The undo log of a registry backup's restore. RegBackup::restore() (declared in regbackup.h, defined with
// its passes over the file in regbackuprestore.cpp) owns one per call and uses it on its own thread, under
// the registry write lock.

#include "platform/platform.h"
#include "platform/registrydata.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>

// What a restore changed, in order, so that on a registry that writes through (the running Windows) a
// failure half-way can be taken back: the keys it created (the topmost of each new branch) and each value
// it overwrote or added, as it was before.
class RestoreUndo {
public:
    // Before the key is created: notes the topmost part of it that does not exist yet, never above
    // floorDepth levels (the rule key the restore is allowed to write under) nor a key at the root.
    void beforeKey(platform::Registry &registry, platform::RegRoot root, const QString &subKey, int floorDepth)
    {
        m_pendingKey = false;
        m_keyData = platform::RegKeyData();
        m_keyRead = registry.readKey(root, subKey, &m_keyData);
        m_written.clear();
        m_inCreated = isCreated(root, subKey);
        if (m_keyRead || m_inCreated || listedByParent(registry, root, subKey))
            return;
        // A key that cannot be read but is listed by its parent exists: it is never taken for one this
        // restore created, so no undo deletes what was there.
        const QStringList parts = subKey.split(QLatin1Char('\\'));
        QString topmost = subKey;
        platform::RegKeyData unused;
        for (int n = parts.size() - 1; n >= std::max(floorDepth, 2); --n) {
            const QString parent = QStringList(parts.mid(0, n)).join(QLatin1Char('\\'));
            if (registry.readKey(root, parent, &unused) || listedByParent(registry, root, parent))
                break;
            topmost = parent;
        }
        m_pending = Step();
        m_pending.root = root;
        m_pending.subKey = topmost;
        m_pending.createdKey = true;
        m_pendingKey = true;
    }

    // The key was created: what beforeKey() noted becomes a change to take back.
    void keyWritten()
    {
        if (!m_pendingKey)
            return;
        m_steps.append(m_pending);
        m_pendingKey = false;
        m_inCreated = true;
    }

    // Before a value of the current key is written: notes it as it is now, once per name.
    void beforeValue(platform::RegRoot root, const QString &subKey, const QString &name)
    {
        m_pendingValue = false;
        if (m_inCreated || m_written.contains(name.toLower()))
            return;
        m_written.insert(name.toLower());
        m_pendingValue = true;
        Step &step = m_pending;
        step = Step();
        step.root = root;
        step.subKey = subKey;
        step.name = name;
        // Windows matches value names ignoring case: the one overwritten goes back under its own name.
        if (const platform::RegValue *value = platform::findValue(m_keyData, name, Qt::CaseInsensitive)) {
            step.name = value->name;
            step.valueExisted = true;
            step.type = value->type;
            step.data = value->data;
        }
    }

    // The value was written: what beforeValue() noted becomes a change to take back.
    void valueWritten()
    {
        if (!m_pendingValue)
            return;
        m_steps.append(m_pending);
        m_pendingValue = false;
    }

    // Takes everything back, last change first. Empty when that worked, else what stays changed.
    QString undo(platform::Registry &registry) const
    {
        QStringList left;
        for (auto step = m_steps.crbegin(); step != m_steps.crend(); ++step) {
            bool undone = false;
            if (step->createdKey)
                undone = registry.deleteKey(step->root, step->subKey);
            else if (step->valueExisted)
                undone = registry.setValue(step->root, step->subKey, step->name, step->type, step->data);
            else
                undone = registry.deleteValue(step->root, step->subKey, step->name);
            if (!undone)
                left << (step->createdKey ? step->subKey : step->subKey + QLatin1String(" \"") + step->name
                                                                + QLatin1Char('"'));
        }
        QString commitWhy;
        if (left.isEmpty() && !registry.commit(&commitWhy))
            return commitWhy.isEmpty() ? QStringLiteral("the registry could not be written") : commitWhy;
        return left.isEmpty() ? QString() : left.join(QLatin1String(", "));
    }

private:
    struct Step {
        platform::RegRoot root = platform::RegRoot::LocalMachine;
        QString subKey;
        bool createdKey = false;
        QString name;
        bool valueExisted = false;
        quint32 type = 0;
        QByteArray data;
    };

    static bool listedByParent(platform::Registry &registry, platform::RegRoot root, const QString &subKey)
    {
        const int slash = subKey.lastIndexOf(QLatin1Char('\\'));
        platform::RegKeyData parent;
        if (slash <= 0 || !registry.readKey(root, subKey.left(slash), &parent))
            return false;
        const QString name = subKey.mid(slash + 1);
        return std::any_of(parent.subkeys.cbegin(), parent.subkeys.cend(),
                           [&name](const QString &child) { return child.compare(name, Qt::CaseInsensitive) == 0; });
    }

    bool isCreated(platform::RegRoot root, const QString &subKey) const
    {
        for (const Step &step : m_steps) {
            if (step.createdKey && step.root == root
                && (subKey.compare(step.subKey, Qt::CaseInsensitive) == 0
                    || subKey.startsWith(step.subKey + QLatin1Char('\\'), Qt::CaseInsensitive)))
                return true;
        }
        return false;
    }

    QVector<Step> m_steps;
    // The change about to be made, kept once it went through.
    Step m_pending;
    bool m_pendingKey = false;
    bool m_pendingValue = false;
    // The key being written, as it was before: read once per key line.
    platform::RegKeyData m_keyData;
    bool m_keyRead = false;
    bool m_inCreated = false;
    QSet<QString> m_written;
};
