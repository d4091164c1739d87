/*
 * Serves files for Windows XP and Server 2003 targets from an I386 folder, or from an ISO read in
 * place through libarchive. open() finds I386, either in the folder or by scanning the ISO's
 * entries into m_isoFiles, and refuses targets of a build above 3790. It then lists the cabinets,
 * service-pack SPn.CAB files with the highest number first and DRIVER.CAB last, and indexes each
 * cabinet's entries by lower-case name in m_inCabinet; cabinets it cannot read are noted in
 * m_damaged. fetch() extracts every copy of the name from those cabinets, the plain I386 file and
 * its one-file compressed cabinet into numbered files beside the destination, keeps the one with
 * the highest version and removes the others. Built without libarchive, it reads neither ISOs nor
 * cabinets, only plain files of an I386 folder.
 */
#include "restore/xpmediasource.h"

#include "util/pereader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#ifdef FIXWARDEN_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

namespace {

// A volume descriptor set (ISO 9660's, and UDF's recognition sequence beside it) starts at byte 32768 in
// 2048-byte sectors; a real one ends long before the 32nd.
constexpr qint64 kDescriptorStart = 16 * 2048;
// At most 32 sectors of 2048 bytes, 64 KiB in all, are read when looking for descriptors.
constexpr int kDescriptorSectors = 32;

const QRegularExpression &separators()
{
    static const QRegularExpression pattern(QStringLiteral("[\\\\/]"));
    return pattern;
}

#ifdef FIXWARDEN_HAVE_LIBARCHIVE
using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive *)>;

QString archiveError(struct archive *reader)
{
    // libarchive may give no error text; a fixed message then takes its place.
    const char *text = archive_error_string(reader);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

QString entryPath(struct archive_entry *entry)
{
    const char *utf8 = archive_entry_pathname_utf8(entry);
    // The UTF-8 name is preferred, with the local 8-bit name as the fallback.
    QString path = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The loop strips leading "/" and "./" in any mix: "/./I386/DRIVER.CAB" becomes
    // "I386/DRIVER.CAB", the form that m_isoFiles stores and that seekIsoEntry compares against.
    while (path.startsWith(QLatin1String("./")) || path.startsWith(QLatin1Char('/')))
        path.remove(0, path.startsWith(QLatin1Char('/')) ? 1 : 2);
    return path;
}

QString entryName(struct archive_entry *entry)
{
    // A cabinet entry may carry folders, so only its last component is compared against a file
    // name.
    return entryPath(entry).section(separators(), -1);
}

ArchivePtr openIsoReader(const QString &iso, QString *reason)
{
    ArchivePtr reader(archive_read_new(), archive_read_free);
    // Only the ISO 9660 reader is enabled, and the file is read in blocks of 64 KiB.
    archive_read_support_format_iso9660(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(iso).constData(), 64 * 1024) != ARCHIVE_OK) {
        *reason = QStringLiteral("the ISO cannot be read: %1").arg(archiveError(reader.get()));
        // On failure a null pointer is returned that still carries its deleter, as the ArchivePtr
        // type requires.
        return ArchivePtr(nullptr, archive_read_free);
    }
    return reader;
}

// Moves an ISO reader to the entry at path (as entryPath gives it, matched in any case). False with *reason
// when the ISO cannot be read that far or does not hold it.
bool seekIsoEntry(struct archive *reader, const QString &path, struct archive_entry **entry, QString *reason)
{
    int status;
    // The reader moves forward only, so callers open a fresh reader for each lookup rather than
    // going back.
    while ((status = archive_read_next_header(reader, entry)) == ARCHIVE_OK) {
        if (entryPath(*entry).compare(path, Qt::CaseInsensitive) == 0)
            return true;
    }
    *reason = status == ARCHIVE_EOF ? QStringLiteral("the ISO no longer holds %1").arg(path)
                                    : QStringLiteral("the ISO cannot be read: %1").arg(archiveError(reader));
    return false;
}

// Writes the data of the current entry of reader to hostFile (which must not exist), checking it against
// the size the entry claims. Empty on success, else the reason (and no file is left).
QString writeEntry(struct archive *reader, struct archive_entry *entry, const QString &name, const QString &hostFile)
{
    // -1 means the entry records no size; only the running limit on the total then applies.
    const qint64 claimed = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (claimed > XpMediaSource::kMaxFileSize)
        return QStringLiteral("it claims %1 bytes for %2, more than any system file").arg(claimed).arg(name);
    QFile out(hostFile);
    // NewOnly fails when hostFile already exists, which keeps the rule that the destination must
    // not exist yet.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("cannot write %1: %2").arg(hostFile, out.errorString());
    qint64 total = 0;
    char buffer[64 * 1024];
    la_ssize_t got;
    QString error;
    while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
        total += got;
        // The limit is checked before writing, so no bytes beyond kMaxFileSize reach the file.
        if (total > XpMediaSource::kMaxFileSize) {
            error = QStringLiteral("more than %1 bytes").arg(XpMediaSource::kMaxFileSize);
            break;
        }
        if (out.write(buffer, got) != got) {
            error = QStringLiteral("cannot write %1: %2").arg(hostFile, out.errorString());
            break;
        }
    }
    // A negative count means the read loop ended on an error and not at the end of the data.
    if (error.isEmpty() && got < 0)
        error = archiveError(reader);
    // Data that ends before the size the directory gives is damaged, whatever the decompressor made of it.
    if (error.isEmpty() && claimed >= 0 && total != claimed)
        error = QStringLiteral("it gives %1 %2 bytes but holds %3").arg(name).arg(claimed).arg(total);
    out.close();
    // On any error the partly written file is removed.
    if (!error.isEmpty())
        out.remove();
    return error;
}
#endif

// What the volume descriptors at the start of an ISO file say.
struct IsoVolume {
    bool iso9660 = false; // a primary volume descriptor ("CD001", type 1)
    bool udf = false;     // a UDF descriptor ("NSR02", "NSR03"), as on every Windows DVD from Vista on
    qint64 size = 0;      // the primary volume's size in bytes, as it records it
};

IsoVolume readIsoVolume(QFile &file)
{
    IsoVolume volume;
    // A file shorter than 32768 bytes cannot be seeked that far and reports neither volume.
    if (!file.seek(kDescriptorStart))
        return volume;
    for (int sector = 0; sector < kDescriptorSectors; ++sector) {
        const QByteArray bytes = file.read(2048);
        // A short read ends the scan; the descriptors found so far are kept.
        if (bytes.size() < 2048)
            break;
        const QByteArray id = bytes.mid(1, 5);
        // Only the first primary descriptor is used. Its volume space size is read at offset 80
        // and its logical block size at 128, each from the little-endian half; for example, 300000
        // blocks of 2048 bytes make 614400000 bytes.
        if (id == "CD001" && quint8(bytes.at(0)) == 1 && !volume.iso9660) {
            volume.iso9660 = true;
            const quint32 blocks = qFromLittleEndian<quint32>(bytes.constData() + 80);
            const quint16 blockSize = qFromLittleEndian<quint16>(bytes.constData() + 128);
            volume.size = qint64(blocks) * blockSize;
        } else if (id == "NSR02" || id == "NSR03") {
            volume.udf = true;
        }
    }
    return volume;
}

bool readVersion(const QString &hostFile, pe::FileVersion *version)
{
    pe::StdioSource source(QFile::encodeName(hostFile).toStdString());
    return source.isOpen() && pe::readFileVersion(source, version);
}

bool newer(const pe::FileVersion &a, const pe::FileVersion &b)
{
    // The four parts are compared in order, so 5.1.2600.5512 is newer than 5.1.2600.2180. Equal
    // versions give false, which lets an earlier candidate win a tie.
    return std::lexicographical_compare(std::begin(b.part), std::end(b.part), std::begin(a.part), std::end(a.part));
}

QString findEntry(const QDir &dir, const QString &name, QDir::Filters filters)
{
    // The entries are listed and matched without case, so that this works on case-sensitive file
    // systems; the result keeps the media's own spelling.
    for (const QString &entry : dir.entryList(filters | QDir::NoDotAndDotDot)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return QString();
}

} // namespace

#ifdef FIXWARDEN_HAVE_LIBARCHIVE
// A cabinet being read: from a file of the folder, or streamed out of the ISO's reader, which then feeds
// the cabinet's reader block by block (the ISO's reader outlives the cabinet's).
struct XpMediaSource::Cabinet {
    // Declared before reader, so it is destroyed after it, as the cabinet reader's callback
    // requires.
    ArchivePtr iso{nullptr, archive_read_free};
    ArchivePtr reader{nullptr, archive_read_free};

    // A libarchive read callback: it hands the cabinet reader the ISO entry's next data block
    // without copying it and ignores the block's offset. The end of the entry returns 0, and a
    // read error is copied onto the cabinet reader as EIO.
    static la_ssize_t readIso(struct archive *cabinet, void *self, const void **buffer)
    {
        struct archive *iso = static_cast<Cabinet *>(self)->iso.get();
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(iso, buffer, &size, &offset);
        if (status == ARCHIVE_EOF)
            return 0;
        if (status != ARCHIVE_OK) {
            archive_set_error(cabinet, EIO, "%s", archive_error_string(iso) ? archive_error_string(iso) : "read error");
            return ARCHIVE_FATAL;
        }
        return la_ssize_t(size);
    }
};
#else
struct XpMediaSource::Cabinet {};
#endif

XpMediaSource::XpMediaSource(const QString &root) : m_root(root) {}

XpMediaSource::~XpMediaSource() = default;

bool XpMediaSource::isIsoFile(const QString &path)
{
    // A file named .iso is accepted without reading it; openIso later refuses one that is not an
    // ISO. Any other file must have "CD001" at byte 32769, the identifier of the first descriptor.
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    if (info.suffix().compare(QLatin1String("iso"), Qt::CaseInsensitive) == 0)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kDescriptorStart + 1))
        return false;
    return file.read(5) == "CD001";
}

QString XpMediaSource::i386Folder(const QString &root)
{
    const QFileInfo info(root);
    // The root itself may be the I386 folder; otherwise a child folder named I386, in any case, is
    // looked for.
    if (info.isDir() && info.fileName().compare(QLatin1String("I386"), Qt::CaseInsensitive) == 0)
        return root;
    return info.isDir() ? findEntry(QDir(root), QStringLiteral("I386"), QDir::Dirs) : QString();
}

QString XpMediaSource::compressedName(const QString &name)
{
    // Examples: "ntoskrnl.exe" gives "ntoskrnl.ex_", "hal.dl" gives "hal.dl_" and "readme" gives
    // "readme._".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return name + QStringLiteral("._");
    if (name.size() - dot - 1 < 3)
        return name + QLatin1Char('_');
    return name.left(name.size() - 1) + QLatin1Char('_');
}

QString XpMediaSource::label() const
{
    // The label names the given root until open() finds I386 in a folder, and from then on the
    // I386 folder; an ISO is always named by its file.
    return QStringLiteral("XP install media %1")
        .arg(QDir::toNativeSeparators(m_iso || m_i386.isEmpty() ? m_root : m_i386));
}

QString XpMediaSource::failure(const QString &what) const
{
    return QStringLiteral("%1: %2").arg(label(), what);
}

QString XpMediaSource::shownCabinet(const QString &cabinet) const
{
    return m_iso ? QStringLiteral("%1 in the ISO").arg(QDir::toNativeSeparators(cabinet))
                 : QDir::toNativeSeparators(cabinet);
}

QString XpMediaSource::i386Entry(const QString &name) const
{
    // For an ISO the name comes from the stored path, in the media's spelling; a name it does not
    // hold gives an empty string.
    if (m_iso)
        return m_isoFiles.value(name.toLower()).section(QLatin1Char('/'), -1);
    const QString found = findEntry(QDir(m_i386), name, QDir::Files);
    return found.isEmpty() ? QString() : QFileInfo(found).fileName();
}

// The ISO's volume and its I386 folder, read in place. A Windows DVD from Vista on is UDF, which libarchive
// does not read: its ISO 9660 side holds only a note, or at most an install image that is read from a file
// (wimlib) and not out of an ISO. Either is refused with the way that works: mounting the ISO.
QString XpMediaSource::openIso()
{
    // The descriptors are read directly first, so that UDF-only and cut-short images get their own
    // reason before libarchive is used.
    QFile file(m_root);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the ISO cannot be read: %1").arg(file.errorString());
    const IsoVolume volume = readIsoVolume(file);
    const qint64 size = file.size();
    file.close();
    const QString mount = QStringLiteral("mount the ISO and point at the mounted folder");
    if (!volume.iso9660) {
        if (volume.udf)
            return QStringLiteral("this ISO is UDF only (Windows Vista or later): %1").arg(mount);
        return QStringLiteral("it is not an ISO image: it holds no ISO 9660 volume");
    }
    // Example: a volume of 600000000 bytes in a file of 400000000 bytes is refused as cut short.
    if (volume.size > size)
        return QStringLiteral("the ISO is cut short: its volume takes %1 bytes, the file holds %2 (a copy that did "
                              "not finish, or unreadable media)")
            .arg(volume.size)
            .arg(size);
#ifdef FIXWARDEN_HAVE_LIBARCHIVE
    QString reason;
    ArchivePtr reader = openIsoReader(m_root, &reason);
    if (!reader)
        return reason;
    QString i386;
    QString installImage;
    struct archive_entry *entry = nullptr;
    int status;
    // An install image is only noted, so that the refusal can name it.
    const QRegularExpression image(QStringLiteral("^sources/install\\.(wim|esd)$"),
                                   QRegularExpression::CaseInsensitiveOption);
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const QString path = entryPath(entry);
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (image.match(path).hasMatch())
            installImage = path;
        // Only regular files directly inside a top-level I386 folder are kept; its subfolders are
        // skipped.
        if (parts.size() != 2 || parts.at(0).compare(QLatin1String("I386"), Qt::CaseInsensitive) != 0
            || archive_entry_filetype(entry) != AE_IFREG)
            continue;
        if (i386.isEmpty())
            i386 = parts.at(0);
        // The key is the lower-case file name and the value is the full ISO path; a later entry
        // with the same name replaces an earlier one.
        m_isoFiles.insert(parts.at(1).toLower(), path);
    }
    // A read error refuses the ISO even when I386 files were already found.
    if (status != ARCHIVE_EOF)
        return QStringLiteral("the ISO cannot be read: %1").arg(archiveError(reader.get()));
    // I386 files win over an install image, so media that hold both are served.
    if (!m_isoFiles.isEmpty()) {
        m_i386 = i386;
        return QString();
    }
    if (!installImage.isEmpty())
        return QStringLiteral("this ISO holds an install image (%1), which is read from a file, not out of an ISO: %2")
            .arg(QDir::toNativeSeparators(installImage), mount);
    if (volume.udf)
        return QStringLiteral("this ISO is UDF (Windows Vista or later): %1").arg(mount);
    return QStringLiteral("the ISO holds no I386 folder");
#else
    return QStringLiteral("this build cannot read ISO files: %1").arg(mount);
#endif
}

QString XpMediaSource::open(const RestoreTarget &target)
{
    // Every call starts from empty state, so a second open() keeps nothing from the first.
    m_iso = isIsoFile(m_root);
    m_i386.clear();
    m_isoFiles.clear();
    m_cabinets.clear();
    m_inCabinet.clear();
    m_damaged.clear();
    if (m_iso) {
        const QString reason = openIso();
        if (!reason.isEmpty())
            return failure(reason);
    } else {
        m_i386 = i386Folder(m_root);
        if (m_i386.isEmpty())
            return failure(QStringLiteral("the folder holds no I386 folder"));
    }
    // XP is build 2600, its x64 edition and Server 2003 3790: the media serve nothing newer.
    if (target.build > 3790)
        return failure(
            QStringLiteral("XP install media serve Windows XP only; this Windows is %1").arg(target.describe()));

    QStringList files;
    if (m_iso) {
        for (const QString &path : qAsConst(m_isoFiles))
            files << path.section(QLatin1Char('/'), -1);
    } else {
        files = QDir(m_i386).entryList(QDir::Files);
    }
    auto cabinetPath = [&](const QString &file) {
        return m_iso ? m_isoFiles.value(file.toLower()) : QDir(m_i386).filePath(file);
    };
    QStringList servicePacks;
    const QRegularExpression spCabinet(QStringLiteral("^SP(\\d+)\\.CAB$"), QRegularExpression::CaseInsensitiveOption);
    for (const QString &file : qAsConst(files)) {
        if (spCabinet.match(file).hasMatch())
            servicePacks << file;
    }
    // The numbers are compared as integers, highest first: SP10.CAB comes before SP9.CAB, and
    // SP3.CAB before SP2.CAB.
    std::sort(servicePacks.begin(), servicePacks.end(), [&](const QString &a, const QString &b) {
        return spCabinet.match(a).captured(1).toInt() > spCabinet.match(b).captured(1).toInt();
    });
    for (const QString &file : qAsConst(servicePacks))
        m_cabinets << cabinetPath(file);
    const QString driverCab = i386Entry(QStringLiteral("DRIVER.CAB"));
    if (!driverCab.isEmpty())
        m_cabinets << cabinetPath(driverCab);

    // Each cabinet's headers are read once to build the index. A cabinet that cannot be opened or
    // read to its end is noted in m_damaged without refusing the media, and entries indexed before
    // the error are kept.
    for (const QString &cabinet : qAsConst(m_cabinets)) {
        QString reason;
        std::unique_ptr<Cabinet> opened = openCabinet(cabinet, &reason);
        if (!opened) {
            m_damaged << reason;
            continue;
        }
#ifdef FIXWARDEN_HAVE_LIBARCHIVE
        struct archive_entry *entry = nullptr;
        int status;
        while ((status = archive_read_next_header(opened->reader.get(), &entry)) == ARCHIVE_OK)
            m_inCabinet[entryName(entry).toLower()] << cabinet;
        if (status != ARCHIVE_EOF)
            m_damaged << QStringLiteral("the cabinet %1 is damaged: %2")
                             .arg(shownCabinet(cabinet), archiveError(opened->reader.get()));
#endif
    }
    return QString();
}

std::unique_ptr<XpMediaSource::Cabinet> XpMediaSource::openCabinet(const QString &cabinet, QString *reason) const
{
#ifdef FIXWARDEN_HAVE_LIBARCHIVE
    auto opened = std::make_unique<Cabinet>();
    int status;
    if (m_iso) {
        QString why;
        // For an ISO a fresh reader is positioned on the cabinet's entry, and the cabinet reader
        // is fed from it through readIso. The Cabinet object is passed as the callback's client
        // data, so it must stay at one address; being on the heap and returned as a unique_ptr, it
        // does.
        opened->iso = openIsoReader(m_root, &why);
        struct archive_entry *entry = nullptr;
        if (!opened->iso || !seekIsoEntry(opened->iso.get(), cabinet, &entry, &why)) {
            *reason = QStringLiteral("the cabinet %1 cannot be read: %2").arg(shownCabinet(cabinet), why);
            return nullptr;
        }
        opened->reader.reset(archive_read_new());
        archive_read_support_format_cab(opened->reader.get());
        status = archive_read_open(opened->reader.get(), opened.get(), nullptr, &Cabinet::readIso, nullptr);
    } else {
        opened->reader.reset(archive_read_new());
        archive_read_support_format_cab(opened->reader.get());
        status = archive_read_open_filename(opened->reader.get(), QFile::encodeName(cabinet).constData(), 64 * 1024);
    }
    if (status != ARCHIVE_OK) {
        *reason = QStringLiteral("the cabinet %1 cannot be read: %2")
                      .arg(shownCabinet(cabinet), archiveError(opened->reader.get()));
        return nullptr;
    }
    return opened;
#else
    *reason = QStringLiteral("the cabinet %1 cannot be read by this build").arg(shownCabinet(cabinet));
    return nullptr;
#endif
}

// The entry named `name` of a cabinet, written to hostFile. NotHeld when the cabinet has no such entry.
RestoreSource::Fetch XpMediaSource::extractFromCabinet(const QString &cabinet, const QString &name,
                                                       const QString &hostFile) const
{
    // The outcome starts as Failed, so a cabinet that cannot be opened returns Failed with
    // openCabinet's reason.
    Fetch result;
    std::unique_ptr<Cabinet> opened = openCabinet(cabinet, &result.reason);
    if (!opened)
        return result;
#ifdef FIXWARDEN_HAVE_LIBARCHIVE
    struct archive *reader = opened->reader.get();
    struct archive_entry *entry = nullptr;
    int status;
    // The first entry whose last component matches the name, in any case, is taken; its folder is
    // ignored.
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        if (entryName(entry).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QString error = writeEntry(reader, entry, name, hostFile);
        if (!error.isEmpty()) {
            result.reason = QStringLiteral("the cabinet %1 is damaged: %2").arg(shownCabinet(cabinet), error);
            return result;
        }
        result.outcome = Outcome::Restored;
        return result;
    }
    if (status != ARCHIVE_EOF) {
        result.reason = QStringLiteral("the cabinet %1 is damaged: %2")
                            .arg(shownCabinet(cabinet), archiveError(reader));
        return result;
    }
    // NotHeld carries no reason; fetch() skips such a cabinet without a message.
    result.outcome = Outcome::NotHeld;
#endif
    return result;
}

// The plain file `name` of I386 (as the media spell it), copied to hostFile.
RestoreSource::Fetch XpMediaSource::copyPlain(const QString &name, const QString &hostFile) const
{
    Fetch copied;
    if (!m_iso) {
        const QString plain = QDir(m_i386).filePath(name);
        // QFile::copy does not overwrite an existing file; a copy that fails for any reason makes
        // the result Failed.
        if (QFile::copy(plain, hostFile))
            copied.outcome = Outcome::Restored;
        else
            copied.reason = QStringLiteral("%1 cannot be read").arg(QDir::toNativeSeparators(plain));
        return copied;
    }
#ifdef FIXWARDEN_HAVE_LIBARCHIVE
    // The stored path gives the entry's full ISO path, and a new reader scans the ISO from its
    // start to reach it.
    const QString path = m_isoFiles.value(name.toLower());
    QString why;
    ArchivePtr reader = openIsoReader(m_root, &why);
    struct archive_entry *entry = nullptr;
    if (reader && seekIsoEntry(reader.get(), path, &entry, &why))
        why = writeEntry(reader.get(), entry, name, hostFile);
    if (why.isEmpty())
        copied.outcome = Outcome::Restored;
    else
        copied.reason = QStringLiteral("%1 in the ISO cannot be read: %2").arg(QDir::toNativeSeparators(path), why);
#endif
    return copied;
}

QString XpMediaSource::holds() const
{
    // Empty until open() has found I386, so a look at media without I386 shows nothing.
    if (m_i386.isEmpty())
        return QString();
    QStringList names;
    for (const QString &cabinet : m_cabinets)
        names << QFileInfo(cabinet).fileName();
    // Example: "Windows XP media (I386 with SP3.CAB, DRIVER.CAB)".
    const QString media = m_iso ? QStringLiteral("Windows XP media (ISO") : QStringLiteral("Windows XP media (I386");
    return names.isEmpty() ? media + QLatin1Char(')')
                           : QStringLiteral("%1 with %2)").arg(media, names.join(QStringLiteral(", ")));
}

RestoreSource::Fetch XpMediaSource::fetch(const QString &windowsPath, const QString &hostFile)
{
    Fetch result;
    if (m_i386.isEmpty()) {
        result.reason = failure(QStringLiteral("the folder holds no I386 folder"));
        return result;
    }
    // The name is the last component after a backslash; other components of the path are not used.
    const QString name = windowsPath.section(QLatin1Char('\\'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        result.reason = failure(QStringLiteral("%1 is not a file name").arg(windowsPath));
        return result;
    }

    // Every copy the media hold, each extracted beside the destination; the newest version is kept. A copy
    // that cannot be read whole fails the file: an older one is not taken in its place.
    struct Candidate {
        QString file;
        QString from;
        pe::FileVersion version;
        bool hasVersion = false;
    };
    QVector<Candidate> candidates;
    auto cleanUp = [&] {
        for (const Candidate &candidate : qAsConst(candidates))
            QFile::remove(candidate.file);
    };
    auto take = [&](const QString &from, const std::function<Fetch(const QString &)> &extract) -> bool {
        Candidate candidate;
        // The candidates go to hostFile.0, hostFile.1 and so on, numbered by how many were kept. A
        // NotHeld result leaves no file, so the next candidate reuses its number.
        candidate.file = hostFile + QStringLiteral(".%1").arg(candidates.size());
        candidate.from = from;
        QFile::remove(candidate.file);
        const Fetch got = extract(candidate.file);
        // Failed stops the search and records the reason; NotHeld is passed over without a
        // message.
        if (got.outcome == Outcome::Failed) {
            QFile::remove(candidate.file);
            result.reason = failure(got.reason);
            return false;
        }
        if (got.outcome == Outcome::Restored) {
            // A copy without a version resource is kept too; it can still win when no copy has a
            // version.
            candidate.hasVersion = readVersion(candidate.file, &candidate.version);
            candidates.append(candidate);
        }
        return true;
    };

    // In Setup's order of preference, which decides between copies of the same version: the service packs'
    // cabinets, the plain file, its one-file cabinet, the base DRIVER.CAB.
    const QStringList cabinets = m_inCabinet.value(name.toLower());
    auto fromCabinet = [&](const QString &cabinet) {
        return take(QFileInfo(cabinet).fileName(),
                    [&](const QString &file) { return extractFromCabinet(cabinet, name, file); });
    };
    // Once any step fails, sound stays false and no later copy is extracted.
    bool sound = true;
    for (const QString &cabinet : cabinets) {
        // The cabinets other than DRIVER.CAB go first, in m_cabinets order, so the highest service
        // pack comes first.
        if (sound && QFileInfo(cabinet).fileName().compare(QLatin1String("DRIVER.CAB"), Qt::CaseInsensitive) != 0)
            sound = fromCabinet(cabinet);
    }
    const QString plain = i386Entry(name);
    if (sound && !plain.isEmpty())
        sound = take(name, [&](const QString &file) { return copyPlain(plain, file); });
    // The one-file compressed cabinet, such as NAME.EX_, directly in I386.
    const QString packed = i386Entry(compressedName(name));
    if (sound && !packed.isEmpty())
        sound = fromCabinet(m_iso ? m_isoFiles.value(packed.toLower()) : QDir(m_i386).filePath(packed));
    for (const QString &cabinet : cabinets) {
        if (sound && QFileInfo(cabinet).fileName().compare(QLatin1String("DRIVER.CAB"), Qt::CaseInsensitive) == 0)
            sound = fromCabinet(cabinet);
    }
    if (!sound) {
        cleanUp();
        return result;
    }
    // When no copy was found, the damaged cabinets are named as well, since the file could be in
    // one of them.
    if (candidates.isEmpty()) {
        result.outcome = Outcome::NotHeld;
        result.reason = failure(
            m_damaged.isEmpty()
                ? QStringLiteral("the media do not hold %1").arg(name)
                : QStringLiteral("the media do not hold %1 (%2)").arg(name, m_damaged.join(QStringLiteral("; "))));
        return result;
    }
    // A later candidate replaces the best only when it has a version and the best has none, or
    // when its version is strictly newer; a tie keeps the earlier one. Example: SP3.CAB's
    // 5.1.2600.5512 beats the plain file's 5.1.2600.0.
    int best = 0;
    for (int i = 1; i < candidates.size(); ++i) {
        if (candidates[i].hasVersion
            && (!candidates[best].hasVersion || newer(candidates[i].version, candidates[best].version)))
            best = i;
    }
    // rename fails when hostFile already exists. cleanUp then removes every remaining candidate,
    // including the best one when it was not moved.
    const bool moved = QFile::rename(candidates[best].file, hostFile);
    cleanUp();
    if (!moved) {
        result.reason = failure(QStringLiteral("cannot write %1").arg(hostFile));
        return result;
    }
    result.outcome = Outcome::Restored;
    return result;
}
