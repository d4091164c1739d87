// The registry of the running Windows through the Qt-free Win32 layer (winapi_registry), under Wine: round
// trips of every value type, large data and long names, the shape of a key, deleting values and whole keys.
// Every case works below its own key in HKCU, removed before and after.

#include "platform/win32/winapi_registry.h"

#include <QtTest>

#include "windows/winapitest.h"

#include <windows.h>

#include <algorithm>

using winapi::Root;

namespace {

// The one key every case works below; initTestCase and cleanupTestCase delete it whole, so values
// left by an earlier run cannot change counts such as the six values expected in
// largeDataAndLongNames.
const std::wstring kTestRoot = L"Software\\FixWardenWin32Tests";

// Linear search by exact, case-sensitive name; an empty name finds the default value. The returned
// pointer points into key.values, so it stays valid only while that vector is left unchanged.
const winapi::RegValue *findValue(const winapi::RegKey &key, const std::wstring &name)
{
    for (const winapi::RegValue &value : key.values) {
        if (value.name == name)
            return &value;
    }
    return nullptr;
}

// Exact, case-sensitive match among the subkey names a regReadKey call filled in.
bool hasSubkey(const winapi::RegKey &key, const std::wstring &name)
{
    return std::find(key.subkeys.begin(), key.subkeys.end(), name) != key.subkeys.end();
}

} // namespace

class TstWinapiRegistry final : public QObject {
    Q_OBJECT

private slots:
    // The result is ignored because the key is usually absent; a failed delete here only means
    // there was nothing to remove.
    void initTestCase() { winapi::regDeleteKey(Root::CurrentUser, kTestRoot); }
    void cleanupTestCase() { winapi::regDeleteKey(Root::CurrentUser, kTestRoot); }

    // multi is the bytes of "one", then those of "two", then two zero bytes, which form one zero
    // UTF-16 unit that ends the REG_MULTI_SZ list.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("valueName");
        QTest::addColumn<uint>("type");
        QTest::addColumn<QByteArray>("data");
        std::vector<uint8_t> multi = bytesOf(L"one");
        const std::vector<uint8_t> two = bytesOf(L"two");
        multi.insert(multi.end(), two.begin(), two.end());
        multi.push_back(0);
        multi.push_back(0);
        QTest::newRow("REG_DWORD 0xFFFFFFFF keeps all four bytes")
            << QStringLiteral("Max") << uint(REG_DWORD) << QByteArray(4, char(0xFF));
        QTest::newRow("REG_EXPAND_SZ stays unexpanded")
            << QStringLiteral("Expand") << uint(REG_EXPAND_SZ) << toByteArray(bytesOf(L"%SystemRoot%\\system32\\x.dll"));
        QTest::newRow("REG_SZ with its terminator")
            << QStringLiteral("Text") << uint(REG_SZ) << toByteArray(bytesOf(L"C:\\Program Files\\a b\\c.exe"));
        QTest::newRow("REG_MULTI_SZ") << QStringLiteral("Multi") << uint(REG_MULTI_SZ) << toByteArray(multi);
        // The last byte is 0x80, so the value's top bit is set; a value cut to 32 bits or handled
        // as signed would not compare equal. The bytes are compared raw, never read as a number.
        QTest::newRow("REG_QWORD") << QStringLiteral("Quad") << uint(REG_QWORD)
                                   << QByteArray::fromHex("0102030405060780");
        // Zero-length data must still create the value and read back as an empty array, not as a
        // missing value.
        QTest::newRow("REG_BINARY without data") << QStringLiteral("EmptyBinary") << uint(REG_BINARY) << QByteArray();
        // A null QString converts to an empty wstring, which names the key's default value.
        QTest::newRow("default value (empty name)")
            << QString() << uint(REG_SZ) << toByteArray(bytesOf(L"default"));
        QTest::newRow("names and text beyond Latin-1")
            << QString::fromStdWString(L"\u00c4rger \u65e5\u672c") << uint(REG_SZ)
            << toByteArray(bytesOf(L"C:\\Users\\J\u00f6rg\\\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b"));
    }

    // Each row starts from an empty RoundTrip key, so the one value it writes is the only one
    // there.
    void roundTrip()
    {
        QFETCH(QString, valueName);
        QFETCH(uint, type);
        QFETCH(QByteArray, data);
        const std::wstring key = kTestRoot + L"\\RoundTrip";
        const std::wstring name = valueName.toStdWString();
        winapi::regDeleteKey(Root::CurrentUser, key);
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, name, type, toBytes(data)));
        winapi::RegKey read;
        QVERIFY(winapi::regReadKey(Root::CurrentUser, key, &read));
        // The key is deleted before any check because a failing QVERIFY returns from the function
        // and would otherwise leave the key behind for the next row.
        winapi::regDeleteKey(Root::CurrentUser, key);
        const winapi::RegValue *value = findValue(read, name);
        QVERIFY(value != nullptr);
        QCOMPARE(uint(value->type), type);
        QCOMPARE(toByteArray(value->data), data);
    }

    // Values beyond the 1 KiB and 1023-character buffers a first guess would use, each followed by more
    // values: none of them may end the enumeration.
    void largeDataAndLongNames()
    {
        const std::wstring key = kTestRoot + L"\\Large";
        winapi::regDeleteKey(Root::CurrentUser, key);
        // i * 7 truncated to a byte gives a pattern that does not repeat for 256 bytes. For
        // example, i = 37 gives 259, stored as 3. A dropped or shifted byte then breaks the
        // comparison, where a constant fill would not.
        std::vector<uint8_t> big(3000);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<uint8_t>(i * 7);
        // 200 KiB of data, far beyond any small first buffer, so reading it needs a buffer sized
        // from the real length.
        const std::vector<uint8_t> huge(200 * 1024, 0xAB);
        // Sorted (as Wine enumerates) and inserted (as Windows does) before E_last, so deleting E_last has to
        // walk past it.
        const std::wstring longName = L"D_long" + std::wstring(1994, L'n');
        // 250 characters, close to the registry's 255-character limit for a key name, so subkey
        // enumeration must not stop at a shorter buffer.
        const std::wstring longSubkey(250, L'k');

        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, L"A_first", REG_SZ, bytesOf(L"first")));
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, L"B_big", REG_BINARY, big));
        // The DWORD 1, written as its four little-endian bytes.
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, L"C_after", REG_DWORD, {1, 0, 0, 0}));
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, longName, REG_SZ, bytesOf(L"long name")));
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, L"D_huge", REG_BINARY, huge));
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, L"E_last", REG_SZ, bytesOf(L"last")));
        QVERIFY(winapi::regCreateKey(Root::CurrentUser, key + L"\\" + longSubkey));
        QVERIFY(winapi::regCreateKey(Root::CurrentUser, key + L"\\zz"));

        winapi::RegKey read;
        QVERIFY(winapi::regReadKey(Root::CurrentUser, key, &read));
        // Six values: A_first, B_big, C_after, the long name, D_huge and E_last. The two subkeys
        // are counted apart in read.subkeys.
        QCOMPARE(read.values.size(), size_t(6));
        const winapi::RegValue *value = findValue(read, L"B_big");
        QVERIFY(value && value->data == big);
        value = findValue(read, L"D_huge");
        QVERIFY(value && value->data == huge);
        value = findValue(read, longName);
        QVERIFY(value && value->data == bytesOf(L"long name"));
        QVERIFY(findValue(read, L"A_first") && findValue(read, L"C_after") && findValue(read, L"E_last"));
        QCOMPARE(read.subkeys.size(), size_t(2));
        QVERIFY(hasSubkey(read, longSubkey) && hasSubkey(read, L"zz"));
        // Deleting by name walks past the long name and the large data too.
        QVERIFY(winapi::regDeleteValue(Root::CurrentUser, key, L"E_last"));
        QVERIFY(winapi::regDeleteValue(Root::CurrentUser, key, longName));
        QVERIFY(winapi::regReadKey(Root::CurrentUser, key, &read));
        // Only the two deleted names are gone; the large values before them survive the deletion
        // walk.
        QCOMPARE(read.values.size(), size_t(4));
        QVERIFY(!findValue(read, L"E_last") && !findValue(read, longName));
        winapi::regDeleteKey(Root::CurrentUser, key);
    }

    // A key with 3 subkeys and 5 values, the default value among them.
    void keyShape()
    {
        const std::wstring key = kTestRoot + L"\\Shape";
        winapi::regDeleteKey(Root::CurrentUser, key);
        for (const wchar_t *sub : {L"One", L"Two", L"Three"})
            QVERIFY(winapi::regCreateKey(Root::CurrentUser, key + L"\\" + sub));
        // The empty name sets the default value, counted among the five below.
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, L"", REG_SZ, bytesOf(L"default")));
        for (const wchar_t *name : {L"v1", L"v2", L"v3", L"v4"})
            QVERIFY(winapi::regSetValue(Root::CurrentUser, key, name, REG_DWORD, {4, 0, 0, 0}));
        winapi::RegKey read;
        QVERIFY(winapi::regReadKey(Root::CurrentUser, key, &read));
        // The key is deleted before the checks, for the same early-return reason as in roundTrip.
        winapi::regDeleteKey(Root::CurrentUser, key);
        QCOMPARE(read.subkeys.size(), size_t(3));
        QVERIFY(hasSubkey(read, L"One") && hasSubkey(read, L"Two") && hasSubkey(read, L"Three"));
        QCOMPARE(read.values.size(), size_t(5));
        QVERIFY(findValue(read, L"") != nullptr);
    }

    // Each row starts from a key holding Alpha and Beta, deletes deletedBefore first, then deleteName.
    void deleteValue_data()
    {
        // deletedBefore holds names removed during setup. expected is regDeleteValue's return
        // value for deleteName, and remaining lists the values that must still exist afterwards.
        QTest::addColumn<QStringList>("deletedBefore");
        QTest::addColumn<QString>("deleteName");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("remaining");
        const QStringList both{QStringLiteral("Alpha"), QStringLiteral("Beta")};
        // Windows itself compares value names without regard to case. Expecting false with both
        // values kept shows that regDeleteValue matches names exactly.
        QTest::newRow("a name differing only in case deletes nothing")
            << QStringList() << QStringLiteral("ALPHA") << false << both;
        QTest::newRow("a name that does not exist") << QStringList() << QStringLiteral("Gamma") << false << both;
        QTest::newRow("the exact name") << QStringList() << QStringLiteral("Alpha") << true
                                        << QStringList{QStringLiteral("Beta")};
        // Alpha is already removed during setup, so a second delete of the same name reports false
        // and leaves Beta alone.
        QTest::newRow("the same name again") << QStringList{QStringLiteral("Alpha")} << QStringLiteral("Alpha")
                                             << false << QStringList{QStringLiteral("Beta")};
    }

    void deleteValue()
    {
        QFETCH(QStringList, deletedBefore);
        QFETCH(QString, deleteName);
        QFETCH(bool, expected);
        QFETCH(QStringList, remaining);
        const std::wstring key = kTestRoot + L"\\Delete";
        winapi::regDeleteKey(Root::CurrentUser, key);
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, L"Alpha", REG_SZ, bytesOf(L"a")));
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key, L"Beta", REG_SZ, bytesOf(L"b")));
        // Each setup deletion must succeed; otherwise the row would not start from the state it
        // describes.
        for (const QString &name : deletedBefore)
            QVERIFY(winapi::regDeleteValue(Root::CurrentUser, key, name.toStdWString()));

        QCOMPARE(winapi::regDeleteValue(Root::CurrentUser, key, deleteName.toStdWString()), expected);
        winapi::RegKey read;
        QVERIFY(winapi::regReadKey(Root::CurrentUser, key, &read));
        winapi::regDeleteKey(Root::CurrentUser, key);
        // The count rules out extra deletions; the loop below rules out the wrong value being
        // removed.
        QCOMPARE(read.values.size(), size_t(remaining.size()));
        for (const QString &name : remaining)
            QVERIFY2(findValue(read, name.toStdWString()) != nullptr, qPrintable(name));
    }

    void deleteValueInMissingKey()
    {
        // Both Delete and Delete\Missing are absent here, because every deleteValue row removes
        // its key, so the call must fail instead of creating anything.
        QVERIFY(!winapi::regDeleteValue(Root::CurrentUser, kTestRoot + L"\\Delete\\Missing", L"Beta"));
    }

    // Creating a nested key creates its parents; deleting removes the whole tree.
    void nestedKeys()
    {
        const std::wstring key = kTestRoot + L"\\Keys";
        winapi::regDeleteKey(Root::CurrentUser, key);
        // One call creates a, a\b and a\b\c.
        QVERIFY(winapi::regCreateKey(Root::CurrentUser, key + L"\\a\\b\\c"));
        // Creating a key that already exists still reports success.
        QVERIFY(winapi::regCreateKey(Root::CurrentUser, key + L"\\a\\b\\c")); // already there
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key + L"\\a\\b", L"v", REG_SZ, bytesOf(L"x")));
        QVERIFY(winapi::regCreateKey(Root::CurrentUser, key + L"\\a\\sibling"));
        QVERIFY(winapi::regCreateKey(Root::CurrentUser, key + L"\\kept"));
        // A slash belongs to the key name, as in the MIME database's "text/html".
        QVERIFY(winapi::regSetValue(Root::CurrentUser, key + L"\\kept\\text/plain", L"Extension", REG_SZ,
                                    bytesOf(L".txt")));
        winapi::RegKey read;
        QVERIFY(winapi::regReadKey(Root::CurrentUser, key + L"\\a\\b", &read));
        // Only c is listed, because sibling lies under a and not under a\b.
        QVERIFY(read.subkeys == std::vector<std::wstring>{L"c"});
        // Deleting a also removes b, c, the value v and sibling, without emptying them first.
        QVERIFY(winapi::regDeleteKey(Root::CurrentUser, key + L"\\a"));
        // A failed read also clears what the earlier read left in read.
        QVERIFY(!winapi::regReadKey(Root::CurrentUser, key + L"\\a", &read));
        QVERIFY(read.subkeys.empty() && read.values.empty());
        QVERIFY(winapi::regReadKey(Root::CurrentUser, key, &read));
        QVERIFY(read.subkeys == std::vector<std::wstring>{L"kept"});
        QVERIFY(winapi::regReadKey(Root::CurrentUser, key + L"\\kept", &read));
        // The slash stays part of one subkey name, so kept has a single child named text/plain
        // instead of a text\plain chain.
        QVERIFY(read.subkeys == std::vector<std::wstring>{L"text/plain"});
        QVERIFY(winapi::regReadKey(Root::CurrentUser, key + L"\\kept\\text/plain", &read));
        QVERIFY(findValue(read, L"Extension") != nullptr);
        winapi::regDeleteKey(Root::CurrentUser, key);
    }

    // Deleting a missing key or the root itself fails and changes nothing.
    void deleteMissingKeyOrRoot()
    {
        // Makes sure the test root exists, so the later check that it survived proves something.
        QVERIFY(winapi::regCreateKey(Root::CurrentUser, kTestRoot + L"\\Keys"));
        QVERIFY(!winapi::regDeleteKey(Root::CurrentUser, kTestRoot + L"\\Keys\\nothing"));
        // Both an empty path and a lone backslash would name the HKCU root itself, and both are
        // refused.
        QVERIFY(!winapi::regDeleteKey(Root::CurrentUser, L""));
        QVERIFY(!winapi::regDeleteKey(Root::CurrentUser, L"\\"));
        winapi::RegKey read;
        QVERIFY(winapi::regReadKey(Root::CurrentUser, L"Software", &read));
        // The test root is still listed under Software, so neither refused call deleted anything.
        QVERIFY(hasSubkey(read, L"FixWardenWin32Tests"));
        // An empty path is refused for creation as well.
        QVERIFY(!winapi::regCreateKey(Root::CurrentUser, L""));
    }

    void unopenableKeyReadsAsNothing()
    {
        winapi::RegKey read;
        // A stale entry placed beforehand shows that a failed read clears the output and does not
        // leave old contents in it.
        read.subkeys.push_back(L"stale");
        QVERIFY(!winapi::regReadKey(Root::CurrentUser, kTestRoot + L"\\Keys\\no\\such\\key", &read));
        QVERIFY(read.subkeys.empty() && read.values.empty());
    }

    void machineKeysAreReadable()
    {
        winapi::RegKey read;
        // Reads under HKLM. The test expects the standard CurrentVersion value to be present
        // there.
        QVERIFY(winapi::regReadKey(Root::LocalMachine, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", &read));
        QVERIFY(findValue(read, L"CurrentVersion") != nullptr);
    }
};

// Runs the tests with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstWinapiRegistry)
#include "tst_winapi_registry.moc"
