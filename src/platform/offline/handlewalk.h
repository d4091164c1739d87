#pragma once
// Listing and deleting below one folder of a mounted installation by directory handles (openat and
// friends), so that no link, junction or mount point, not even one swapped in while the walk runs, can
// lead the walk out of that folder or off the installation's volume.

#include "platform/platform.h"

#include <QByteArray>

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
    // The handle of the folder at relative ("" is the walk's own folder), reached afresh from the walk's
    // folder unless it is the folder reached last; -1 when it cannot be reached that way.
    int reach(const QString &relative);
    void dropReached();

    int m_folderFd;                 // the walk's own folder
    Volume m_volume;
    QString m_reachedPath;          // the folder reached last, and its handle (-1: none)
    int m_reachedFd = -1;
};

} // namespace offline
} // namespace platform
