#include "filerepair/fetchedfile.h"

#include "util/logcategories.h"
#include "core/tool.h"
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
    const QString root = QFileInfo(hostFolder).canonicalFilePath();
    if (root.isEmpty())
        return files;
    QDirIterator it(hostFolder, QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink() || !info.isFile())
            continue;
        if (!info.canonicalFilePath().startsWith(root + QLatin1Char('/'))) {
            qCWarning(lcWorkers) << "left out" << info.filePath() << "as it lies outside" << hostFolder;
            continue;
        }
        files.append(info.filePath());
    }
    return files;
}
} // namespace

QString FetchedFile::variantPath(const FileVariant &variant) const
{
    return folder + (variant.is32Bit ? QStringLiteral("/x86/") : QStringLiteral("/x64/")) + variant.folderName()
           + QLatin1Char('/') + name;
}

bool FetchedFile::addVariant(const QString &path, bool skipEmpty, FileVariant *added)
{
    const int size = Tool::getFileSizeKB(path);
    if (size == 0 && skipEmpty)
        return false;
    FileVariant variant;
    variant.version = Tool::getFileVersion(path);
    variant.sizeKB = float(size);
    variant.is32Bit = Tool::isPe32(path);
    variant.path = variantPath(variant);
    FileVariant::insertSorted(variant.is32Bit ? x86 : x64, variant);
    if (added)
        *added = variant;
    return true;
}

void FetchedFile::copyVariantsFrom(const QString &unpackFolder)
{
    const QString hostDir = platform::hostPath(unpackFolder);
    if (hostDir.isEmpty() || !QFileInfo(hostDir).isDir())
        return;
    for (const QString &source : regularFilesBelow(hostDir)) {
        if (QFileInfo(source).fileName() == kArchiveTool)
            continue;
        FileVariant variant;
        if (!addVariant(source, true, &variant))
            continue;
        const QString target = platform::hostPath(variant.path);
        if (target.isEmpty() || !QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            qCWarning(lcNet) << "cannot copy the fetched file" << source << "to" << variant.path;
    }
}

bool FetchedFile::loadVariants()
{
    const QString hostDir = platform::hostPath(folder);
    if (hostDir.isEmpty())
        return false;
    const QStringList files = regularFilesBelow(hostDir);
    for (const QString &path : files)
        addVariant(path, false, nullptr);
    return !files.isEmpty();
}
