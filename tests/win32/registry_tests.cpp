// Registry round trips in HKCU through the Win32 layer, under Wine.

#include "platform/win32/winapi_registry.h"
#include "win32test.h"

#include <windows.h>

#include <algorithm>

namespace win32test {
namespace {

// Exact, case-sensitive name comparison; the returned pointer points into key.values and is only
// good until that RegKey is read into again.
const winapi::RegValue *findValue(const winapi::RegKey &key, const std::wstring &name)
{
    for (const winapi::RegValue &value : key.values) {
        if (value.name == name)
            return &value;
    }
    return nullptr;
}

// Exact, case-sensitive match against the subkey names of one read.
bool hasSubkey(const winapi::RegKey &key, const std::wstring &name)
{
    return std::find(key.subkeys.begin(), key.subkeys.end(), name) != key.subkeys.end();
}

// Every registry test works below its own key in HKCU, removed before and after.
const std::wstring kTestRoot = L"Software\\FixWardenWin32Tests";

// ---------------------------------------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------------------------------------

void testRegistryRoundTrips()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\RoundTrip";
    struct Row {
        const char *name;
        std::wstring valueName;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    // All rows write into one key; each writes its value and reads the whole key back, and the
    // type and every byte must come back unchanged.
    const std::vector<Row> rows = {
        {"REG_DWORD 0xFFFFFFFF keeps all four bytes", L"Max", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"REG_EXPAND_SZ stays unexpanded", L"Expand", REG_EXPAND_SZ, bytesOf(L"%SystemRoot%\\system32\\x.dll")},
        {"REG_SZ with its terminator", L"Text", REG_SZ, bytesOf(L"C:\\Program Files\\a b\\c.exe")},
        {"REG_MULTI_SZ", L"Multi", REG_MULTI_SZ, [] {
             // Joins the bytes of "one" and "two" and adds two zero bytes, one 16-bit zero, which
             // ends the multi-string list.
             std::vector<uint8_t> d = bytesOf(L"one");
             std::vector<uint8_t> two = bytesOf(L"two");
             d.insert(d.end(), two.begin(), two.end());
             d.push_back(0);
             d.push_back(0);
             return d;
         }()},
        {"REG_QWORD", L"Quad", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
        {"REG_BINARY without data", L"EmptyBinary", REG_BINARY, {}},
        {"default value (empty name)", L"", REG_SZ, bytesOf(L"default")},
        {"names and text beyond Latin-1", L"\u00c4rger \u65e5\u672c", REG_SZ,
         bytesOf(L"C:\\Users\\J\u00f6rg\\\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b")},
    };
    // Clearing the key first keeps values from an earlier run out of the reads below.
    winapi::regDeleteKey(Root::CurrentUser, key);
    for (const Row &row : rows) {
        Case c(std::string("registry round trip: ") + row.name);
        CHECK(c, winapi::regSetValue(Root::CurrentUser, key, row.valueName, row.type, row.data));
        winapi::RegKey read;
        // On a failed read the row's remaining checks are skipped, since there is nothing to
        // compare.
        if (!CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read)))
            continue;
        const winapi::RegValue *value = findValue(read, row.valueName);
        if (!CHECK(c, value != nullptr))
            continue;
        CHECK(c, value->type == row.type);
        // A byte-for-byte comparison: the DWORD must keep all four 0xFF bytes and the expandable
        // string must keep its %SystemRoot% unexpanded.
        CHECK(c, value->data == row.data);
    }
    winapi::regDeleteKey(Root::CurrentUser, key);
}

void testRegistryLargeDataAndLongNames()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\Large";
    winapi::regDeleteKey(Root::CurrentUser, key);

    // Values beyond the 1 KiB and 1023-character buffers a first guess would use, each followed by more
    // values: none of them may end the enumeration.
    std::vector<uint8_t> big(3000);
    // i * 7 cut to a byte repeats only every 256 bytes (i = 40 gives 280, stored as 24), so data
    // read at a wrong offset or cut short fails the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> huge(200 * 1024, 0xAB);
    // Sorted (as Wine enumerates) and inserted (as Windows does) before E_last, so deleting E_last has to
    // walk past it.
    const std::wstring longName = L"D_long" + std::wstring(1994, L'n');
    // "D_long" plus 1994 characters makes a 2000-character value name; the subkey name has 250
    // characters.
    const std::wstring longSubkey(250, L'k');

    Case c("registry: values over 1 KiB and long names are read, and so is everything after them");
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"A_first", REG_SZ, bytesOf(L"first")));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"B_big", REG_BINARY, big));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"C_after", REG_DWORD, {1, 0, 0, 0}));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, longName, REG_SZ, bytesOf(L"long name")));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"D_huge", REG_BINARY, huge));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"E_last", REG_SZ, bytesOf(L"last")));
    // Creating subkeys adds no values, so the key holds exactly the six values set above.
    CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\" + longSubkey));
    CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\zz"));

    winapi::RegKey read;
    CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
    // Six values: A_first, B_big, C_after, the long name, D_huge and E_last; a count below six
    // means the enumeration stopped at a large or long entry.
    CHECK(c, read.values.size() == 6);
    const winapi::RegValue *value = findValue(read, L"B_big");
    CHECK(c, value && value->data == big);
    value = findValue(read, L"D_huge");
    CHECK(c, value && value->data == huge);
    value = findValue(read, longName);
    CHECK(c, value && value->data == bytesOf(L"long name"));
    CHECK(c, findValue(read, L"A_first") && findValue(read, L"C_after") && findValue(read, L"E_last"));
    CHECK(c, read.subkeys.size() == 2 && hasSubkey(read, longSubkey) && hasSubkey(read, L"zz"));
    // Deleting by name walks past the long name and the large data too.
    CHECK(c, winapi::regDeleteValue(Root::CurrentUser, key, L"E_last"));
    CHECK(c, winapi::regDeleteValue(Root::CurrentUser, key, longName));
    CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
    CHECK(c, read.values.size() == 4 && !findValue(read, L"E_last") && !findValue(read, longName));
    winapi::regDeleteKey(Root::CurrentUser, key);
}

void testRegistryKeyShape()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\Shape";
    winapi::regDeleteKey(Root::CurrentUser, key);

    // The default value, set with an empty name, counts as the fifth value beside v1 to v4.
    Case c("registry: a key with 3 subkeys and 5 values (the default value among them)");
    for (const wchar_t *sub : {L"One", L"Two", L"Three"})
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\" + sub));
    CHECK(c, winapi::regSetValue(Root::CurrentUser, key, L"", REG_SZ, bytesOf(L"default")));
    for (const wchar_t *name : {L"v1", L"v2", L"v3", L"v4"})
        CHECK(c, winapi::regSetValue(Root::CurrentUser, key, name, REG_DWORD, {4, 0, 0, 0}));
    winapi::RegKey read;
    CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
    CHECK(c, read.subkeys.size() == 3);
    CHECK(c, hasSubkey(read, L"One") && hasSubkey(read, L"Two") && hasSubkey(read, L"Three"));
    CHECK(c, read.values.size() == 5);
    CHECK(c, findValue(read, L"") != nullptr);
    winapi::regDeleteKey(Root::CurrentUser, key);
}

void testRegistryDeleteValue()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\Delete";
    // The key was just deleted, so these writes also create it; their results are not checked
    // here.
    winapi::regDeleteKey(Root::CurrentUser, key);
    winapi::regSetValue(Root::CurrentUser, key, L"Alpha", REG_SZ, bytesOf(L"a"));
    winapi::regSetValue(Root::CurrentUser, key, L"Beta", REG_SZ, bytesOf(L"b"));

    struct Row {
        const char *name;
        std::wstring deleteName;
        bool expected;
        std::vector<std::wstring> remaining;
    };
    // In order: each row works on what the previous rows left.
    const std::vector<Row> rows = {
        {"a name differing only in case deletes nothing", L"ALPHA", false, {L"Alpha", L"Beta"}},
        {"a name that does not exist", L"Gamma", false, {L"Alpha", L"Beta"}},
        {"the exact name", L"Alpha", true, {L"Beta"}},
        {"the same name again", L"Alpha", false, {L"Beta"}},
    };
    for (const Row &row : rows) {
        Case c(std::string("registry delete value: ") + row.name);
        // The rows run in order on one key, so "the same name again" finds Alpha already deleted
        // by the row before.
        CHECK(c, winapi::regDeleteValue(Root::CurrentUser, key, row.deleteName) == row.expected);
        winapi::RegKey read;
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
        CHECK(c, read.values.size() == row.remaining.size());
        for (const std::wstring &name : row.remaining)
            CHECK(c, findValue(read, name) != nullptr);
    }
    {
        Case c("registry delete value: in a key that does not exist");
        // The value name exists in the parent key, but in a key that does not exist the delete
        // must fail.
        CHECK(c, !winapi::regDeleteValue(Root::CurrentUser, key + L"\\Missing", L"Beta"));
    }
    winapi::regDeleteKey(Root::CurrentUser, key);
}

void testRegistryKeys()
{
    using winapi::Root;
    const std::wstring key = kTestRoot + L"\\Keys";
    winapi::regDeleteKey(Root::CurrentUser, key);
    {
        Case c("registry: creating a nested key creates its parents; deleting removes the whole tree");
        // Creating a\b\c also creates a and a\b, and creating it a second time still succeeds.
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\a\\b\\c"));
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\a\\b\\c")); // already there
        CHECK(c, winapi::regSetValue(Root::CurrentUser, key + L"\\a\\b", L"v", REG_SZ, bytesOf(L"x")));
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\a\\sibling"));
        CHECK(c, winapi::regCreateKey(Root::CurrentUser, key + L"\\kept"));
        // A slash belongs to the key name, as in the MIME database's "text/html".
        CHECK(c, winapi::regSetValue(Root::CurrentUser, key + L"\\kept\\text/plain", L"Extension", REG_SZ,
                                     bytesOf(L".txt")));
        winapi::RegKey read;
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key + L"\\a\\b", &read));
        CHECK(c, read.subkeys == std::vector<std::wstring>{L"c"});
        // Deleting a has to take b, c, sibling and the value v with it, leaving only kept beside
        // it.
        CHECK(c, winapi::regDeleteKey(Root::CurrentUser, key + L"\\a"));
        // The failed read must also leave the RegKey empty, although it held a\b's contents
        // before.
        CHECK(c, !winapi::regReadKey(Root::CurrentUser, key + L"\\a", &read));
        CHECK(c, read.subkeys.empty() && read.values.empty());
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key, &read));
        CHECK(c, read.subkeys == std::vector<std::wstring>{L"kept"});
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key + L"\\kept", &read));
        // "text/plain" comes back as one subkey name of kept, not as a nested key text holding
        // plain.
        CHECK(c, read.subkeys == std::vector<std::wstring>{L"text/plain"});
        CHECK(c, winapi::regReadKey(Root::CurrentUser, key + L"\\kept\\text/plain", &read));
        CHECK(c, findValue(read, L"Extension") != nullptr);
    }
    {
        Case c("registry: deleting a missing key or the root itself fails and changes nothing");
        CHECK(c, !winapi::regDeleteKey(Root::CurrentUser, key + L"\\nothing"));
        // Both an empty name and a lone backslash refer to the root itself; the check below proves
        // the test's own key under Software survived.
        CHECK(c, !winapi::regDeleteKey(Root::CurrentUser, L""));
        CHECK(c, !winapi::regDeleteKey(Root::CurrentUser, L"\\"));
        winapi::RegKey read;
        CHECK(c, winapi::regReadKey(Root::CurrentUser, L"Software", &read));
        CHECK(c, hasSubkey(read, L"FixWardenWin32Tests"));
        CHECK(c, !winapi::regCreateKey(Root::CurrentUser, L""));
    }
    {
        Case c("registry: a key that cannot be opened reads as nothing");
        winapi::RegKey read;
        // The stale entry shows that a failed read clears what the RegKey held before.
        read.subkeys.push_back(L"stale");
        CHECK(c, !winapi::regReadKey(Root::CurrentUser, key + L"\\no\\such\\key", &read));
        CHECK(c, read.subkeys.empty() && read.values.empty());
    }
    {
        Case c("registry: machine keys are readable");
        winapi::RegKey read;
        // A read-only look at a machine key, expecting its CurrentVersion value to be present.
        CHECK(c, winapi::regReadKey(winapi::Root::LocalMachine, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                    &read));
        CHECK(c, findValue(read, L"CurrentVersion") != nullptr);
    }
    winapi::regDeleteKey(Root::CurrentUser, key);
}

} // namespace

void runRegistryTests()
{
    // The whole test root is removed before and after the tests, so leftovers from an interrupted
    // run neither affect the counts nor stay behind.
    winapi::regDeleteKey(winapi::Root::CurrentUser, kTestRoot);
    testRegistryRoundTrips();
    testRegistryLargeDataAndLongNames();
    testRegistryKeyShape();
    testRegistryDeleteValue();
    testRegistryKeys();
    winapi::regDeleteKey(winapi::Root::CurrentUser, kTestRoot);
}

} // namespace win32test
