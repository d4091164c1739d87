/*
 * Builds one archive file with libarchive from the queued entries. It picks the format, opens the
 * file, then writes a header for each entry and data bytes only for regular files. After the first
 * failed step, the remaining entries are skipped, but close and free still run and the result is
 * false.
 */
#include "support/archivewriter.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

bool ArchiveWriter::write(const QString &path) const
{
    struct archive *writer = archive_write_new();
    bool ok = false;
    switch (m_format) {
    case Zip: ok = archive_write_set_format_zip(writer) == ARCHIVE_OK; break;
    case SevenZip: ok = archive_write_set_format_7zip(writer) == ARCHIVE_OK; break;
    case Tar: ok = archive_write_set_format_pax_restricted(writer) == ARCHIVE_OK; break;
    }
    // Because of the short-circuit, the file is never opened when setting the format failed.
    ok = ok && archive_write_open_filename(writer, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const Entry &item : m_entries) {
        if (!ok)
            break;
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.name.toUtf8().constData());
        // Every entry kind gets mode 0644.
        archive_entry_set_perm(entry, 0644);
        switch (item.kind) {
        case Regular:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.data.size());
            break;
        case Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.data.constData());
            break;
        case Hardlink:
            // A hard link keeps the regular file type but has no size set, so no data follows its
            // header.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.data.constData());
            break;
        }
        ok = archive_write_header(writer, entry) == ARCHIVE_OK;
        // For a 2048-byte file, success needs archive_write_data to report all 2048 bytes written.
        if (ok && item.kind == Regular && !item.data.isEmpty())
            ok = archive_write_data(writer, item.data.constData(), size_t(item.data.size())) == item.data.size();
        archive_entry_free(entry);
    }
    // Close runs even after a failure, and its own failure also makes the result false.
    if (archive_write_close(writer) != ARCHIVE_OK)
        ok = false;
    archive_write_free(writer);
    return ok;
}
