#include "platform/offline/pathdoor.h"

#include "platform/offline/handlewalk.h"
#include "platform/offline/regularfile.h"
#include "util/logcategories.h"

#include <QDir>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace offline {
namespace {

QString fold(const QString &name) { return name.toCaseFolded(); }

qint64 modifiedNs(const char *hostPath)
{
    struct stat st;
    if (::stat(hostPath, &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

qint64 modifiedNs(const QString &hostPath)
{
    return modifiedNs(QFile::encodeName(hostPath).constData());
}

// Whether the path leads anywhere (following links, as stat does). access() asks only that, which the
// kernel answers without filling in a stat; the program runs as its own user, so the real and the
// effective user it checks with are the same.
bool hostExists(const char *hostPath)
{
    return ::access(hostPath, F_OK) == 0;
}

bool hostExists(const QString &hostPath)
{
    return hostExists(QFile::encodeName(hostPath).constData());
}

// A name as Windows would take it, not "." or "..": the last component of a path that ends in one
// is what the part before it names, plus that name.
bool isPlainName(const QStringRef &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// "C:" / "c:" at the start, also behind the "\\?\" prefix of long Win32 paths.
bool splitDrive(const QString &path, QChar *drive, QString *rest)
{
    QString p = path;
    if (p.startsWith(QLatin1String("\\\\?\\")) || p.startsWith(QLatin1String("//?/")))
        p = p.mid(4);
    if (p.size() >= 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter() && p.at(0).unicode() < 128) {
        *drive = p.at(0).toUpper();
        *rest = p.mid(2);
        return true;
    }
    return false;
}

bool isNetworkPath(const QString &path)
{
    return path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//"));
}

// The components of a path below "C:", as Windows reads them: it folds "." and ".." before it looks
// anything up, and "C:\.." is "C:\", so nothing walks out of the target.
QStringList targetComponents(const QString &rest)
{
    QStringList parts;
    for (const QString &part : QString(rest).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    return parts;
}

} // namespace

PathDoor::PathDoor(const QString &targetRoot)
    : m_root(targetRoot.isEmpty() ? QString() : QDir::cleanPath(QDir(targetRoot).absolutePath())),
      m_canonicalRoot(m_root.isEmpty() ? QString() : QFileInfo(m_root).canonicalFilePath())
{
}

bool PathDoor::looksLikeShortName(const QString &component)
{
    const int tilde = component.indexOf(QLatin1Char('~'));
    if (tilde < 1 || tilde + 1 >= component.size() || !component.at(tilde + 1).isDigit())
        return false;
    const int dot = component.indexOf(QLatin1Char('.'));
    const int baseLength = dot < 0 ? component.size() : dot;
    if (baseLength > 8 || tilde > baseLength)
        return false;
    return dot < 0 || component.size() - dot - 1 <= 3;
}

PathDoor::Folder PathDoor::readFolder(const QString &hostFolder) const
{
    Folder f;
    f.modified = modifiedNs(hostFolder);
    DIR *dir = ::opendir(QFile::encodeName(hostFolder).constData());
    if (!dir)
        return f;
    f.readable = true;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // Two names that differ only in case (possible on a case-sensitive mount): the folded map keeps
        // one, the exact set lets an exact spelling find the other.
        const QString folded = fold(name);
        if (f.byFolded.contains(folded)) {
            f.caseTwins = true;
            f.twinned.insert(folded);
        }
        f.byFolded.insert(folded, name);
        f.exact.insert(name);
        if (entry->d_type == DT_REG)
            f.files.insert(name);
        else if (entry->d_type == DT_LNK)
            f.links.insert(name);
        else if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            const QByteArray full = QFile::encodeName(hostFolder + QLatin1Char('/') + name);
            if (::lstat(full.constData(), &st) == 0 && S_ISLNK(st.st_mode))
                f.links.insert(name);
            else if (S_ISREG(st.st_mode))
                f.files.insert(name);
        }
    }
    ::closedir(dir);
    return f;
}

const PathDoor::Folder &PathDoor::folder(const QString &hostFolder)
{
    const auto it = m_folders.constFind(hostFolder);
    if (it != m_folders.constEnd())
        return *it;
    return cacheFolder(hostFolder, readFolder(hostFolder));
}

const PathDoor::Folder &PathDoor::cacheFolder(const QString &hostFolder, Folder f)
{
    if (!m_folderOrder.insert(hostFolder).second)
        ++m_listingGeneration; // read again: what was found through the old listing is asked again
    return *m_folders.insert(hostFolder, std::move(f));
}

void PathDoor::dropFolder(const QString &hostFolder)
{
    if (m_folders.remove(hostFolder) > 0)
        ++m_listingGeneration;
    m_folderOrder.erase(hostFolder);
}

void PathDoor::dropFoldersBelow(const QString &hostFolder)
{
    // Names that start with "a/b/" sort together, right after "a/b": no walk over every listing.
    const QString below = hostFolder + QLatin1Char('/');
    auto it = m_folderOrder.lower_bound(below);
    while (it != m_folderOrder.end() && it->startsWith(below)) {
        m_folders.remove(*it);
        it = m_folderOrder.erase(it);
        ++m_listingGeneration;
    }
}

QString PathDoor::lookup(const QString &hostFolder, const QString &component, bool *readable, bool *link,
                         bool *ambiguous, qint64 *listed, bool refresh, bool exactTwins)
{
    *link = false;
    *ambiguous = false;
    const QString folded = fold(component);
    QMutexLocker lock(&m_mutex);
    const Folder *f = &folder(hostFolder);
    if (f->readable) {
        *readable = true;
        // Two names that differ only in case (NTFS's POSIX names, a case-sensitive copy): Windows would
        // open one of them, and which one cannot be told from here. Neither is taken, whatever the spelling.
        if (f->twinned.contains(folded) && !(exactTwins && f->exact.contains(component))) {
            *ambiguous = true;
            return QString();
        }
        if (f->exact.contains(component)) {
            *link = f->links.contains(component);
            return component;
        }
        const auto hit = f->byFolded.constFind(folded);
        if (hit != f->byFolded.constEnd()) {
            *link = f->links.contains(hit.value());
            return hit.value();
        }
    }
    // A miss may be a name someone else created since the listing was read: read it again when the
    // folder changed, so a file copied in a moment ago is not reported missing.
    if (refresh && (modifiedNs(hostFolder) != f->modified || hostExists(hostFolder + QLatin1Char('/') + component)))
        f = &cacheFolder(hostFolder, readFolder(hostFolder));
    *readable = f->readable;
    *listed = f->modified;
    if (f->twinned.contains(folded) && !(exactTwins && f->exact.contains(component))) {
        *ambiguous = true;
        return QString();
    }
    const QString name = f->byFolded.value(folded);
    *link = !name.isEmpty() && f->links.contains(name);
    return name;
}

bool PathDoor::staysInside(const QString &hostPath) const
{
    const QString canonical = QFileInfo(hostPath).canonicalFilePath();
    if (canonical.isEmpty())
        return true;        // a dangling link leads nowhere: what it names is simply missing
    return canonical == m_canonicalRoot || canonical.startsWith(m_canonicalRoot + QLatin1Char('/'));
}

PathDoor::Resolution PathDoor::resolve(const QString &path)
{
    return resolve(path, true);
}

PathDoor::Resolution PathDoor::resolve(const QString &path, bool refresh, bool exactTwins)
{
    Resolution r;
    QChar drive;
    QString rest;
    if (!splitDrive(path, &drive, &rest)) {
        if (isNetworkPath(path))
            return r;           // a share of some other machine: cannot be settled from here
        r.host = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        r.state = QFileInfo::exists(r.host) ? PathState::Present : PathState::Missing;
        return r;
    }
    if (drive != QLatin1Char('C') || m_root.isEmpty())
        return r;

    // A path whose folder was walked before starts at that folder's host path (see Parent). The program's
    // own changes (no refresh, exact twins) always walk the listings.
    QString parentKey;
    QString folderPath; // grows by the components as named on disk
    QStringList parts;
    if (refresh && !exactTwins) {
        const int lastSep = qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
        if (lastSep >= path.size() - rest.size() && isPlainName(path.midRef(lastSep + 1))) {
            parentKey = path.left(lastSep);
            QMutexLocker lock(&m_mutex);
            const auto it = m_parents.constFind(parentKey);
            if (it != m_parents.constEnd() && it->generation == m_listingGeneration) {
                folderPath = it->host;
                parts << path.mid(lastSep + 1);
                parentKey.clear(); // known already
            }
        }
    }
    if (folderPath.isEmpty()) {
        folderPath = m_root;
        parts = targetComponents(rest);
    }

    int i = 0;
    bool missing = false;
    bool throughLink = false;
    qint64 listed = 0;
    for (; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (i == parts.size() - 1 && !parentKey.isEmpty() && !throughLink) {
            QMutexLocker lock(&m_mutex);
            // Bounded, as the answers are.
            if (m_parents.size() >= 100000)
                m_parents.clear();
            m_parents.insert(parentKey, Parent{m_listingGeneration, folderPath});
        }
        bool readable = false;
        bool link = false;
        bool ambiguous = false;
        const QString onDisk = lookup(folderPath, part, &readable, &link, &ambiguous, &listed, refresh, exactTwins);
        if (ambiguous) {
            qCWarning(lcPlatform).noquote()
                << "two names differ only in case, neither is used:" << part << "in" << folderPath;
            return r;
        }
        if (!onDisk.isEmpty()) {
            folderPath += QLatin1Char('/') + onDisk;
            // A link of the mounted disk that leads out of it (an absolute link resolves on this machine,
            // not on the target) names nothing of the target: never let a clean or a copy follow it. Where
            // it leads is asked every time (it may be pointed elsewhere), so no folder behind it is kept.
            throughLink = throughLink || link;
            if (link && !staysInside(folderPath))
                return r;
            continue;
        }
        if (!readable) {
            // Not a folder at all (a file in the middle of the path) means missing; a folder we may not
            // list cannot say what it holds.
            QFileInfo info(folderPath);
            if (info.exists() && info.isDir())
                return r;
        }
        if (looksLikeShortName(part))
            return r;
        missing = true;
        break;
    }
    r.host = folderPath;
    r.throughLink = throughLink;
    if (missing) {
        r.missingIn = folderPath;
        r.missingInModified = listed;
    }
    for (; i < parts.size(); ++i)
        r.host += QLatin1Char('/') + parts.at(i);     // what does not exist yet, as written
    r.state = missing ? PathState::Missing : PathState::Present;
    return r;
}

QString PathDoor::hostPath(const QString &path)
{
    return resolve(path).host;
}

PathState PathDoor::state(const QString &path)
{
    PathState remembered = PathState::Unknown;
    if (rememberedAnswer(path, &remembered))
        return remembered;
    Resolution r = resolve(path);
    if (r.state != PathState::Present || !r.host.startsWith(m_root) || m_root.isEmpty()) {
        remember(path, r);
        return r.state;
    }
    // The listing said present; the entry itself is the final word, in case it went away since.
    const QByteArray host = QFile::encodeName(r.host);
    if (hostExists(host.constData())) {
        remember(path, r, host);
        return PathState::Present;
    }
    dropChangedListings(r.host);
    forget(path);
    r = resolve(path);
    remember(path, r);
    return r.state;
}

void PathDoor::dropChangedListings(const QString &host)
{
    const QStringList parts = host.mid(m_root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = m_root;
    QString parent;
    QMutexLocker lock(&m_mutex);
    // The folders on the way, the root first; the last name is the entry itself, which forget() mends.
    for (const QString &part : parts) {
        const qint64 modified = modifiedNs(folder);
        if (modified < 0 && !parent.isEmpty()) {
            // Gone: its parent still lists it, and may hold its successor under another spelling.
            dropFolder(parent);
            dropFoldersBelow(parent);
            return;
        }
        const auto it = m_folders.constFind(folder);
        if (it != m_folders.constEnd() && it->modified != modified) {
            dropFolder(folder);
            dropFoldersBelow(folder);
            return;
        }
        parent = folder;
        folder += QLatin1Char('/') + part;
    }
}

bool PathDoor::rememberedAnswer(const QString &path, PathState *state)
{
    QByteArray host;
    QByteArray missingIn;
    qint64 missingInModified = 0;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_answers.constFind(path);
        if (it == m_answers.constEnd() || it->generation != m_generation)
            return false;
        *state = it->state;
        host = it->host;
        if (it->state == PathState::Missing) {
            missingIn = it->missingIn;
            missingInModified = it->missingInModified;
        }
    }
    switch (*state) {
    case PathState::Present:
        return hostExists(host.constData());
    case PathState::Missing:
        // Absent as asked, and no name of any spelling added to the folder that lacked it.
        return !hostExists(host.constData()) && modifiedNs(missingIn.constData()) == missingInModified;
    case PathState::Unknown:
        return false;
    }
    return false;
}

void PathDoor::remember(const QString &path, const Resolution &r, const QByteArray &encodedHost)
{
    // Through a link, the answer holds only while the link leads where it led: asked again every time, as
    // one pointed out of the target since must not be followed on the strength of an earlier answer.
    if (r.state == PathState::Unknown || m_root.isEmpty() || r.throughLink)
        return;
    Answer answer;
    answer.state = r.state;
    answer.host = encodedHost.isEmpty() ? QFile::encodeName(r.host) : encodedHost;
    if (r.state == PathState::Missing) {
        if (r.missingIn.isEmpty())
            return;     // a program path: not the door's to remember
        answer.missingIn = QFile::encodeName(r.missingIn);
        // The time the lookup that missed compared with the disk: a name added since shows as a change.
        answer.missingInModified = r.missingInModified;
    }
    QMutexLocker lock(&m_mutex);
    // Bounded: a long run over ever new paths starts afresh rather than growing without end.
    if (m_answers.size() >= 200000)
        m_answers.clear();
    answer.generation = m_generation;
    m_answers.insert(path, answer);
}

std::unique_ptr<FolderWalk> PathDoor::openFolderWalk(const QString &folder, PathState *state)
{
    *state = PathState::Unknown;
    QChar drive;
    QString rest;
    // Walks exist for the target's folders only; the program's own folders are not cleaned this way.
    if (!splitDrive(folder, &drive, &rest) || drive != QLatin1Char('C') || m_root.isEmpty())
        return nullptr;
    return HandleWalk::open(m_root, targetComponents(rest), state);
}

bool PathDoor::openRegularFile(const QString &hostPath, QIODevice::OpenMode mode, QFile *file)
{
    return offline::openRegularFile(hostPath, mode, file);
}

bool PathDoor::updateEntry(Folder *f, const QString &hostFolder, const QString &name)
{
    const QString folded = fold(name);
    bool changed = true;
    struct stat st;
    if (::lstat(QFile::encodeName(hostFolder + QLatin1Char('/') + name).constData(), &st) == 0) {
        if (!f->byFolded.contains(folded)) {
            changed = false;        // a new name: no walk led through it

            f->byFolded.insert(folded, name);
        } else if (f->byFolded.value(folded) != name) {
            f->caseTwins = true;
            f->twinned.insert(folded);
        }
        f->exact.insert(name);
        f->links.remove(name);
        f->files.remove(name);
        if (S_ISLNK(st.st_mode))
            f->links.insert(name);
        else if (S_ISREG(st.st_mode))
            f->files.insert(name);
    } else {
        if (!f->exact.remove(name))
            return false;   // neither on disk nor listed: nothing of ours changed here, keep the listing's time
        f->links.remove(name);
        f->files.remove(name);
        if (f->byFolded.value(folded) == name)
            f->byFolded.remove(folded);
    }
    // The change itself moved the folder's time; taking it as the listing's time keeps the next miss
    // from reading the whole folder again, so n removals or copies in one folder cost n, not n squared.
    f->modified = modifiedNs(hostFolder);
    return changed;
}

void PathDoor::forget(const QString &path)
{
    // The cached listings as they are: the name the caller created is settled below by asking the disk,
    // and reading its whole folder again here would make n copies into one folder cost n squared.
    // The program names what it created or removed exactly, even beside a name differing only in case.
    const QString host = resolve(path, false, true).host;
    if (host.isEmpty())
        return;
    const int slash = host.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QStringLiteral(".") : host.left(qMax(slash, 1));
    const QString name = host.mid(slash + 1);
    QMutexLocker lock(&m_mutex);
    ++m_generation;     // every remembered answer is asked again
    const auto p = m_folders.find(parent);
    const bool wasPlainFile = p != m_folders.end() && p->files.contains(name);
    // A folder that was emptied, removed or filled by an archive: its listing and every listing below it
    // are read again when next asked. A plain file has nothing cached below it, which spares a clean of
    // many files a walk over every cached folder per file.
    if (m_folders.contains(host) || !wasPlainFile) {
        dropFolder(host);
        dropFoldersBelow(host);
    }
    // The parent's listing is mended in place rather than read again: a clean of n files of one folder
    // would otherwise read that folder n times.
    const auto it = m_folders.find(parent);
    if (it == m_folders.end() || name.isEmpty() || host == m_root)
        return;
    if (it->caseTwins) {
        dropFolder(parent); // which of the two names a lookup should find is for a fresh listing
        return;
    }
    // A name added to a listing leaves every folder found through it as it was (a case twin is a change
    // of the name it twins): the kept folders of earlier walks stay good, which spares a copy of many
    // files into one folder a walk per file.
    if (updateEntry(&*it, parent, name))
        ++m_listingGeneration;
}

} // namespace offline
} // namespace platform
