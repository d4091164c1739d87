#pragma once
// The path door of a mounted installation: Windows-form system paths to host paths. Owned by the
// offline backend (its files()); usable from any thread, one mutex guarding the cached listings and answers.

#include "platform/platform.h"

#include <QHash>
#include <QMutex>
#include <QSet>

#include <set>

namespace platform {
namespace offline {

class PathDoor final : public Files {
public:
    // targetRoot: the host folder that stands for "C:\" (empty: no target, every drive path is unknown).
    explicit PathDoor(const QString &targetRoot);
    PathDoor(const PathDoor &) = delete;
    PathDoor &operator=(const PathDoor &) = delete;

    QString hostPath(const QString &path) override;
    PathState state(const QString &path) override;
    void forget(const QString &path) override;
    std::unique_ptr<FolderWalk> openFolderWalk(const QString &folder, PathState *state) override;
    bool openRegularFile(const QString &hostPath, QIODevice::OpenMode mode, QFile *file) override;

    QString targetRoot() const { return m_root; }

    // The outcome of walking one path: the host path (matched components, the rest as written) and
    // whether every component was found.
    struct Resolution {
        PathState state = PathState::Unknown;
        QString host;
        QString missingIn;      // Missing: the host folder that lacked the first missing component
        qint64 missingInModified = 0; // its time, as the listing that lacked the component holds it
        bool throughLink = false;     // a link of the target lies on the way
    };
    Resolution resolve(const QString &path);

    // "PROGRA~1": a name Windows would have made as the 8.3 alias of a long one.
    static bool looksLikeShortName(const QString &component);

private:
    struct Folder {
        bool readable = false;
        qint64 modified = 0;                    // ns, to notice entries added behind our back
        QHash<QString, QString> byFolded;       // folded name -> name on disk
        QSet<QString> exact;                    // names as on disk, for names that differ only in case
        QSet<QString> links;                    // names that are symbolic links
        QSet<QString> files;                    // names that are plain files: no listing is cached below them
        bool caseTwins = false;                 // two names that fold alike (a case-sensitive mount)
        QSet<QString> twinned;                  // the folded names that more than one name on disk folds to
    };
    // Looks one component up in a folder's cached listing; returns the name on disk or empty.
    // *ambiguous: the folder holds two names that differ from it only in case; none is returned, unless
    // exactTwins and one of them is spelled exactly so (the program's own change, named as it made it).
    // refresh: read a changed folder again on a miss (off where the caller settles the name itself).
    // *listed: the folder's time as its listing holds it, after a miss checked it against the disk.
    QString lookup(const QString &hostFolder, const QString &component, bool *readable, bool *link, bool *ambiguous,
                   qint64 *listed, bool refresh = true, bool exactTwins = false);
    Resolution resolve(const QString &path, bool refresh, bool exactTwins = false);
    bool staysInside(const QString &hostPath) const;
    // A host path the listings found that is not there: the folders on its way were changed behind our
    // back (renamed, removed, replaced). Drops the listing that no longer agrees with the disk, and those
    // below it, so the next walk reads them again.
    void dropChangedListings(const QString &host);
    const Folder &folder(const QString &hostFolder);   // m_mutex held
    // The cache of listings, m_mutex held: every change goes through these, which keep m_folderOrder
    // (the same keys, sorted, so the listings below a folder are found without a walk over all of them).
    const Folder &cacheFolder(const QString &hostFolder, Folder f);
    void dropFolder(const QString &hostFolder);
    void dropFoldersBelow(const QString &hostFolder);
    Folder readFolder(const QString &hostFolder) const;
    // Brings a cached listing up to date with one entry the program created or removed. Returns whether
    // a name listed before changed (removed, of another kind now, or given a case twin): only then can a
    // walk through this listing end elsewhere than it did.
    static bool updateEntry(Folder *f, const QString &hostFolder, const QString &name);

    // The answer of state() for a path asked before, as asked, valid while nothing was forgotten since
    // (generation) and while the disk still agrees: a present path is still there, a missing one is still
    // absent and its folder unchanged. Asking the same paths again then costs about one stat each.
    // The host paths are kept as the disk is asked for them, encoded once.
    struct Answer {
        quint64 generation = 0;
        PathState state = PathState::Unknown;
        QByteArray host;
        QByteArray missingIn;
        qint64 missingInModified = 0;
    };
    bool rememberedAnswer(const QString &path, PathState *state);
    // encodedHost: r.host as the disk was just asked for it, or empty to encode it here.
    void remember(const QString &path, const Resolution &r, const QByteArray &encodedHost = QByteArray());

    // The host folder a folder path resolved to (as asked, the part before its last name), when every
    // one of its components was found in the cached listings and none is a link: valid while no listing
    // changed since (m_listingGeneration), as it is then what walking the same listings again would give.
    // A path below a folder asked before then costs one lookup in that folder's listing.
    struct Parent {
        quint64 generation = 0;
        QString host;
    };

    const QString m_root;
    const QString m_canonicalRoot;
    QMutex m_mutex;
    QHash<QString, Folder> m_folders;
    std::set<QString> m_folderOrder;
    QHash<QString, Answer> m_answers;
    quint64 m_generation = 1;
    QHash<QString, Parent> m_parents;
    quint64 m_listingGeneration = 1; // moves on with every listing read again, mended or dropped
};

} // namespace offline
} // namespace platform
