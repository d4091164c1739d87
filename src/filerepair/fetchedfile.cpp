/*
 * Fills a FetchedFile's two variant lists from files on disk. copyVariantsFrom walks an unpacked
 * archive, reads each file's version, size and width, and copies it to the place variantPath gives
 * under folder; loadVariants rebuilds the lists from those copies. Both walk through
 * regularFilesBelow. Program paths go through platform::hostPath first, and an empty host path
 * means the path cannot be mapped.
 */
#include "filerepair/fetchedfile.h"

#include "util/logcategories.h"
#include "core/tool.h"
#include "platform/platform.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {
// The helper program the archives carry beside the variants.
const QString kArchiveTool = QStringLiteral("DLL工具.exe");

// Every regular file below the host folder, in the walk's order: links are neither listed nor followed,
// and a file whose real path is not below the folder is left out.
QStringList regularFilesBelow(const QString &hostFolder)
{
    QStringList files;
    // Empty when the folder does not exist. The "/" added below keeps a sibling such as "/a/bc"
    // from passing as lying below "/a/b".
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
    // For folder ".../FileRepair/kernel32.dll", a 64-bit variant of version 10.0.1 gets
    // ".../x64/v_10.0.1/kernel32.dll"; one without a version and 512 KiB gets
    // ".../x64/s_512/kernel32.dll".
    return folder + (variant.is32Bit ? QStringLiteral("/x86/") : QStringLiteral("/x64/")) + variant.folderName()
           + QLatin1Char('/') + name;
}

FileVariant FetchedFile::variantOf(const QString &path, int sizeKB) const
{
    FileVariant variant;
    variant.version = Tool::getFileVersion(path);
    variant.sizeKB = float(sizeKB);
    variant.is32Bit = Tool::isPe32(path);
    // Last, because variantPath reads the version and width set above.
    variant.path = variantPath(variant);
    return variant;
}

bool FetchedFile::addVariant(const QString &path, bool skipEmpty, FileVariant *added)
{
    const int size = Tool::getFileSizeKB(path);
    // getFileSizeKB rounds down, so a file under 1024 bytes, or one that cannot be opened, has
    // size 0.
    if (size == 0 && skipEmpty)
        return false;
    const FileVariant variant = variantOf(path, size);
    FileVariant::insertSorted(variant.is32Bit ? x86 : x64, variant);
    if (added)
        *added = variant;
    return true;
}

bool FetchedFile::copyVariantsFrom(const QString &unpackFolder, QString *failure)
{
    const QString hostDir = platform::hostPath(unpackFolder);
    // An unpack folder that is missing or cannot be mapped has nothing to copy, and counts as no
    // failure.
    if (hostDir.isEmpty() || !QFileInfo(hostDir).isDir())
        return true;
    int failed = 0;
    QString lastReason;
    for (const QString &source : regularFilesBelow(hostDir)) {
        if (QFileInfo(source).fileName() == kArchiveTool)
            continue;
        const int size = Tool::getFileSizeKB(source);
        if (size == 0)
            continue;
        const FileVariant variant = variantOf(source, size);
        // The same variant twice in one archive has one place, and one line in the list.
        const QVector<FileVariant> &list = variant.is32Bit ? x86 : x64;
        // The path holds width and version or size, so an equal path means the same variant.
        if (std::any_of(list.cbegin(), list.cend(),
                        [&variant](const FileVariant &listed) { return listed.path == variant.path; }))
            continue;
        const QString target = platform::hostPath(variant.path);
        QFile copy(source);
        QString reason;
        if (target.isEmpty())
            reason = QStringLiteral("unknown path %1").arg(variant.path);
        else if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            reason = QStringLiteral("cannot create the folder of %1").arg(variant.path);
        else if (!copy.copy(target))
            reason = copy.errorString();
        if (!reason.isEmpty()) {
            // A copy cut short (a full disk) is not a variant: nothing of it stays.
            if (!target.isEmpty())
                QFile::remove(target);
            qCWarning(lcNet) << "cannot copy the fetched file" << source << "to" << variant.path << ":" << reason;
            ++failed;
            lastReason = reason;
            continue;
        }
        // Listed only after its copy succeeded.
        FileVariant::insertSorted(variant.is32Bit ? x86 : x64, variant);
    }
    if (failed > 0 && failure) {
        *failure = QStringLiteral("%1 of the files of %2 could not be copied to %3: %4")
                       .arg(failed)
                       .arg(name, folder, lastReason);
    }
    return failed == 0;
}

bool FetchedFile::loadVariants()
{
    const QString hostDir = platform::hostPath(folder);
    if (hostDir.isEmpty())
        return false;
    const QStringList files = regularFilesBelow(hostDir);
    for (const QString &path : files)
        addVariant(path, false, nullptr);
    // True when any file was found, even one that gave no usable version.
    return !files.isEmpty();
}
