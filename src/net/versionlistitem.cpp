/*
 * Orders and names the variants of a fetched file: versions are compared number by number, a list
 * is kept newest first, and each variant gets a folder name from its version or size.
 */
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
        // Trace "6.1.1" against "6.1": 6 equals 6, then 1 equals 1, then only a has a dot left, so
        // it is newer; "6.1" against "6.1.0" ends at the dotless a and is not newer.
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
        // A version-less item goes before the first item of equal or smaller size; a versioned
        // item only before an item whose version it beats, so it lands after equal versions.
        const bool before = item->strVersion.isEmpty() ? item->fSize >= existing->fSize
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
    // Six significant digits: a size of 1234 gives "s_1234", and 1234567 gives "s_1.23457e+06".
    if (strVersion.isEmpty())
        return QStringLiteral("s_") + QString::number(double(fSize), 'g', 6);
    return QStringLiteral("v_") + strVersion;
}

void VersionListItem::open()
{
    Tool::openFolderAndSelect(strPath);
}
