#pragma once
// Listing and deleting below one folder of the running Windows (plain C++, no Qt) without ever leaving
// it: every folder on the way, from the drive's root down, is opened by handle without following reparse
// points (symbolic links, junctions, mounted volumes) and held open without delete sharing, so none of
// them can be renamed, removed or replaced by a link while the walk holds it.

#include <cstdint>
#include <string>
#include <vector>

namespace winapi {

// Times are FILETIMEs (100 ns since 1601, UTC), 0 when Windows gives none.
struct FolderItem {
    std::wstring name;
    bool folder = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    uint64_t created = 0;
    uint64_t changed = 0; // the last change of data or attributes (NTFS' ChangeTime); 0 on Windows XP

    // The latest of the three: an unpacker gives a file the write time it had in the archive, but the
    // file was created (and its attributes changed) only now.
    uint64_t newest() const;
};

class FolderWalk final {
public:
    enum class Opened { Yes, Missing, Failed };

    FolderWalk() = default;
    ~FolderWalk();
    FolderWalk(const FolderWalk &) = delete;
    FolderWalk &operator=(const FolderWalk &) = delete;

    // folder: drive-absolute ("C:\\Users\\bob\\AppData\\Local\\Temp"). Missing when some folder on the way
    // is not there, is a reparse point, or lies on another volume than the drive's root.
    Opened open(const std::wstring &folder);
    // relative: names below the walk's folder with '\\' between them ("" is the folder itself). Regular
    // files and folders only; reparse points and devices are left out. False when it cannot be reached.
    // Read through the folder's own held handle where Windows can (Vista and later, with the change
    // time), else by a search on its path.
    bool list(const std::wstring &relative, std::vector<FolderItem> *items);
    // Deletes one file that is, when opened, neither a folder nor a reparse point, on the walk's volume:
    // by its handle where Windows can (Vista and later), else by its name, checked again just before.
    bool removeFile(const std::wstring &relative);

    // Tests: whether the deletion by handle is there (false on Windows XP).
    static bool deleteByHandleAvailable();

private:
    void *openFolder(const std::wstring &path) const;
    bool reach(const std::wstring &relative);
    void dropReached();

    std::wstring m_base;            // "\\\\?\\C:\\...\\Temp", the walk's folder
    uint32_t m_volume = 0;
    std::vector<void *> m_chain;    // the folders from the root to the walk's folder, held
    std::wstring m_reachedPath;     // the folder below it reached last, and the folders to it, held
    std::vector<void *> m_reached;
    bool m_reachedValid = false;
};

// A name that can stand as one component of a relative path: not empty, not "." or "..", and none of
// the characters Windows reserves ("\\", "/", ":" which would name a stream, wildcards, "<>|\"").
bool validComponent(const std::wstring &name);

} // namespace winapi
