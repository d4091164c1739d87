#pragma once
// One fetched file: its variants, sorted into 32-bit and 64-bit lists newest first, each copied under the
// entry's folder as <folder>/x86|x64/v_<version>|s_<size>/<file name>.

#include <QObject>
#include <QString>
#include <QVector>

class VersionListItem;

class FileListDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileListDownload)

public:
    explicit FileListDownload(QObject *parent = nullptr);
    ~FileListDownload() override;

    QVector<VersionListItem *> vecX86;
    QVector<VersionListItem *> vecX64;
    QString strFolder;      // the entry's folder, "<program folder>/FileRepair/kernel32.dll"
    QString strFileName;    // the requested name
    QString strError;       // why the fetch failed (failed entries only)

    // Sorts the regular files found below dir (an unpacking folder) into the two lists and copies each
    // into place. A tool the archives carry, files under 1 KiB, links and anything that resolves outside
    // dir are left out.
    void generateVersionList(const QString &dir);
    // Rebuilds the lists from the copies already below the entry's folder; true when it found a file.
    bool loadVersionList();

    // The path a variant gets below the entry's folder.
    QString variantPath(const VersionListItem &item) const;

private:
    // A new item for the file at path, in its list; null when the size is 0 and skipZero is set.
    VersionListItem *addVariant(const QString &path, bool skipZero);
};
