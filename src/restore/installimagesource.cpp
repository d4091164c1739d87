/*
 * Restores files from a Windows install image (WIM or ESD) read through wimlib. open() resolves
 * the given path to an image file, opens it, and records each image's edition, architecture, build
 * and update level. It then chooses the image that matches the target, and fetch() and prefetch()
 * read only that image. prefetch() extracts many files in one pass into a cache folder; fetch()
 * moves a cached file into place when there is one and otherwise extracts the file alone. Built
 * without the library, open and fetch only report that images cannot be read, so the caller goes
 * on to the next source.
 */
#include "restore/installimagesource.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef FIXWARDEN_HAVE_WIMLIB
#include <wimlib.h>
#endif

#include <mutex>
#include <string>

#ifdef FIXWARDEN_HAVE_WIMLIB
namespace {

#ifdef _WIN32
using TString = std::wstring;
// wimlib takes native strings: wide on Windows, narrow UTF-8 elsewhere. These helpers convert in
// both directions, and a null from the library becomes an empty string.
TString toT(const QString &text)
{
    return text.toStdWString();
}
QString fromT(const wimlib_tchar *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}
#else
using TString = std::string;
TString toT(const QString &text)
{
    return text.toStdString();
}
QString fromT(const wimlib_tchar *text)
{
    return text ? QString::fromUtf8(text) : QString();
}
#endif

// Once per process: paths inside an image are matched in any case, as Windows matches them.
void initLibrary()
{
    static std::once_flag once;
    // call_once runs the global init exactly once, even if several threads reach it first at the
    // same time.
    std::call_once(once, [] { wimlib_global_init(WIMLIB_INIT_FLAG_DEFAULT_CASE_INSENSITIVE); });
}

// Turns the image's numeric architecture property into a name such as "x64", so open can compare
// it with target.arch. Text that is not a number, or a number not listed, is returned unchanged.
QString archName(const QString &number)
{
    bool ok = false;
    const int value = number.toInt(&ok);
    if (!ok)
        return number;
    switch (value) {
    case 0:
        return QStringLiteral("x86");
    case 5:
        return QStringLiteral("arm");
    case 9:
        return QStringLiteral("x64");
    case 12:
        return QStringLiteral("arm64");
    default:
        return number;
    }
}

// What the user is told for a failure of the library.
QString errorText(int code)
{
    switch (code) {
    case WIMLIB_ERR_NOT_A_WIM_FILE:
        return QStringLiteral("it is not a WIM or ESD file");
    case WIMLIB_ERR_INTEGRITY:
        return QStringLiteral("it fails its integrity check: the file is damaged");
    case WIMLIB_ERR_INVALID_RESOURCE_HASH:
        return QStringLiteral("the file's data does not match its checksum in the image: the image is damaged");
    case WIMLIB_ERR_OPEN:
        return QStringLiteral("it cannot be opened");
    case WIMLIB_ERR_READ:
    case WIMLIB_ERR_UNEXPECTED_END_OF_FILE:
        return QStringLiteral("it cannot be read whole (truncated, or the media is unreadable)");
    case WIMLIB_ERR_IS_SPLIT_WIM:
        return QStringLiteral("it is one part of a split image, which is not supported");
    default:
        // Codes not listed fall back to the library's own message.
        return fromT(wimlib_get_error_string(static_cast<enum wimlib_error_code>(code)));
    }
}

// Filled by noteEntry while wimlib walks the entry at one path. found stays false when the
// callback never ran.
struct EntryFacts {
    bool found = false;
    quint32 attributes = 0;
};

int noteEntry(const struct wimlib_dir_entry *entry, void *context)
{
    auto *facts = static_cast<EntryFacts *>(context);
    facts->found = true;
    facts->attributes = entry->attributes;
    // Returning 0 lets the iteration go on rather than abort.
    return 0;
}

} // namespace
#endif

// For example, "Professional", "x64", build 19041 and spBuild 1 give "Professional x64 build
// 19041.1". An spBuild of 0 is left off.
QString InstallImageSource::Image::describe() const
{
    QString text = QStringLiteral("%1 %2 build %3")
                       .arg(editionId.isEmpty() ? QStringLiteral("(no edition)") : editionId,
                            arch.isEmpty() ? QStringLiteral("(no architecture)") : arch)
                       .arg(build);
    if (spBuild > 0)
        text += QStringLiteral(".%1").arg(spBuild);
    return text;
}

InstallImageSource::InstallImageSource(const QString &path) : m_givenPath(path) {}

InstallImageSource::~InstallImageSource()
{
#ifdef FIXWARDEN_HAVE_WIMLIB
    // The prefetched files are deleted before the image handle is freed.
    dropCache();
    if (m_wim)
        wimlib_free(m_wim);
#endif
}

// Looks for a "sources" subfolder in any case, and inside it for install.wim, then install.esd,
// also in any case. Because the outer loop runs over the wanted names, a .wim wins even when the
// listing puts the .esd first. The result is empty when neither file is there.
QString InstallImageSource::imageInFolder(const QString &folder)
{
    QDir root(folder);
    for (const QString &sources : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (sources.compare(QLatin1String("sources"), Qt::CaseInsensitive) != 0)
            continue;
        const QDir dir(root.filePath(sources));
        const QStringList files = dir.entryList(QDir::Files);
        for (const char *wanted : {"install.wim", "install.esd"}) {
            for (const QString &name : files) {
                if (name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0)
                    return dir.filePath(name);
            }
        }
    }
    return QString();
}

QString InstallImageSource::label() const
{
    // Before open resolves a file, the label names the path as given; once an image is chosen, it
    // also names that image's index.
    const QString file = m_file.isEmpty() ? m_givenPath : m_file;
    if (m_chosen > 0)
        return QStringLiteral("install image %1, image %2").arg(QDir::toNativeSeparators(file)).arg(m_chosen);
    return QStringLiteral("install image %1").arg(QDir::toNativeSeparators(file));
}

QString InstallImageSource::failure(const QString &what) const
{
    return QStringLiteral("%1: %2").arg(label(), what);
}

#ifdef FIXWARDEN_HAVE_WIMLIB
QString InstallImageSource::open(const RestoreTarget &target)
{
    initLibrary();
    m_windowsFolder = target.windowsFolder;
    const QFileInfo given(m_givenPath);
    if (given.isDir()) {
        m_file = imageInFolder(m_givenPath);
        if (m_file.isEmpty())
            return failure(QStringLiteral("the folder holds no sources\\install.wim or install.esd"));
    } else if (given.isFile()) {
        m_file = m_givenPath;
    } else {
        return failure(QStringLiteral("there is no such file or folder"));
    }
    if (QFileInfo(m_file).suffix().compare(QLatin1String("iso"), Qt::CaseInsensitive) == 0)
        return failure(
            QStringLiteral("an ISO file is not read directly: mount the ISO and point at the mounted folder"));

    // Reopening frees the earlier handle and forgets its images and choice, so after a failed open
    // m_chosen stays 0 and fetch refuses.
    if (m_wim) {
        wimlib_free(m_wim);
        m_wim = nullptr;
    }
    m_images.clear();
    m_chosen = 0;
    // The integrity table, where the image has one, is checked once here: a damaged file is refused whole.
    const int flags = WIMLIB_OPEN_FLAG_ERROR_IF_SPLIT | (m_checkIntegrity ? WIMLIB_OPEN_FLAG_CHECK_INTEGRITY : 0);
    const int opened = wimlib_open_wim(toT(m_file).c_str(), flags, &m_wim);
    if (opened != 0) {
        // Reset to null on failure, so neither the destructor nor a later call frees or uses it.
        m_wim = nullptr;
        return failure(errorText(opened));
    }
    struct wimlib_wim_info info;
    wimlib_get_wim_info(m_wim, &info);
    // Image indexes in a WIM run from 1 to image_count.
    for (int index = 1; index <= int(info.image_count); ++index) {
        auto property = [&](const char *name) {
            return fromT(wimlib_get_image_property(m_wim, index, toT(QLatin1String(name)).c_str()));
        };
        Image image;
        image.index = index;
        image.name = fromT(wimlib_get_image_name(m_wim, index));
        image.editionId = property("WINDOWS/EDITIONID").trimmed();
        image.arch = archName(property("WINDOWS/ARCH").trimmed());
        // toInt gives 0 for a missing or non-numeric property, so such an image matches no real
        // build.
        image.build = property("WINDOWS/VERSION/BUILD").trimmed().toInt();
        image.spBuild = property("WINDOWS/VERSION/SPBUILD").trimmed().toInt();
        m_images.append(image);
    }

    if (target.editionId.isEmpty())
        return failure(QStringLiteral("the edition of this Windows is not known, so no image can be chosen"));
    const Image *best = nullptr;
    // Among images with the target's edition, architecture and build: the first image whose
    // spBuild equals the target's revision is kept. Until one is found, a higher spBuild replaces
    // a lower one. For example, with revision 500, images at 300, 500 and 700 give 500, while only
    // 300 and 700 give 700.
    for (const Image &image : qAsConst(m_images)) {
        if (image.editionId.compare(target.editionId, Qt::CaseInsensitive) != 0 || image.arch != target.arch
            || image.build != target.build)
            continue;
        // The same update level as the target if there is one, else the newest.
        if (!best || (image.spBuild == target.revision && best->spBuild != target.revision)
            || (best->spBuild != target.revision && image.spBuild > best->spBuild))
            best = &image;
    }
    if (!best) {
        // Lists every image in the file, so the user sees what it offers instead.
        return failure(QStringLiteral("it holds no image of %1 %2 build %3 (it holds: %4)")
                           .arg(target.editionId, target.arch)
                           .arg(target.build)
                           .arg(m_images.isEmpty() ? QStringLiteral("no image") : holds()));
    }
    m_chosen = best->index;
    return QString();
}

// Accepts only the "X:\..." form with at least one character after the backslash. It drops the
// drive and turns backslashes into slashes, keeping the leading one, so "C:\Windows\x.dll" becomes
// "/Windows/x.dll". Any "." or ".." part refuses the path, so it names exactly one entry below the
// image root.
QString InstallImageSource::pathInImage(const QString &windowsPath, QString *reason) const
{
    // "C:\Windows\System32\x.dll" is "/Windows/System32/x.dll" in the image.
    if (windowsPath.size() < 4 || windowsPath.at(1) != QLatin1Char(':') || windowsPath.at(2) != QLatin1Char('\\')) {
        *reason = QStringLiteral("%1 is not a path of this Windows").arg(windowsPath);
        return QString();
    }
    const QString below = windowsPath.mid(2).replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString &part : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            *reason = QStringLiteral("%1 is not a plain path").arg(windowsPath);
            return QString();
        }
    }
    return below;
}

// Forgets every prefetched file and deletes the cache folder with whatever is still in it. Files
// that fetch has already moved out are not affected.
void InstallImageSource::dropCache()
{
    m_cached.clear();
    if (!m_cacheFolder.isEmpty())
        QDir(m_cacheFolder).removeRecursively();
    m_cacheFolder.clear();
}

namespace {

// Carries the stop callback through the void pointer context of wimlib's C progress callback.
struct PassControl {
    const std::function<bool()> *stopRequested;
};

// Called on each progress message of an extraction. A stop request aborts it, and the extraction
// then returns nonzero.
enum wimlib_progress_status passProgress(enum wimlib_progress_msg, union wimlib_progress_info *, void *context)
{
    const auto *control = static_cast<const PassControl *>(context);
    return (*control->stopRequested)() ? WIMLIB_PROGRESS_STATUS_ABORT : WIMLIB_PROGRESS_STATUS_CONTINUE;
}

} // namespace

QStringList InstallImageSource::prefetch(const QStringList &windowsPaths, const QString &cacheFolder,
                                         const std::function<bool()> &stopRequested)
{
    // A new prefetch first discards any earlier cache, and nothing is cached unless an image was
    // chosen.
    dropCache();
    if (!m_wim || m_chosen <= 0)
        return {};
    QStringList held;
    std::vector<TString> inImage;
    for (const QString &windowsPath : windowsPaths) {
        QString reason;
        const QString below = pathInImage(windowsPath, &reason);
        EntryFacts facts;
        // Skips paths that are malformed, absent from the image, folders or reparse points. fetch
        // deals with these one at a time and says why each fails.
        if (below.isEmpty() || wimlib_iterate_dir_tree(m_wim, m_chosen, toT(below).c_str(), 0, noteEntry, &facts) != 0
            || !facts.found
            || (facts.attributes & (WIMLIB_FILE_ATTRIBUTE_DIRECTORY | WIMLIB_FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        held << windowsPath;
        inImage.push_back(toT(below));
    }
    // One file gains nothing from a pass of its own.
    if (held.size() < 2)
        return {};
    // These pointers point into the strings in inImage, which outlive the extraction call.
    std::vector<const wimlib_tchar *> paths;
    for (const TString &path : inImage)
        paths.push_back(path.c_str());

    m_cacheFolder = cacheFolder;
    // The folder is emptied first, so the scan below finds only this pass's files.
    QDir(m_cacheFolder).removeRecursively();
    if (!QDir().mkpath(m_cacheFolder)) {
        m_cacheFolder.clear();
        return {};
    }
    PassControl control{&stopRequested};
    wimlib_register_progress_function(m_wim, passProgress, &control);
    // Without the flag that flattens folders, the image's folder structure is kept below the cache
    // folder, and the keys built below rely on that.
    const int extracted = wimlib_extract_paths(m_wim, m_chosen, toT(m_cacheFolder).c_str(), paths.data(), paths.size(),
                                               WIMLIB_EXTRACT_FLAG_NO_ACLS | WIMLIB_EXTRACT_FLAG_NO_ATTRIBUTES);
    // Unregistered at once, because control lives in this call's frame and a later extraction in
    // fetch must not reach it.
    wimlib_register_progress_function(m_wim, nullptr, nullptr);
    if (extracted != 0) {
        // A damaged stream, a stop, a full disk: every file is read on its own again, and each says why.
        dropCache();
        return {};
    }
    QDirIterator files(m_cacheFolder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        // Keys are the path below the cache folder in lower case with a leading slash, such as
        // "/windows/system32/x.dll". This is the same form fetch looks up, so the spelling of a
        // path does not matter.
        m_cached.insert(QLatin1Char('/') + QDir(m_cacheFolder).relativeFilePath(file).toLower(), file);
    }
    return held;
}

QString InstallImageSource::holds() const
{
    QStringList parts;
    for (const Image &image : m_images)
        parts << image.describe();
    return parts.join(QStringLiteral("; "));
}

RestoreSource::Fetch InstallImageSource::fetch(const QString &windowsPath, const QString &hostFile)
{
    Fetch result;
    if (!m_wim || m_chosen <= 0) {
        result.reason = failure(QStringLiteral("no image of this Windows was chosen"));
        return result;
    }
    QString reason;
    const QString below = pathInImage(windowsPath, &reason);
    if (below.isEmpty()) {
        result.reason = failure(reason);
        return result;
    }
    // What a prefetch extracted already, checked against its SHA-1 as it was.
    const QString cached = m_cached.take(below.toLower());
    if (!cached.isEmpty()) {
        // If the move fails, the cached copy is deleted and the file is extracted on its own
        // below.
        if (QFile::rename(cached, hostFile)) {
            result.outcome = Outcome::Restored;
            return result;
        }
        QFile::remove(cached);
    }
    const TString inImage = toT(below);

    EntryFacts facts;
    const int found = wimlib_iterate_dir_tree(m_wim, m_chosen, inImage.c_str(), 0, noteEntry, &facts);
    // A path the image lacks, and a lookup that produced no entry, both mean NotHeld; any other
    // error is a failure.
    if (found == WIMLIB_ERR_PATH_DOES_NOT_EXIST || (found == 0 && !facts.found)) {
        result.outcome = Outcome::NotHeld;
        result.reason = failure(QStringLiteral("the image does not hold %1").arg(windowsPath));
        return result;
    }
    if (found != 0) {
        result.reason = failure(errorText(found));
        return result;
    }
    if (facts.attributes & (WIMLIB_FILE_ATTRIBUTE_DIRECTORY | WIMLIB_FILE_ATTRIBUTE_REPARSE_POINT)) {
        result.reason = failure(QStringLiteral("%1 is not a plain file in the image").arg(windowsPath));
        return result;
    }

    // Extracted alone into a folder of its own beside the destination, then moved into place: whatever
    // fails leaves nothing under the destination's name.
    const QString work = hostFile + QStringLiteral(".extract");
    // Leftovers from an earlier attempt are cleared first, so the one-file check counts only this
    // extraction.
    QDir(work).removeRecursively();
    if (!QDir().mkpath(work)) {
        result.reason = failure(QStringLiteral("cannot make the folder %1").arg(work));
        return result;
    }
    const wimlib_tchar *paths[] = {inImage.c_str()};
    // The flag that flattens folders puts the file straight into work under its own name.
    const int extracted = wimlib_extract_paths(m_wim, m_chosen, toT(work).c_str(), paths, 1,
                                               WIMLIB_EXTRACT_FLAG_NO_PRESERVE_DIR_STRUCTURE
                                                   | WIMLIB_EXTRACT_FLAG_NO_ACLS | WIMLIB_EXTRACT_FLAG_NO_ATTRIBUTES);
    const QStringList files = QDir(work).entryList(QDir::Files);
    // The extraction must leave exactly one file; otherwise the work folder goes and nothing is
    // moved.
    if (extracted != 0 || files.size() != 1) {
        QDir(work).removeRecursively();
        result.reason = failure(extracted != 0 ? errorText(extracted)
                                               : QStringLiteral("%1 was not extracted").arg(windowsPath));
        return result;
    }
    // QFile::rename does not overwrite, so an existing hostFile makes the move fail.
    const bool moved = QFile::rename(QDir(work).filePath(files.first()), hostFile);
    // The work folder is removed whether or not the move succeeded.
    QDir(work).removeRecursively();
    if (!moved) {
        result.reason = failure(QStringLiteral("cannot write %1").arg(hostFile));
        return result;
    }
    result.outcome = Outcome::Restored;
    return result;
}

#else

// A build without the install-image library (a Windows build where it could not be made) names the image
// and says it cannot read it, so the next source is asked.
QString InstallImageSource::open(const RestoreTarget &)
{
    return failure(QStringLiteral("this build of FixWarden cannot read install images"));
}

QString InstallImageSource::holds() const
{
    return QString();
}

RestoreSource::Fetch InstallImageSource::fetch(const QString &, const QString &)
{
    Fetch result;
    result.reason = failure(QStringLiteral("this build of FixWarden cannot read install images"));
    return result;
}

QStringList InstallImageSource::prefetch(const QStringList &, const QString &, const std::function<bool()> &)
{
    // Nothing is prefetched, so each file goes through fetch, which reports that install images
    // cannot be read.
    return {};
}

#endif
