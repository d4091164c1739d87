// The folder walk of the Win32 layer under Wine: reaching a folder, listing it, deleting by handle, and
// refusing names and places that lead elsewhere.

#include "platform/win32/winapi_folderwalk.h"
#include "win32test.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace win32test {
namespace {

// CREATE_ALWAYS creates or truncates the file, and strlen leaves out the terminator, so "aaaaa"
// gives exactly the 5-byte file the size check expects; false when opening or writing fails.
bool writeFile(const std::wstring &path, const char *text)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, text, DWORD(std::strlen(text)), &written, nullptr) != FALSE;
    CloseHandle(h);
    return ok;
}

// True for anything whose attributes can be read, file or folder alike.
bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Keeps only folders or only files and sorts their names, so the checks do not depend on the order
// the walk lists items in.
std::vector<std::wstring> names(const std::vector<winapi::FolderItem> &items, bool folders)
{
    std::vector<std::wstring> out;
    for (const winapi::FolderItem &item : items) {
        if (item.folder == folders)
            out.push_back(item.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh folder under the temporary folder, with Junk\a.tmp (5 bytes), Junk\Sub\b.tmp and Keep\k.doc.
std::wstring makeTree()
{
    // The process id makes the root name unique per run; the create and write results are ignored,
    // so a tree left by a run with the same id is reused and its files rewritten.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"fw-walk-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\Junk").c_str(), nullptr);
    CreateDirectoryW((root + L"\\Junk\\Sub").c_str(), nullptr);
    CreateDirectoryW((root + L"\\Keep").c_str(), nullptr);
    writeFile(root + L"\\Junk\\a.tmp", "aaaaa");
    writeFile(root + L"\\Junk\\Sub\\b.tmp", "b");
    writeFile(root + L"\\Keep\\k.doc", "keep");
    return root;
}

// Files go first and then folders from the innermost out, because RemoveDirectoryW removes only
// empty folders; failures are ignored since earlier cases have already deleted a.tmp and b.tmp.
void removeTree(const std::wstring &root)
{
    DeleteFileW((root + L"\\Junk\\a.tmp").c_str());
    DeleteFileW((root + L"\\Junk\\Sub\\b.tmp").c_str());
    DeleteFileW((root + L"\\Keep\\k.doc").c_str());
    RemoveDirectoryW((root + L"\\Junk\\Sub").c_str());
    RemoveDirectoryW((root + L"\\Junk").c_str());
    RemoveDirectoryW((root + L"\\Keep").c_str());
    RemoveDirectoryW(root.c_str());
}

} // namespace

void runFolderWalkTests()
{
    const std::wstring root = makeTree();
    {
        Case c("folder walk: lists files with their size and folders, in any spelling of the folder's path");
        winapi::FolderWalk walk;
        // The folder was created as "Junk", so opening "JUNK" expects the walk to match the path
        // without regard to case.
        std::wstring upper = root + L"\\JUNK";
        CHECK(c, walk.open(upper) == winapi::FolderWalk::Opened::Yes);
        std::vector<winapi::FolderItem> items;
        // An empty relative name lists the opened folder itself.
        CHECK(c, walk.list(L"", &items));
        CHECK(c, names(items, false) == std::vector<std::wstring>{L"a.tmp"});
        CHECK(c, names(items, true) == std::vector<std::wstring>{L"Sub"});
        // Junk holds only one file, a.tmp, so every file item here has to report the 5 bytes
        // written by makeTree.
        for (const winapi::FolderItem &item : items) {
            if (!item.folder)
                CHECK(c, item.size == 5);
        }
        // The same vector is reused; the next check finds only b.tmp, so it passes only if list
        // replaces the previous contents instead of appending.
        CHECK(c, walk.list(L"Sub", &items));
        CHECK(c, names(items, false) == std::vector<std::wstring>{L"b.tmp"});
    }
    {
        Case c("folder walk: a folder that is not there, or a file on the way, is missing");
        winapi::FolderWalk walk;
        CHECK(c, walk.open(root + L"\\Nowhere") == winapi::FolderWalk::Opened::Missing);
        // A file in the middle of the path makes the folder count as missing rather than opening
        // anything.
        CHECK(c, walk.open(root + L"\\Keep\\k.doc\\x") == winapi::FolderWalk::Opened::Missing);
        CHECK(c, walk.open(L"relative\\folder") == winapi::FolderWalk::Opened::Missing);
    }
    {
        Case c("folder walk: names that would lead up, across or into a stream are refused");
        winapi::FolderWalk walk;
        CHECK(c, walk.open(root + L"\\Junk") == winapi::FolderWalk::Opened::Yes);
        std::vector<winapi::FolderItem> items;
        // ".." leads up, "Sub\..\..\Keep" leads across, ":stream" names a stream of a.tmp and
        // "Sub" is a folder; every call has to fail, and the checks below confirm nothing was
        // deleted.
        CHECK(c, !walk.list(L"..", &items));
        CHECK(c, !walk.list(L"Sub\\..\\..\\Keep", &items));
        CHECK(c, !walk.removeFile(L"..\\Keep\\k.doc"));
        CHECK(c, !walk.removeFile(L"a.tmp:stream"));
        CHECK(c, !walk.removeFile(L"Sub"));
        CHECK(c, exists(root + L"\\Keep\\k.doc"));
        CHECK(c, exists(root + L"\\Junk\\a.tmp"));
        CHECK(c, exists(root + L"\\Junk\\Sub"));
    }
    {
        Case c("folder walk: deletes recorded files below its folder, by handle where Windows offers it");
        CHECK(c, winapi::FolderWalk::deleteByHandleAvailable());
        winapi::FolderWalk walk;
        CHECK(c, walk.open(root + L"\\Junk") == winapi::FolderWalk::Opened::Yes);
        CHECK(c, walk.removeFile(L"a.tmp"));
        CHECK(c, walk.removeFile(L"Sub\\b.tmp"));
        // The second removal of the same name fails, so removeFile reports whether it deleted
        // something, not whether the file is absent.
        CHECK(c, !walk.removeFile(L"Sub\\b.tmp"));     // already gone
        CHECK(c, !exists(root + L"\\Junk\\a.tmp"));
        CHECK(c, !exists(root + L"\\Junk\\Sub\\b.tmp"));
        // Deleting b.tmp leaves its folder Sub in place, and Keep outside the walk's folder is
        // untouched.
        CHECK(c, exists(root + L"\\Junk\\Sub"));
        CHECK(c, exists(root + L"\\Keep\\k.doc"));
    }
    {
        Case c("folder walk: while it holds a folder, the folder cannot be renamed away or replaced");
        winapi::FolderWalk walk;
        CHECK(c, walk.open(root + L"\\Junk") == winapi::FolderWalk::Opened::Yes);
        std::vector<winapi::FolderItem> items;
        // Listing Sub makes the walk hold Sub as well as Junk; both renames below have to fail
        // while the walk is alive.
        CHECK(c, walk.list(L"Sub", &items));
        CHECK(c, !MoveFileW((root + L"\\Junk").c_str(), (root + L"\\Moved").c_str()));
        CHECK(c, !MoveFileW((root + L"\\Junk\\Sub").c_str(), (root + L"\\Keep\\Sub").c_str()));
        CHECK(c, exists(root + L"\\Junk\\Sub"));
    }
    // Each walk ended with its block, so nothing holds the folders any more when they are removed.
    removeTree(root);
}

} // namespace win32test
