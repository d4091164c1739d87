#include "filerepair/filevariant.h"

QString FileVariant::folderName() const
{
    if (version.isEmpty())
        return QStringLiteral("s_") + QString::number(double(sizeKB), 'g', 6);
    return QStringLiteral("v_") + version;
}

bool FileVariant::isNewerVersion(const QString &a, const QString &b)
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

void FileVariant::insertSorted(QVector<FileVariant> &list, const FileVariant &variant)
{
    for (int i = 0; i < list.size(); ++i) {
        const FileVariant &existing = list.at(i);
        // A variant without a version is weighed by size against other variants without one only: weighed
        // against a versioned one it could land before or after it depending on the archive's order, and a
        // restart, which finds the copies in another order, would list them differently.
        const bool before = variant.version.isEmpty()
                                ? existing.version.isEmpty() && variant.sizeKB >= existing.sizeKB
                                : isNewerVersion(variant.version, existing.version);
        if (before) {
            list.insert(i, variant);
            return;
        }
    }
    list.append(variant);
}
