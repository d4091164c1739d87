#pragma once
// The path door of a mounted installation: Windows-form system paths to host paths.

#include "platform/platform.h"

#include <QHash>
#include <QMutex>
#include <QSet>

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
    QString lookup(const QString &hostFolder, const QString &component, bool *readable, bool *link, bool *ambiguous,
                   bool refresh = true, bool exactTwins = false);
    Resolution resolve(const QString &path, bool refresh, bool exactTwins = false);
    bool staysInside(const QString &hostPath) const;
    const Folder &folder(const QString &hostFolder);   // m_mutex held
    Folder readFolder(const QString &hostFolder) const;
    // Brings a cached listing up to date with one entry the program created or removed.
    static void updateEntry(Folder *f, const QString &hostFolder, const QString &name);

    // The answer of state() for a path asked before, as asked, valid while nothing was forgotten since
    // (generation) and while the disk still agrees: a present path is still there, a missing one is still
    // absent and its folder unchanged. Asking the same paths again then costs about one stat each.
    struct Answer {
        quint64 generation = 0;
        PathState state = PathState::Unknown;
        QString host;
        QString missingIn;
        qint64 missingInModified = 0;
    };
    bool rememberedAnswer(const QString &path, PathState *state);
    void remember(const QString &path, const Resolution &r);

    const QString m_root;
    const QString m_canonicalRoot;
    QMutex m_mutex;
    QHash<QString, Folder> m_folders;
    QHash<QString, Answer> m_answers;
    quint64 m_generation = 1;
};

} // namespace offline
} // namespace platform
