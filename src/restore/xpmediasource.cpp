#include "restore/xpmediasource.h"

#include "util/pereader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef FIXWARDEN_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

#include <algorithm>
#include <functional>
#include <memory>

namespace {

#ifdef FIXWARDEN_HAVE_LIBARCHIVE
using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive *)>;

ArchivePtr openCabinet(const QString &path, QString *reason)
{
    ArchivePtr reader(archive_read_new(), archive_read_free);
    archive_read_support_format_cab(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK) {
        *reason = QStringLiteral("the cabinet %1 cannot be read: %2")
                      .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(archive_error_string(reader.get())));
        return ArchivePtr(nullptr, archive_read_free);
    }
    return reader;
}

QString entryName(struct archive_entry *entry)
{
    const char *utf8 = archive_entry_pathname_utf8(entry);
    const QString path = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
    return path.section(QRegularExpression(QStringLiteral("[\\\\/]")), -1);
}

// The entry named `name` of a cabinet, written to hostFile. NotHeld when the cabinet has no such entry.
RestoreSource::Fetch extractFromCabinet(const QString &cabinet, const QString &name, const QString &hostFile)
{
    RestoreSource::Fetch result;
    const QString shown = QDir::toNativeSeparators(cabinet);
    ArchivePtr reader = openCabinet(cabinet, &result.reason);
    if (!reader)
        return result;
    struct archive_entry *entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (entryName(entry).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const qint64 claimed = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
        if (claimed > XpMediaSource::kMaxFileSize) {
            result.reason = QStringLiteral("the cabinet %1 claims %2 bytes for %3, more than any system file")
                                .arg(shown)
                                .arg(claimed)
                                .arg(name);
            return result;
        }
        QFile out(hostFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            result.reason = QStringLiteral("cannot write %1: %2").arg(hostFile, out.errorString());
            return result;
        }
        qint64 total = 0;
        char buffer[64 * 1024];
        la_ssize_t got;
        QString error;
        while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
            total += got;
            if (total > XpMediaSource::kMaxFileSize) {
                error = QStringLiteral("more than %1 bytes").arg(XpMediaSource::kMaxFileSize);
                break;
            }
            if (out.write(buffer, got) != got) {
                error = QStringLiteral("cannot write %1: %2").arg(hostFile, out.errorString());
                break;
            }
        }
        if (error.isEmpty() && got < 0)
            error = QString::fromLocal8Bit(archive_error_string(reader.get()));
        // A cabinet whose data ends before the size its directory gives is damaged, whatever the
        // decompressor made of it.
        if (error.isEmpty() && claimed >= 0 && total != claimed)
            error = QStringLiteral("it gives %1 %2 bytes but holds %3").arg(name).arg(claimed).arg(total);
        out.close();
        if (!error.isEmpty()) {
            out.remove();
            result.reason = QStringLiteral("the cabinet %1 is damaged: %2").arg(shown, error);
            return result;
        }
        result.outcome = RestoreSource::Outcome::Restored;
        return result;
    }
    if (status != ARCHIVE_EOF) {
        result.reason = QStringLiteral("the cabinet %1 is damaged: %2")
                            .arg(shown, QString::fromLocal8Bit(archive_error_string(reader.get())));
        return result;
    }
    result.outcome = RestoreSource::Outcome::NotHeld;
    return result;
}

#else
// Without libarchive a cabinet cannot be opened at all: each is reported, none is read.
struct NoArchive {};
using ArchivePtr = std::unique_ptr<NoArchive>;

ArchivePtr openCabinet(const QString &path, QString *reason)
{
    *reason = QStringLiteral("the cabinet %1 cannot be read by this build").arg(QDir::toNativeSeparators(path));
    return nullptr;
}

RestoreSource::Fetch extractFromCabinet(const QString &cabinet, const QString &, const QString &)
{
    RestoreSource::Fetch result;
    openCabinet(cabinet, &result.reason);
    return result;
}
#endif

bool readVersion(const QString &hostFile, pe::FileVersion *version)
{
    pe::StdioSource source(QFile::encodeName(hostFile).toStdString());
    return source.isOpen() && pe::readFileVersion(source, version);
}

bool newer(const pe::FileVersion &a, const pe::FileVersion &b)
{
    return std::lexicographical_compare(std::begin(b.part), std::end(b.part), std::begin(a.part), std::end(a.part));
}

QString findEntry(const QDir &dir, const QString &name, QDir::Filters filters)
{
    for (const QString &entry : dir.entryList(filters | QDir::NoDotAndDotDot)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return QString();
}

} // namespace

XpMediaSource::XpMediaSource(const QString &root) : m_root(root) {}

QString XpMediaSource::i386Folder(const QString &root)
{
    const QFileInfo info(root);
    if (info.isDir() && info.fileName().compare(QLatin1String("I386"), Qt::CaseInsensitive) == 0)
        return root;
    return info.isDir() ? findEntry(QDir(root), QStringLiteral("I386"), QDir::Dirs) : QString();
}

QString XpMediaSource::compressedName(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return name + QStringLiteral("._");
    if (name.size() - dot - 1 < 3)
        return name + QLatin1Char('_');
    return name.left(name.size() - 1) + QLatin1Char('_');
}

QString XpMediaSource::label() const
{
    return QStringLiteral("XP install media %1").arg(QDir::toNativeSeparators(m_i386.isEmpty() ? m_root : m_i386));
}

QString XpMediaSource::failure(const QString &what) const
{
    return QStringLiteral("%1: %2").arg(label(), what);
}

QString XpMediaSource::open(const RestoreTarget &target)
{
    m_i386 = i386Folder(m_root);
    m_cabinets.clear();
    m_inCabinet.clear();
    m_damaged.clear();
    if (m_i386.isEmpty())
        return failure(QStringLiteral("the folder holds no I386 folder"));
    // XP is build 2600, its x64 edition and Server 2003 3790: the media serve nothing newer.
    if (target.build > 3790)
        return failure(
            QStringLiteral("XP install media serve Windows XP only; this Windows is %1").arg(target.describe()));

    const QDir dir(m_i386);
    QStringList servicePacks;
    const QRegularExpression spCabinet(QStringLiteral("^SP(\\d+)\\.CAB$"), QRegularExpression::CaseInsensitiveOption);
    for (const QString &file : dir.entryList(QDir::Files)) {
        if (spCabinet.match(file).hasMatch())
            servicePacks << file;
    }
    std::sort(servicePacks.begin(), servicePacks.end(), [&](const QString &a, const QString &b) {
        return spCabinet.match(a).captured(1).toInt() > spCabinet.match(b).captured(1).toInt();
    });
    for (const QString &file : qAsConst(servicePacks))
        m_cabinets << dir.filePath(file);
    const QString driverCab = findEntry(dir, QStringLiteral("DRIVER.CAB"), QDir::Files);
    if (!driverCab.isEmpty())
        m_cabinets << driverCab;

    for (const QString &cabinet : qAsConst(m_cabinets)) {
        QString reason;
        ArchivePtr reader = openCabinet(cabinet, &reason);
        if (!reader) {
            m_damaged << reason;
            continue;
        }
#ifdef FIXWARDEN_HAVE_LIBARCHIVE
        struct archive_entry *entry = nullptr;
        int status;
        while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK)
            m_inCabinet[entryName(entry).toLower()] << cabinet;
        if (status != ARCHIVE_EOF)
            m_damaged << QStringLiteral("the cabinet %1 is damaged: %2")
                             .arg(QDir::toNativeSeparators(cabinet),
                                  QString::fromLocal8Bit(archive_error_string(reader.get())));
#endif
    }
    return QString();
}

QString XpMediaSource::holds() const
{
    if (m_i386.isEmpty())
        return QString();
    QStringList names;
    for (const QString &cabinet : m_cabinets)
        names << QFileInfo(cabinet).fileName();
    return names.isEmpty() ? QStringLiteral("Windows XP media (I386)")
                           : QStringLiteral("Windows XP media (I386 with %1)").arg(names.join(QStringLiteral(", ")));
}

RestoreSource::Fetch XpMediaSource::fetch(const QString &windowsPath, const QString &hostFile)
{
    Fetch result;
    if (m_i386.isEmpty()) {
        result.reason = failure(QStringLiteral("the folder holds no I386 folder"));
        return result;
    }
    const QString name = windowsPath.section(QLatin1Char('\\'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        result.reason = failure(QStringLiteral("%1 is not a file name").arg(windowsPath));
        return result;
    }
    const QDir dir(m_i386);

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
        candidate.file = hostFile + QStringLiteral(".%1").arg(candidates.size());
        candidate.from = from;
        QFile::remove(candidate.file);
        const Fetch got = extract(candidate.file);
        if (got.outcome == Outcome::Failed) {
            QFile::remove(candidate.file);
            result.reason = failure(got.reason);
            return false;
        }
        if (got.outcome == Outcome::Restored) {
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
    bool sound = true;
    for (const QString &cabinet : cabinets) {
        if (sound && QFileInfo(cabinet).fileName().compare(QLatin1String("DRIVER.CAB"), Qt::CaseInsensitive) != 0)
            sound = fromCabinet(cabinet);
    }
    const QString plain = findEntry(dir, name, QDir::Files);
    if (sound && !plain.isEmpty()) {
        sound = take(name, [&](const QString &file) {
            Fetch copied;
            if (QFile::copy(plain, file))
                copied.outcome = Outcome::Restored;
            else
                copied.reason = QStringLiteral("%1 cannot be read").arg(QDir::toNativeSeparators(plain));
            return copied;
        });
    }
    const QString packed = findEntry(dir, compressedName(name), QDir::Files);
    if (sound && !packed.isEmpty())
        sound = fromCabinet(packed);
    for (const QString &cabinet : cabinets) {
        if (sound && QFileInfo(cabinet).fileName().compare(QLatin1String("DRIVER.CAB"), Qt::CaseInsensitive) == 0)
            sound = fromCabinet(cabinet);
    }
    if (!sound) {
        cleanUp();
        return result;
    }
    if (candidates.isEmpty()) {
        result.outcome = Outcome::NotHeld;
        result.reason = failure(
            m_damaged.isEmpty()
                ? QStringLiteral("the media do not hold %1").arg(name)
                : QStringLiteral("the media do not hold %1 (%2)").arg(name, m_damaged.join(QStringLiteral("; "))));
        return result;
    }
    int best = 0;
    for (int i = 1; i < candidates.size(); ++i) {
        if (candidates[i].hasVersion
            && (!candidates[best].hasVersion || newer(candidates[i].version, candidates[best].version)))
            best = i;
    }
    const bool moved = QFile::rename(candidates[best].file, hostFile);
    cleanUp();
    if (!moved) {
        result.reason = failure(QStringLiteral("cannot write %1").arg(hostFile));
        return result;
    }
    result.outcome = Outcome::Restored;
    return result;
}
