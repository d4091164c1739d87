#include "net/versionlistitem.h"

#include "core/tool.h"

VersionListItem::VersionListItem(QObject *parent)
    : QObject(parent)
{
}

bool VersionListItem::isNewerVersion(const QString &a, const QString &b)
{
    QString restA = a;
    QString restB = b;
    for (;;) {
        const int dotA = restA.indexOf(QLatin1Char('.'));
        const int dotB = restB.indexOf(QLatin1Char('.'));
        const int numberA = (dotA < 0 ? restA : restA.left(dotA)).toInt();
        const int numberB = (dotB < 0 ? restB : restB.left(dotB)).toInt();
        if (numberB < numberA)
            return true;
        if (numberA < numberB)
            return false;
        if (dotA >= 0 && dotB < 0)
            return true;
        if (dotA < 0)
            return false;
        restA = restA.mid(dotA + 1);
        restB = restB.mid(dotB + 1);
    }
}

void VersionListItem::insertSorted(QVector<VersionListItem *> &list, VersionListItem *item)
{
    for (int i = 0; i < list.size(); ++i) {
        const VersionListItem *existing = list.at(i);
        // An item without a version is weighed by size against other items without one only: weighed
        // against a versioned one it could land before or after it depending on the archive's order, and a
        // restart, which finds the copies in another order, would list them differently.
        const bool before = item->strVersion.isEmpty()
                                ? existing->strVersion.isEmpty() && item->fSize >= existing->fSize
                                : isNewerVersion(item->strVersion, existing->strVersion);
        if (before) {
            list.insert(i, item);
            return;
        }
    }
    list.append(item);
}

QString VersionListItem::variantFolder() const
{
    if (strVersion.isEmpty())
        return QStringLiteral("s_") + QString::number(double(fSize), 'g', 6);
    return QStringLiteral("v_") + strVersion;
}

void VersionListItem::open()
{
    Tool::openFolderAndSelect(strPath);
}
