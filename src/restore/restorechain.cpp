/*
 * Keeps the restore sources of one target in the user's order and answers each request for a file
 * by trying them one after the other. sourceFor picks the kind of source from what the path holds;
 * addPath and add open it against the target at once and store it in an Entry, together with the
 * reason it was refused, if any. restore() checks the path with plainBelow, then has each usable
 * source write the file to a numbered part file in workFolder. It reads that file back, deletes it
 * and checks its build with checkBuild and sameBuild; the first source that passes gives the
 * result. prefetch shortens the list of paths source by source, and describe opens a throwaway
 * source for the settings page.
 */
#include "restore/restorechain.h"

#include "restore/installationsource.h"
#include "restore/installimagesource.h"
#include "restore/restoresettings.h"
#include "restore/xpmediasource.h"
#include "util/pereader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

// Info messages and above are on by default for this category; debug messages stay off unless
// logging rules turn them on.
Q_LOGGING_CATEGORY(lcRestore, "fixwarden.restore", QtInfoMsg)

namespace {

// A path of a file in the target's Windows folder, with no component that Windows would fold into a step up
// ("..", ". .", ".. "): only such a path is asked of any source.
bool plainBelow(const QString &path, const QString &windowsFolder)
{
    // The backslash is appended so that "C:\Windows2\x" does not pass for a path under
    // "C:\Windows". An empty Windows folder, which means the target could not be read, refuses
    // every path. The comparison ignores case.
    if (windowsFolder.isEmpty() || !path.startsWith(windowsFolder + QLatin1Char('\\'), Qt::CaseInsensitive))
        return false;
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    static const QRegularExpression dotsOnly(QStringLiteral("^[. ]*$"));
    // The path is split on both separators because Windows accepts "/" as well. An empty part (a
    // doubled or trailing separator) or a part of only dots and spaces refuses the path:
    // "C:\Windows\System32\. .\x" fails on ". .", and "C:\Windows\" fails on its empty remainder.
    for (const QString &part : path.mid(windowsFolder.size() + 1).split(separators)) {
        if (part.isEmpty() || dotsOnly.match(part).hasMatch())
            return false;
    }
    return true;
}

// Whether a program file of fileBuild belongs to a Windows of targetBuild. A service pack that raised the
// build (Vista's 6001 and 6002, 7's 7601) left every file it did not touch at the release's earlier build:
// Windows 7 SP1 and its install media hold thousands of 6.1.7600 files. A file of a later pack than the
// target's is not its own.
bool sameBuild(int fileBuild, int targetBuild)
{
    // Two builds of different releases, or one build not listed below, match only when they are
    // equal.
    if (fileBuild == targetBuild)
        return true;
    static const QVector<QVector<int>> servicePackReleases = {{6000, 6001, 6002, 6003}, {7600, 7601}};
    for (const QVector<int> &release : servicePackReleases) {
        // Example: a file of 7600 for target 7601 gives true; a file of 7601 for target 7600 gives
        // false; a file of 6001 for target 6003 gives true.
        if (release.contains(fileBuild) && release.contains(targetBuild))
            return fileBuild < targetBuild;
    }
    return false;
}

} // namespace

RestoreChain::RestoreChain(const RestoreTarget &target) : m_target(target) {}

RestoreChain::~RestoreChain()
{
    // Each Entry owns its source through a unique_ptr, so deleting the entries also destroys the
    // sources.
    qDeleteAll(m_entries);
}

std::unique_ptr<RestoreChain> RestoreChain::fromSettings()
{
    // The target is read once here, and every source added later is opened against this same
    // target.
    auto chain = std::make_unique<RestoreChain>(RestoreTarget::ofEngine());
    for (const QString &path : RestoreSettings::sources())
        chain->addPath(path);
    return chain;
}

std::unique_ptr<RestoreSource> RestoreChain::sourceFor(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (path.isEmpty() || !info.exists()) {
        *reason = QStringLiteral("%1: there is no such file or folder, or the media cannot be read").arg(shown);
        return nullptr;
    }
    // The ISO test comes before the general file case because any other file is taken to be an
    // install image. For a folder, the order below is install image, then I386, then installation.
    if (info.isFile() && XpMediaSource::isIsoFile(path))
        return std::make_unique<XpMediaSource>(path);
    if (info.isFile())
        return std::make_unique<InstallImageSource>(path);
    if (!info.isDir() || !info.isReadable()) {
        *reason = QStringLiteral("%1: the media cannot be read").arg(shown);
        return nullptr;
    }
    if (!InstallImageSource::imageInFolder(path).isEmpty())
        return std::make_unique<InstallImageSource>(path);
    if (!XpMediaSource::i386Folder(path).isEmpty())
        return std::make_unique<XpMediaSource>(path);
    if (InstallationSource::looksLikeInstallation(path))
        return std::make_unique<InstallationSource>(path);
    *reason = QStringLiteral("%1: the folder holds neither sources\\install.wim or install.esd, nor I386, nor a "
                             "Windows installation")
                  .arg(shown);
    return nullptr;
}

void RestoreChain::addPath(const QString &path)
{
    QString reason;
    std::unique_ptr<RestoreSource> source = sourceFor(path, &reason);
    // A path that names no source still gets an Entry, with no source, so that unusable() and
    // every restore() reason list it in its place in the chain.
    if (!source) {
        auto *entry = new Entry;
        entry->unusable = reason;
        qCWarning(lcRestore).noquote() << "restore source not used:" << reason;
        m_entries.append(entry);
        return;
    }
    add(std::move(source));
}

void RestoreChain::add(std::unique_ptr<RestoreSource> source)
{
    auto *entry = new Entry;
    // label() is read only after open(), because a source's label can depend on what open found;
    // XpMediaSource, for example, names its I386 folder only once it has found it.
    entry->unusable = source->open(m_target);
    if (!entry->unusable.isEmpty())
        qCWarning(lcRestore).noquote() << "restore source not used:" << entry->unusable;
    else
        qCInfo(lcRestore).noquote() << "restoring from" << source->label() << "for" << m_target.describe();
    entry->source = std::move(source);
    m_entries.append(entry);
}

QStringList RestoreChain::unusable() const
{
    QStringList reasons;
    for (const Entry *entry : m_entries) {
        if (!entry->unusable.isEmpty())
            reasons << entry->unusable;
    }
    return reasons;
}

void RestoreChain::prefetch(const QStringList &windowsPaths, const QString &workFolder,
                            const std::function<bool()> &stopRequested)
{
    QStringList left;
    for (const QString &path : windowsPaths) {
        // Paths are passed through the same gate as restore(), so no source ever sees a path that
        // restore would refuse.
        if (plainBelow(path, m_target.windowsFolder))
            left << path;
    }
    int pass = 0;
    for (const Entry *entry : qAsConst(m_entries)) {
        // The stop request is checked before each source, and the loop also ends once every path
        // is ready.
        if (left.isEmpty() || stopRequested())
            break;
        if (!entry->unusable.isEmpty() || !entry->source)
            continue;
        // Each usable source gets its own cache folder ("cache-1", "cache-2", …), counted within
        // this call only.
        const QString cache = QDir(workFolder).filePath(QStringLiteral("cache-%1").arg(++pass));
        // A path that one source reports as ready is removed from the list, so the later sources
        // are not asked for it.
        for (const QString &ready : entry->source->prefetch(left, cache, stopRequested))
            left.removeAll(ready);
    }
}

RestoreChain::Result RestoreChain::restore(const QString &windowsPath, const QString &workFolder)
{
    Result result;
    QStringList reasons;
    // The file name is the last backslash component; it is used only in messages.
    const QString fileName = windowsPath.section(QLatin1Char('\\'), -1);
    if (!plainBelow(windowsPath, m_target.windowsFolder)) {
        result.reason = QStringLiteral("%1 is not a plain path below the Windows folder: it is asked of no source")
                            .arg(windowsPath);
        return result;
    }
    QDir().mkpath(workFolder);
    for (const Entry *entry : qAsConst(m_entries)) {
        // An unusable entry adds its stored reason, so result.reason names every source of the
        // chain in order.
        if (!entry->unusable.isEmpty() || !entry->source) {
            reasons << entry->unusable;
            continue;
        }
        RestoreSource &source = *entry->source;
        // m_counter is never reset, so each attempt gets a new part name. The old file is removed
        // first because fetch() requires that the host file does not exist.
        const QString part = QDir(workFolder).filePath(QStringLiteral("restore-%1.part").arg(++m_counter));
        QFile::remove(part);
        const RestoreSource::Fetch got = source.fetch(windowsPath, part);
        // On NotHeld or Failed the part file is removed anyway, the reason is kept and the next
        // source is tried.
        if (got.outcome != RestoreSource::Outcome::Restored) {
            QFile::remove(part);
            reasons << got.reason;
            continue;
        }
        QFile file(part);
        QByteArray bytes;
        QString reason;
        // The whole file is read into memory, up to kMaxFileSize (512 MiB). Whatever happens, the
        // part file is closed and removed below, so no part file is left in workFolder.
        if (!file.open(QIODevice::ReadOnly))
            reason = QStringLiteral("%1: what it gave cannot be read back: %2").arg(source.label(), file.errorString());
        else if (file.size() > kMaxFileSize)
            reason = QStringLiteral("%1: its %2 is larger than any system file").arg(source.label(), fileName);
        else
            bytes = file.readAll();
        file.close();
        file.remove();
        // The build is checked only when the bytes were read. A file of the wrong build moves on
        // to the next source instead of ending the restore.
        if (reason.isEmpty())
            reason = checkBuild(bytes, m_target, source.label(), fileName);
        if (!reason.isEmpty()) {
            reasons << reason;
            continue;
        }
        result.restored = true;
        result.bytes = bytes;
        result.source = source.label();
        return result;
    }
    // When no source gave the file, the reasons are joined with "; " in the order of the chain.
    result.reason = reasons.join(QStringLiteral("; "));
    return result;
}

QString RestoreChain::checkBuild(const QByteArray &bytes, const RestoreTarget &target, const QString &sourceLabel,
                                 const QString &fileName)
{
    pe::MemorySource source(bytes.constData(), std::size_t(bytes.size()));
    pe::FileVersion version;
    // The build is taken from the third part of the file version. Example: for target 19041, a
    // user32.dll of version 10.0.17763.1 is refused; for target 7601, a file of version
    // 6.1.7600.16385 passes through sameBuild.
    if (!pe::readFileVersion(source, &version))
        return QString(); // no version resource: nothing to tell a build by
    // When the target's build is unknown (0 or less), every file that has a version resource is
    // refused; only files without one pass.
    if (target.build <= 0)
        return QStringLiteral("%1: its %2 is for Windows build %3, and the build of this Windows cannot be read")
            .arg(sourceLabel, fileName)
            .arg(version.part[2]);
    if (!sameBuild(int(version.part[2]), target.build))
        return QStringLiteral("%1: its %2 is for Windows build %3; this Windows is build %4")
            .arg(sourceLabel, fileName)
            .arg(version.part[2])
            .arg(target.build);
    return QString();
}

RestoreChain::Description RestoreChain::describe(const QString &path, const RestoreTarget &target)
{
    Description description;
    // The label starts as the native path so that a path that names no source still shows what was
    // given; after open it is replaced by the source's own label.
    description.label = QDir::toNativeSeparators(path);
    std::unique_ptr<RestoreSource> source = sourceFor(path, &description.reason);
    if (!source)
        return description;
    // A look at what it holds: the whole image is read for its integrity only when files are taken from it.
    if (auto *image = dynamic_cast<InstallImageSource *>(source.get()))
        image->setCheckIntegrity(false);
    description.reason = source->open(target);
    description.label = source->label();
    description.holds = source->holds();
    return description;
}
