#include "platform/win32/winapi_folderwalk.h"

#include "platform/win32/winapi_lookup.h"

#include <windows.h>

#include <cstddef>

namespace winapi {
namespace {

// SetFileInformationByHandle and its FileDispositionInfo class exist from Vista on; XP lacks them, so
// they are looked up by name and described here rather than taken from a header that may hide them.
using SetInformationFn = BOOL(WINAPI *)(HANDLE, int, LPVOID, DWORD);
constexpr int kFileDispositionInfo = 4;
struct DispositionInfo {
    BOOLEAN deleteFile;
};
// GetFileInformationByHandleEx lists a folder through a handle already held, with each entry's change
// time, which the search by name (FindFirstFileExW) does not give. Vista and later, so also by name.
using GetInformationFn = BOOL(WINAPI *)(HANDLE, int, LPVOID, DWORD);
constexpr int kFileIdBothDirectoryInfo = 10;
constexpr int kFileIdBothDirectoryRestartInfo = 11;

uint64_t fileTime(const FILETIME &time)
{
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

uint64_t fileTime(const LARGE_INTEGER &time)
{
    return time.QuadPart > 0 ? uint64_t(time.QuadPart) : 0;
}

bool listed(const std::wstring &name, DWORD attributes)
{
    return name != L"." && name != L".." && !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

bool listByHandle(GetInformationFn getInformation, HANDLE folder, std::vector<FolderItem> *items)
{
    std::vector<uint64_t> buffer(64 * 1024 / sizeof(uint64_t)); // 8-byte aligned, as the entries need
    const DWORD bytes = DWORD(buffer.size() * sizeof(uint64_t));
    // The restarting class first: the handle may have been listed before.
    int infoClass = kFileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!getInformation(folder, infoClass, buffer.data(), bytes)) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND;
        }
        infoClass = kFileIdBothDirectoryInfo;
        const auto *at = reinterpret_cast<const uint8_t *>(buffer.data());
        const uint8_t *end = at + bytes;
        for (;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            const size_t nameOffset = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
            if (at + nameOffset > end || at + nameOffset + entry->FileNameLength > end)
                return false;
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (listed(name, entry->FileAttributes)) {
                FolderItem item;
                item.name = name;
                item.folder = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                item.size = item.folder ? 0 : uint64_t(entry->EndOfFile.QuadPart);
                item.lastWrite = fileTime(entry->LastWriteTime);
                item.created = fileTime(entry->CreationTime);
                item.changed = fileTime(entry->ChangeTime);
                items->push_back(item);
            }
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

std::vector<std::wstring> split(const std::wstring &relative)
{
    std::vector<std::wstring> parts;
    if (relative.empty())
        return parts;
    size_t start = 0;
    for (;;) {
        const size_t end = relative.find(L'\\', start);
        parts.push_back(relative.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos)
            return parts;
        start = end + 1;
    }
}

void closeAll(std::vector<void *> *handles)
{
    for (void *h : *handles)
        CloseHandle(h);
    handles->clear();
}

bool facts(HANDLE h, BY_HANDLE_FILE_INFORMATION *info)
{
    return GetFileInformationByHandle(h, info) != FALSE;
}

} // namespace

uint64_t FolderItem::newest() const
{
    uint64_t latest = lastWrite;
    if (created > latest)
        latest = created;
    if (changed > latest)
        latest = changed;
    return latest;
}

bool validComponent(const std::wstring &name)
{
    if (name.empty() || name == L"." || name == L"..")
        return false;
    return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

FolderWalk::~FolderWalk()
{
    dropReached();
    closeAll(&m_chain);
}

bool FolderWalk::deleteByHandleAvailable()
{
    return loadedFunction<SetInformationFn>(L"kernel32.dll", "SetFileInformationByHandle") != nullptr;
}

void *FolderWalk::openFolder(const std::wstring &path) const
{
    // No FILE_SHARE_DELETE: while this handle is open nobody can rename or remove the folder, so the path
    // through it keeps naming what was checked here.
    HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!facts(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        || (!m_chain.empty() && info.dwVolumeSerialNumber != m_volume)) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

FolderWalk::Opened FolderWalk::open(const std::wstring &folder)
{
    dropReached();
    closeAll(&m_chain);
    m_base.clear();
    if (folder.size() < 2 || folder[1] != L':' || !iswalpha(folder[0]))
        return Opened::Missing;
    std::wstring path = L"\\\\?\\" + folder.substr(0, 2) + L"\\";
    HANDLE root = openFolder(path);
    if (!root)
        return Opened::Failed;
    BY_HANDLE_FILE_INFORMATION info;
    if (!facts(root, &info)) {
        CloseHandle(root);
        return Opened::Failed;
    }
    m_volume = info.dwVolumeSerialNumber;
    m_chain.push_back(root);

    std::wstring rest = folder.substr(2);
    for (wchar_t &ch : rest) {
        if (ch == L'/')
            ch = L'\\';
    }
    for (const std::wstring &part : split(rest)) {
        if (part.empty())
            continue;
        if (!validComponent(part)) {
            closeAll(&m_chain);
            return Opened::Missing;
        }
        path += (path.back() == L'\\' ? L"" : L"\\") + part;
        HANDLE h = openFolder(path);
        if (!h) {
            closeAll(&m_chain);
            return Opened::Missing;
        }
        m_chain.push_back(h);
    }
    m_base = path;
    return Opened::Yes;
}

void FolderWalk::dropReached()
{
    closeAll(&m_reached);
    m_reachedPath.clear();
    m_reachedValid = false;
}

bool FolderWalk::reach(const std::wstring &relative)
{
    if (m_chain.empty())
        return false;
    // The files of one folder are taken one after the other; any other folder is opened afresh, each
    // folder on the way checked and held.
    if (m_reachedValid && relative == m_reachedPath)
        return true;
    dropReached();
    std::wstring path = m_base;
    for (const std::wstring &part : split(relative)) {
        if (!validComponent(part)) {
            dropReached();
            return false;
        }
        path += (path.back() == L'\\' ? L"" : L"\\") + part;
        HANDLE h = openFolder(path);
        if (!h) {
            dropReached();
            return false;
        }
        m_reached.push_back(h);
    }
    m_reachedPath = relative;
    m_reachedValid = true;
    return true;
}

bool FolderWalk::list(const std::wstring &relative, std::vector<FolderItem> *items)
{
    items->clear();
    if (!reach(relative))
        return false;
    const auto getInformation = loadedFunction<GetInformationFn>(L"kernel32.dll", "GetFileInformationByHandleEx");
    if (getInformation) {
        HANDLE folder = m_reached.empty() ? m_chain.back() : m_reached.back();
        if (listByHandle(getInformation, folder, items))
            return true;
        items->clear();
        // A file system that cannot list that way (some network redirectors) is searched by name below.
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
            return false;
    }
    // Windows XP: a search on the folder's path, which the held handles keep naming the folder reached.
    std::wstring pattern = m_base;
    if (!relative.empty())
        pattern += (pattern.back() == L'\\' ? L"" : L"\\") + relative;
    pattern += (pattern.back() == L'\\' ? L"*" : L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;     // an empty folder (a drive root has no "." entry)
    do {
        const std::wstring name = found.cFileName;
        if (!listed(name, found.dwFileAttributes))
            continue;
        FolderItem item;
        item.name = name;
        item.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        item.size = item.folder ? 0 : (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        item.lastWrite = fileTime(found.ftLastWriteTime);
        item.created = fileTime(found.ftCreationTime);
        items->push_back(item);
    } while (FindNextFileW(find, &found));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    if (!complete)
        items->clear();
    return complete;
}

bool FolderWalk::removeFile(const std::wstring &relative)
{
    const size_t slash = relative.rfind(L'\\');
    const std::wstring name = slash == std::wstring::npos ? relative : relative.substr(slash + 1);
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
    if (!validComponent(name) || !reach(folder))
        return false;
    std::wstring path = m_base;
    if (!folder.empty())
        path += (path.back() == L'\\' ? L"" : L"\\") + folder;
    path += (path.back() == L'\\' ? L"" : L"\\") + name;

    const auto setInformation = loadedFunction<SetInformationFn>(L"kernel32.dll", "SetFileInformationByHandle");
    HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool plainFile = facts(h, &info)
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        && info.dwVolumeSerialNumber == m_volume;
    if (!plainFile) {
        CloseHandle(h);
        return false;
    }
    if (setInformation) {
        // The very file just checked is marked; it goes when this handle closes.
        DispositionInfo disposition{TRUE};
        const bool marked = setInformation(h, kFileDispositionInfo, &disposition, sizeof disposition) != FALSE;
        CloseHandle(h);
        return marked;
    }
    CloseHandle(h);
    // Windows XP: by name. The folders on the way are held, so the name is still in the folder checked;
    // what it names is checked once more. A link swapped in since is removed itself, never its target.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES
        || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return false;
    return DeleteFileW(path.c_str()) != FALSE;
}

} // namespace winapi
