#include "platform/offline/handlewalk.h"

#include "util/logcategories.h"
#include "platform/offline/pathdoor.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace offline {
namespace {

// Folders are opened for listing only; O_NONBLOCK keeps a device or pipe that takes a folder's place
// from holding the open (O_DIRECTORY refuses it anyway).
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// Never trigger an automounter, never follow a final link.
constexpr int kStatFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
constexpr unsigned kStatMask = STATX_TYPE | STATX_SIZE | STATX_MNT_ID | STATX_MTIME | STATX_CTIME | STATX_BTIME;

struct Facts {
    mode_t type = 0;
    qint64 size = 0;
    qint64 modifiedMs = -1; // the latest of modification, change and creation time
    HandleWalk::Volume volume;
};

qint64 toMs(const statx_timestamp &t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool statAt(int dirFd, const char *name, int flags, Facts *out)
{
    struct statx sx;
    if (::statx(dirFd, name, flags, kStatMask, &sx) != 0)
        return false;
    out->type = sx.stx_mode & S_IFMT;
    out->size = qint64(sx.stx_size);
    // An unpacker or a copy sets the modification time from its source, years back for a file that arrived
    // a minute ago; the change time (any change of the file or its metadata, which setting that time is) and
    // the creation time tell when it came. The latest of the three is when the file last changed here.
    out->modifiedMs = -1;
    if (sx.stx_mask & STATX_MTIME)
        out->modifiedMs = qMax(out->modifiedMs, toMs(sx.stx_mtime));
    if (sx.stx_mask & STATX_CTIME)
        out->modifiedMs = qMax(out->modifiedMs, toMs(sx.stx_ctime));
    if (sx.stx_mask & STATX_BTIME)
        out->modifiedMs = qMax(out->modifiedMs, toMs(sx.stx_btime));
    out->volume.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->volume.mountKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
    out->volume.mount = sx.stx_mnt_id;
    return true;
}

void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Reads a folder through its handle, leaving the handle's own position alone (a fresh open of "."
// gives the listing a position of its own). f gets each name but "." and "..", with its d_type. The
// entries come straight from getdents64 into one buffer per thread, so a folder costs no allocation:
// a walk of a million files lists tens of thousands of folders.
template<typename F>
bool readFolder(int folderFd, F f)
{
    const int listFd = ::openat(folderFd, ".", kFolderFlags);
    if (listFd < 0)
        return false;
    alignas(dirent64) static thread_local char buffer[64 * 1024];
    bool complete = true;
    for (;;) {
        const ssize_t got = ::getdents64(listFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            complete = got == 0;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            f(name, entry->d_type);
        }
    }
    ::close(listFd);
    return complete;
}

// A name as a path component below a walk: one real name, never a way up or across.
bool validName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

HandleWalk::HandleWalk(int folderFd, const Volume &volume) : m_folderFd(folderFd), m_volume(volume) {}

HandleWalk::~HandleWalk()
{
    dropReached(0);
    closeFd(m_folderFd);
}

bool HandleWalk::onVolume(const Volume &v) const
{
    if (v.device != m_volume.device)
        return false;
    // A bind mount of a folder of the same file system keeps the device number; only the mount tells.
    return !m_volume.mountKnown || !v.mountKnown || v.mount == m_volume.mount;
}

int HandleWalk::openFolder(int parentFd, const QByteArray &name) const
{
    const int fd = ::openat(parentFd, name.constData(), kFolderFlags);
    if (fd < 0)
        return -1;
    Facts facts;
    if (!statAt(fd, "", AT_EMPTY_PATH, &facts) || facts.type != S_IFDIR || !onVolume(facts.volume)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<HandleWalk> HandleWalk::open(const QString &targetRoot, const QStringList &components,
                                             PathState *state)
{
    *state = PathState::Unknown;
    if (targetRoot.isEmpty())
        return nullptr;
    // The target's root itself is the operator's choice (FIXWARDEN_TARGET) and may be reached any way;
    // everything below it is the installation's own and is never followed through a link.
    int fd = ::open(QFile::encodeName(targetRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        qCWarning(lcPlatform) << "cannot open the target's root" << targetRoot << std::strerror(errno);
        return nullptr;
    }
    Facts rootFacts;
    if (!statAt(fd, "", AT_EMPTY_PATH, &rootFacts)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<HandleWalk> walk(new HandleWalk(fd, rootFacts.volume));

    for (const QString &component : components) {
        if (!validName(component)) {
            *state = PathState::Missing;
            return nullptr;
        }
        const QByteArray exact = QFile::encodeName(component);
        errno = 0;
        int next = walk->openFolder(walk->m_folderFd, exact);
        if (next < 0 && errno == ENOENT) {
            // Windows names are case-insensitive; the disk may spell this one otherwise.
            const QString folded = component.toCaseFolded();
            QByteArray match;
            const bool listed = readFolder(walk->m_folderFd, [&](const char *name, unsigned char) {
                if (match.isEmpty() && QFile::decodeName(name).toCaseFolded() == folded)
                    match = name;
            });
            if (!listed)
                return nullptr;     // a folder that cannot be listed cannot say what it holds
            if (match.isEmpty()) {
                *state = PathDoor::looksLikeShortName(component) ? PathState::Unknown : PathState::Missing;
                return nullptr;
            }
            next = walk->openFolder(walk->m_folderFd, match);
        }
        if (next < 0) {
            *state = PathState::Missing;    // a link, a file, a mount point: no folder of the target there
            return nullptr;
        }
        ::close(walk->m_folderFd);
        walk->m_folderFd = next;
    }
    *state = PathState::Present;
    return walk;
}

void HandleWalk::dropReached(int keep)
{
    while (m_reachedFds.size() > keep) {
        closeFd(m_reachedFds.takeLast());
        m_reachedNames.removeLast();
    }
}

int HandleWalk::reach(const QString &relative, Way way)
{
    const QStringList names = relative.isEmpty() ? QStringList() : relative.split(QLatin1Char('/'));
    int keep = 0;
    if (way == Way::SharedPrefix) {
        while (keep < names.size() && keep < m_reachedNames.size() && names.at(keep) == m_reachedNames.at(keep))
            ++keep;
    } else if (names == m_reachedNames) {
        keep = names.size();        // the files of one folder, one after the other: its handle serves them all
    }
    dropReached(keep);
    for (int i = keep; i < names.size(); ++i) {
        const int parent = i == 0 ? m_folderFd : m_reachedFds.at(i - 1);
        const int next = validName(names.at(i)) ? openFolder(parent, QFile::encodeName(names.at(i))) : -1;
        if (next < 0) {
            dropReached(i);
            return -1;
        }
        m_reachedNames.append(names.at(i));
        m_reachedFds.append(next);
    }
    return names.isEmpty() ? m_folderFd : m_reachedFds.constLast();
}

bool HandleWalk::list(const QString &relative, QVector<FolderEntry> *entries)
{
    entries->clear();
    const int fd = reach(relative, Way::SharedPrefix);
    if (fd < 0)
        return false;
    return readFolder(fd, [&](const char *name, unsigned char type) {
        // Links and special files are told by the listing alone; only what may be a file or a folder is
        // asked about, without following it.
        if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN)
            return;
        Facts facts;
        if (!statAt(fd, name, kStatFlags, &facts) || !onVolume(facts.volume))
            return;
        if (facts.type != S_IFREG && facts.type != S_IFDIR)
            return;
        FolderEntry entry;
        entry.name = QFile::decodeName(name);
        entry.folder = facts.type == S_IFDIR;
        entry.size = entry.folder ? 0 : facts.size;
        entry.modifiedMs = facts.modifiedMs;
        entries->append(std::move(entry));
    });
}

bool HandleWalk::removeFile(const QString &relative)
{
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString name = relative.mid(slash + 1);
    if (!validName(name))
        return false;
    const int fd = reach(slash < 0 ? QString() : relative.left(slash), Way::Afresh);
    if (fd < 0)
        return false;
    const QByteArray encoded = QFile::encodeName(name);
    Facts facts;
    if (!statAt(fd, encoded.constData(), kStatFlags, &facts) || facts.type != S_IFREG || !onVolume(facts.volume))
        return false;
    // Relative to the folder's handle: whatever the name has become since the look (a link, a folder),
    // unlinkat removes at most that name in this folder, never what a link points to, and never a folder.
    if (::unlinkat(fd, encoded.constData(), 0) != 0) {
        qCWarning(lcPlatform) << "cannot delete" << relative << std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace offline
} // namespace platform
