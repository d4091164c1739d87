#pragma once
// Listing and deleting below one folder of a mounted installation by directory handles (openat and
// friends), so that no link, junction or mount point, not even one swapped in while the walk runs, can
// lead the walk out of that folder or off the installation's volume.

#include "platform/platform.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <sys/types.h>

namespace platform {
namespace offline {

class HandleWalk final : public FolderWalk {
public:
    // Reaches the folder named by components (below targetRoot, matched case-insensitively as Windows
    // does, the exact spelling first) one component at a time. Null when that fails; *state then says
    // Missing (not there as a plain folder of the target's volume) or Unknown (an 8.3 short name that
    // matches nothing, or a folder on the way that cannot be listed).
    static std::unique_ptr<HandleWalk> open(const QString &targetRoot, const QStringList &components,
                                            PathState *state);
    ~HandleWalk() override;
    HandleWalk(const HandleWalk &) = delete;
    HandleWalk &operator=(const HandleWalk &) = delete;

    bool list(const QString &relative, QVector<FolderEntry> *entries) override;
    bool removeFile(const QString &relative) override;

    // Where a folder or file lives: its device and, where the kernel tells (Linux 5.8+), its mount.
    struct Volume {
        dev_t device = 0;
        quint64 mount = 0;
        bool mountKnown = false;
    };

private:
    HandleWalk(int folderFd, const Volume &volume);
    bool onVolume(const Volume &v) const;
    // Opens one folder below parentFd by its exact name: no link followed, no other volume entered.
    int openFolder(int parentFd, const QByteArray &name) const;
    // The handle of the folder at relative ("" is the walk's own folder); -1 when it cannot be reached
    // without a link or another volume on the way. Each folder on the way is opened by handle from the one
    // before. For a listing the handles of the folders shared with the folder reached last serve again
    // (they still are the folders checked then, wherever those may have been moved since); for a deletion
    // the way is opened afresh from the walk's folder unless it leads to the very folder reached last.
    enum class Way { SharedPrefix, Afresh };
    int reach(const QString &relative, Way way);
    void dropReached(int keep = 0);

    int m_folderFd;                 // the walk's own folder
    Volume m_volume;
    QStringList m_reachedNames;     // the way to the folder reached last, and a handle for each step
    QVector<int> m_reachedFds;
};

} // namespace offline
} // namespace platform
