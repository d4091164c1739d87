#pragma once
// One variant of a fetched file: where its copy lies, its version and size, and its processor width.

#include <QObject>
#include <QString>
#include <QVector>

class VersionListItem final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VersionListItem)

public:
    explicit VersionListItem(QObject *parent = nullptr);

    QString strPath;        // the copy's full path
    QString strVersion;     // "a.b.c.d", or "" without a version resource
    bool bIs32 = false;     // an i386 image
    float fSize = 0;        // whole KiB

    // Whether version a is newer than version b, compared number by number ("6.1.1" is newer than "6.1";
    // a part that is no number counts as 0; equal versions are not newer).
    static bool isNewerVersion(const QString &a, const QString &b);
    // Puts the item into a list that runs from the newest version to the oldest, version-less items by
    // decreasing size; an item goes before the items it ties with.
    static void insertSorted(QVector<VersionListItem *> &list, VersionListItem *item);
    // The folder part of a variant's copy: "v_<version>", or "s_<size>" without a version.
    QString variantFolder() const;

public slots:
    // Shows the copy in the file manager with the file selected.
    void open();
};
