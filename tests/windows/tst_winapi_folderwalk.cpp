// The folder walk of the Qt-free Win32 layer (winapi_folderwalk), under Wine: reaching a folder, listing
// it, deleting by handle, and refusing names and places that lead elsewhere. Each test function gets a
// fresh tree under the temporary folder: Junk\a.tmp (5 bytes), Junk\Sub\b.tmp and Keep\k.doc.

#include "platform/win32/winapi_folderwalk.h"

#include <QtTest>

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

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

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

QStringList names(const std::vector<winapi::FolderItem> &items, bool folders)
{
    QStringList out;
    for (const winapi::FolderItem &item : items) {
        if (item.folder == folders)
            out.append(QString::fromStdWString(item.name));
    }
    out.sort();
    return out;
}

} // namespace

class TstWinapiFolderWalk final : public QObject {
    Q_OBJECT

private:
    std::wstring m_root;

private slots:
    void init()
    {
        wchar_t temp[MAX_PATH] = {};
        QVERIFY(GetTempPathW(MAX_PATH, temp) > 0);
        m_root = std::wstring(temp) + L"fw-walk-" + std::to_wstring(GetCurrentProcessId());
        QVERIFY(CreateDirectoryW(m_root.c_str(), nullptr));
        QVERIFY(CreateDirectoryW((m_root + L"\\Junk").c_str(), nullptr));
        QVERIFY(CreateDirectoryW((m_root + L"\\Junk\\Sub").c_str(), nullptr));
        QVERIFY(CreateDirectoryW((m_root + L"\\Keep").c_str(), nullptr));
        QVERIFY(writeFile(m_root + L"\\Junk\\a.tmp", "aaaaa"));
        QVERIFY(writeFile(m_root + L"\\Junk\\Sub\\b.tmp", "b"));
        QVERIFY(writeFile(m_root + L"\\Keep\\k.doc", "keep"));
    }

    void cleanup()
    {
        DeleteFileW((m_root + L"\\Junk\\a.tmp").c_str());
        DeleteFileW((m_root + L"\\Junk\\Sub\\b.tmp").c_str());
        DeleteFileW((m_root + L"\\Keep\\k.doc").c_str());
        RemoveDirectoryW((m_root + L"\\Junk\\Sub").c_str());
        RemoveDirectoryW((m_root + L"\\Junk").c_str());
        RemoveDirectoryW((m_root + L"\\Keep").c_str());
        RemoveDirectoryW(m_root.c_str());
        QVERIFY(!exists(m_root));
    }

    // Lists files with their size and folders, in any spelling of the folder's path.
    void listsFilesAndFolders()
    {
        winapi::FolderWalk walk;
        QCOMPARE(walk.open(m_root + L"\\JUNK"), winapi::FolderWalk::Opened::Yes);
        std::vector<winapi::FolderItem> items;
        QVERIFY(walk.list(L"", &items));
        QCOMPARE(names(items, false), QStringList{QStringLiteral("a.tmp")});
        QCOMPARE(names(items, true), QStringList{QStringLiteral("Sub")});
        for (const winapi::FolderItem &item : items) {
            if (!item.folder)
                QCOMPARE(item.size, uint64_t(5));
        }
        QVERIFY(walk.list(L"Sub", &items));
        QCOMPARE(names(items, false), QStringList{QStringLiteral("b.tmp")});
    }

    // A folder that is not there, a file on the way, or a relative path is missing.
    void missingFolders_data()
    {
        QTest::addColumn<QString>("below");   // appended to the tree's root; a full path when absolute is false
        QTest::addColumn<bool>("absolute");
        QTest::newRow("not there") << QStringLiteral("\\Nowhere") << true;
        QTest::newRow("a file on the way") << QStringLiteral("\\Keep\\k.doc\\x") << true;
        QTest::newRow("relative") << QStringLiteral("relative\\folder") << false;
    }

    void missingFolders()
    {
        QFETCH(QString, below);
        QFETCH(bool, absolute);
        winapi::FolderWalk walk;
        const std::wstring folder = (absolute ? m_root : std::wstring()) + below.toStdWString();
        QCOMPARE(walk.open(folder), winapi::FolderWalk::Opened::Missing);
    }

    // Names that would lead up, across or into a stream are refused, and nothing is touched.
    void refusesNamesLeadingElsewhere()
    {
        winapi::FolderWalk walk;
        QCOMPARE(walk.open(m_root + L"\\Junk"), winapi::FolderWalk::Opened::Yes);
        std::vector<winapi::FolderItem> items;
        QVERIFY(!walk.list(L"..", &items));
        QVERIFY(!walk.list(L"Sub\\..\\..\\Keep", &items));
        QVERIFY(!walk.removeFile(L"..\\Keep\\k.doc"));
        QVERIFY(!walk.removeFile(L"a.tmp:stream"));
        QVERIFY(!walk.removeFile(L"Sub"));
        QVERIFY(exists(m_root + L"\\Keep\\k.doc"));
        QVERIFY(exists(m_root + L"\\Junk\\a.tmp"));
        QVERIFY(exists(m_root + L"\\Junk\\Sub"));
    }

    // Deletes recorded files below its folder, by handle where Windows offers it.
    void deletesFilesBelowItsFolder()
    {
        QVERIFY(winapi::FolderWalk::deleteByHandleAvailable());
        winapi::FolderWalk walk;
        QCOMPARE(walk.open(m_root + L"\\Junk"), winapi::FolderWalk::Opened::Yes);
        QVERIFY(walk.removeFile(L"a.tmp"));
        QVERIFY(walk.removeFile(L"Sub\\b.tmp"));
        QVERIFY(!walk.removeFile(L"Sub\\b.tmp"));     // already gone
        QVERIFY(!exists(m_root + L"\\Junk\\a.tmp"));
        QVERIFY(!exists(m_root + L"\\Junk\\Sub\\b.tmp"));
        QVERIFY(exists(m_root + L"\\Junk\\Sub"));
        QVERIFY(exists(m_root + L"\\Keep\\k.doc"));
    }

    // Each entry carries the write, creation and change times Windows keeps for the file, listed again
    // through the same held folder; the newest of them dates it. The times are set back a year first, as
    // an unpacker does: the change time, which no program sets, stays the moment of unpacking.
    void entriesCarryTheirTimes()
    {
        const std::wstring file = m_root + L"\\Junk\\Sub\\b.tmp";
        HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const uint64_t nowTicks = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        const uint64_t yearAgo = nowTicks - uint64_t(365) * 24 * 3600 * 10000000;
        FILETIME old;
        old.dwLowDateTime = DWORD(yearAgo);
        old.dwHighDateTime = DWORD(yearAgo >> 32);
        QVERIFY(SetFileTime(h, &old, &old, &old));
        FILE_BASIC_INFO basic = {};
        QVERIFY(GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic));
        CloseHandle(h);

        winapi::FolderWalk walk;
        QCOMPARE(walk.open(m_root + L"\\Junk"), winapi::FolderWalk::Opened::Yes);
        std::vector<winapi::FolderItem> items;
        for (int round = 0; round < 2; ++round) { // the second listing starts over on the held handle
            QVERIFY(walk.list(L"Sub", &items));
            QCOMPARE(items.size(), size_t(1));
            const winapi::FolderItem &item = items[0];
            QCOMPARE(item.lastWrite, uint64_t(basic.LastWriteTime.QuadPart));
            QCOMPARE(item.created, uint64_t(basic.CreationTime.QuadPart));
            QCOMPARE(item.changed, uint64_t(basic.ChangeTime.QuadPart));
            QCOMPARE(item.newest(), std::max({item.lastWrite, item.created, item.changed}));
            QVERIFY(item.lastWrite == yearAgo);
            QVERIFY(item.newest() > nowTicks - uint64_t(3600) * 10000000);
        }
    }

    // While it holds a folder, the folder cannot be renamed away or replaced.
    void heldFoldersStayPut()
    {
        winapi::FolderWalk walk;
        QCOMPARE(walk.open(m_root + L"\\Junk"), winapi::FolderWalk::Opened::Yes);
        std::vector<winapi::FolderItem> items;
        QVERIFY(walk.list(L"Sub", &items));
        QVERIFY(!MoveFileW((m_root + L"\\Junk").c_str(), (m_root + L"\\Moved").c_str()));
        QVERIFY(!MoveFileW((m_root + L"\\Junk\\Sub").c_str(), (m_root + L"\\Keep\\Sub").c_str()));
        QVERIFY(exists(m_root + L"\\Junk\\Sub"));
    }
};

QTEST_GUILESS_MAIN(TstWinapiFolderWalk)
#include "tst_winapi_folderwalk.moc"
