/*
 * Builds the x86 and x64 lists of a fetched file's variants from the regular files below a folder.
 * generateVersionList copies each fetched file into a per-variant folder under strFolder and
 * records it. loadVersionList rebuilds the lists from copies already there. Both paths go through
 * addVariant, which keeps each list in insertSorted order. The object owns every item it creates.
 */
#include "net/filelistdownload.h"

#include "util/logcategories.h"
#include "core/tool.h"
#include "net/versionlistitem.h"
#include "platform/platform.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {
// The helper program the archives carry beside the variants.
const QString kArchiveTool = QStringLiteral("DLL工具.exe");

// Every regular file below the host folder, in the walk's order: links are neither listed nor followed,
// and a file whose real path is not below the folder is left out.
QStringList regularFilesBelow(const QString &hostFolder)
{
    QStringList files;
    // An empty canonical path means the folder cannot be resolved, and then nothing is listed.
    const QString root = QFileInfo(hostFolder).canonicalFilePath();
    if (root.isEmpty())
        return files;
    QDirIterator it(hostFolder, QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink() || !info.isFile())
            continue;
        // The trailing slash matters: without it a sibling such as "/a/bc" would pass for the root
        // "/a/b".
        if (!info.canonicalFilePath().startsWith(root + QLatin1Char('/'))) {
            qCWarning(lcWorkers) << "left out" << info.filePath() << "as it lies outside" << hostFolder;
            continue;
        }
        files.append(info.filePath());
    }
    return files;
}
} // namespace

FileListDownload::FileListDownload(QObject *parent)
    : QObject(parent)
{
}

FileListDownload::~FileListDownload()
{
    // The items come from addVariant's new, and nothing else frees them.
    qDeleteAll(vecX86);
    qDeleteAll(vecX64);
}

QString FileListDownload::variantPath(const VersionListItem &item) const
{
    // The path is built as strFolder, then "/x86/" or "/x64/" by bIs32, then the item's variant
    // folder, then strFileName.
    return strFolder + (item.bIs32 ? QStringLiteral("/x86/") : QStringLiteral("/x64/")) + item.variantFolder()
           + QLatin1Char('/') + strFileName;
}

VersionListItem *FileListDownload::addVariant(const QString &path, bool skipZero)
{
    const int size = Tool::getFileSizeKB(path);
    // A size of 0 KiB is skipped only while fetching, so loadVersionList keeps every file it
    // finds.
    if (size == 0 && skipZero)
        return nullptr;
    auto *item = new VersionListItem;
    item->strVersion = Tool::getFileVersion(path);
    item->fSize = float(size);
    item->bIs32 = Tool::isPe32(path);
    // strPath needs bIs32 and the version already set, since variantPath reads them.
    item->strPath = variantPath(*item);
    VersionListItem::insertSorted(item->bIs32 ? vecX86 : vecX64, item);
    return item;
}

void FileListDownload::generateVersionList(const QString &dir)
{
    const QString hostDir = platform::hostPath(dir);
    if (hostDir.isEmpty() || !QFileInfo(hostDir).isDir())
        return;
    for (const QString &source : regularFilesBelow(hostDir)) {
        if (QFileInfo(source).fileName() == kArchiveTool)
            continue;
        const VersionListItem *item = addVariant(source, true);
        if (!item)
            continue;
        const QString target = platform::hostPath(item->strPath);
        // A failed copy is only logged, and the item stays in its list. QFile::copy also fails
        // when the target already exists.
        if (target.isEmpty() || !QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            qCWarning(lcNet) << "cannot copy the fetched file" << source << "to" << item->strPath;
    }
}

bool FileListDownload::loadVersionList()
{
    const QString hostDir = platform::hostPath(strFolder);
    if (hostDir.isEmpty())
        return false;
    const QStringList files = regularFilesBelow(hostDir);
    for (const QString &path : files)
        addVariant(path, false);
    // This is true whenever any file lies below the folder, since addVariant with skipZero false
    // never returns null.
    return !files.isEmpty();
}
