#include "platform/offline/archivereader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace platform {
namespace offline {

namespace {

// What is left of the archive's allowance: the total limit and the volume's free space both shrink as
// entries are written.
struct Budget {
    qint64 perFile = 0;
    qint64 total = 0;       // bytes all entries may still take
    bool byFreeSpace = false;   // total is what the volume allows, not the total limit
};

struct ReaderDeleter {
    void operator()(struct archive *reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

QString libraryError(struct archive *reader)
{
    const char *text = archive_error_string(reader);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

QString entryName(struct archive_entry *entry)
{
    if (const wchar_t *wide = archive_entry_pathname_w(entry))
        return QString::fromWCharArray(wide);
    if (const char *narrow = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(narrow);
    return QString();
}

// Copies the entry's data into the file; false when the archive cannot deliver it whole or it would pass
// the budget, which shrinks by what was written.
bool writeData(struct archive *reader, QFile &file, const QString &name, Budget *budget, QString *reason)
{
    qint64 extent = 0;   // the entry's length so far
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return true;
        if (result < ARCHIVE_WARN)
            return fail(reason, libraryError(reader));
        // Sparse entries deliver blocks at offsets; the gaps are zeros, and they take room as well.
        const qint64 end = qint64(offset) + qint64(size);
        if (offset < 0 || end > budget->perFile) {
            return fail(reason, QStringLiteral("%1 unpacks to more than %2, the most one file of an archive may have")
                                    .arg(name, unpackSizeText(budget->perFile)));
        }
        if (end - extent > budget->total) {
            return fail(reason, budget->byFreeSpace
                                    ? QStringLiteral("the archive unpacks to more than the free space allows")
                                    : QStringLiteral("the archive unpacks to more than %1, the most an archive may "
                                                     "unpack to").arg(unpackSizeText(unpackLimits().total)));
        }
        if (end > extent) {
            budget->total -= end - extent;
            extent = end;
        }
        if (offset != file.pos() && !file.seek(offset))
            return fail(reason, file.errorString());
        if (file.write(static_cast<const char *>(block), qint64(size)) != qint64(size))
            return fail(reason, file.errorString());
    }
}

} // namespace

QString safeEntryPath(const QString &entryName)
{
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return QString();
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // ".." steps out; a colon names a drive ("C:") or an NTFS stream, neither of which belongs here.
        if (part == QLatin1String("..") || part.contains(QLatin1Char(':')))
            return QString();
        parts.append(part);
    }
    return parts.join(QLatin1Char('/'));
}

bool unpackArchiveFile(const QString &archiveHost, const QString &folderHost, QString *reason)
{
    const QDir folder(folderHost);
    if (!folder.exists())
        return fail(reason, QStringLiteral("no folder %1").arg(folderHost));
    Reader reader(archive_read_new());
    if (!reader)
        return fail(reason, QStringLiteral("out of memory"));
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archiveHost).constData(), 64 * 1024) != ARCHIVE_OK)
        return fail(reason, libraryError(reader.get()));

    const UnpackLimits limits = unpackLimits();
    Budget budget;
    budget.perFile = limits.perFile;
    budget.total = unpackBudget(limits, folderHost, &budget.byFreeSpace);

    for (;;) {
        struct archive_entry *entry = nullptr;
        const int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_WARN)
            return fail(reason, libraryError(reader.get()));
        const QString name = entryName(entry);
        const QString below = safeEntryPath(name);
        const bool regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry)
                             && !archive_entry_symlink(entry);
        if (!regular || below.isEmpty()) {
            if (archive_entry_filetype(entry) != AE_IFDIR)
                qDebug("archive: left out %s", qPrintable(name));
            continue;   // the next header skips the entry's data
        }
        const QString target = folder.filePath(below);
        // The folder is fresh and only folders and regular files are made in it, so no link can lie on
        // the way; a name that clashes with an earlier entry is left out, never written over.
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            qDebug("archive: cannot make the folder of %s", qPrintable(name));
            continue;
        }
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            qDebug("archive: cannot write %s: %s", qPrintable(name), qPrintable(file.errorString()));
            continue;
        }
        if (!writeData(reader.get(), file, below, &budget, reason)) {
            file.close();
            file.remove();
            return false;
        }
    }
    return true;
}

} // namespace offline
} // namespace platform
