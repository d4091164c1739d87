#pragma once
// One variant of a fetched file: where its copy lies, its version and size, and its processor width, and
// the order in which a fetched file lists its variants. A plain value, copied freely between threads.

#include <QString>
#include <QVector>

struct FileVariant {
    QString path;           // the copy's full path (a program path)
    QString version;        // "a.b.c.d", or "" without a version resource
    bool is32Bit = false;   // an i386 image
    float sizeKB = 0;       // whole KiB

    // The folder of the variant's copy: "v_<version>", or "s_<size>" without a version.
    QString folderName() const;

    // Whether version a is newer than version b, compared number by number ("6.1.1" is newer than "6.1";
    // a part that is no number counts as 0; equal versions are not newer).
    static bool isNewerVersion(const QString &a, const QString &b);
    // Puts the variant into a list that runs from the newest version to the oldest, then the version-less
    // variants by decreasing size, so that the list does not depend on the order the variants are found in.
    static void insertSorted(QVector<FileVariant> &list, const FileVariant &variant);
};
