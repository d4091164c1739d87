// The registry key snapshot over a real hive target: the root table, what each value type reads as,
// entries after long names and data, and value deletion by exact name.
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "registry/registerop.h"
#include "support/targetbuilder.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The snapshot key that initTestCase fills with three subkeys and five values; rootTable reaches
// it under several root spellings, and the other tests open it directly.
const QString kKey = QStringLiteral("SOFTWARE\\FixWardenTest\\Snapshot");
// A value name of 2000 characters and a string of 3000 characters. longEntriesDoNotHideLaterOnes
// checks that entries written after them are still read in full.
const QString kLongName = QString(2000, QLatin1Char('n'));
const QString kLongText = QString(3000, QLatin1Char('t'));

} // namespace

// Each test opens a CRegisterOP over the hives built once in initTestCase and checks what the
// snapshot reports: counts, names, typed reads, out-of-range indexes, and what DeleteValue does to
// both the snapshot and the hive.
class TestRegisterOP final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void rootTable_data();
    void rootTable();
    void snapshotCountsAndBounds();
    void valueTypes_data();
    void valueTypes();
    void longEntriesDoNotHideLaterOnes();
    void findAndDelete();
    void failedReloadEmptiesSnapshot();

private:
    // A member rather than a local, so the folder holding the hive files lasts for every test
    // function; cleanupTestCase deactivates the target before the folder is removed with the
    // object.
    QTemporaryDir m_dir;
    std::unique_ptr<TargetBuilder> m_builder;
};

void TestRegisterOP::initTestCase()
{
    // Turns off debug output from every fixwarden category, so the test log shows only the checks.
    QLoggingCategory::setFilterRules(QStringLiteral("fixwarden.*.debug=false"));
    QVERIFY(m_dir.isValid());
    m_builder.reset(new TargetBuilder(m_dir.path()));
    TargetBuilder &b = *m_builder;
    b.useWindows(TargetBuilder::Windows7ProSP1x64);
    using platform::RegRoot;

    // Three subkeys (one of them holding only a subkey) and five values, default value included.
    QVERIFY(b.createKey(RegRoot::LocalMachine, kKey + "\\Alpha"));
    // Creating Beta\Inner also creates Beta, which holds only a subkey. The snapshot therefore
    // counts Alpha, Beta and Gamma (3) and never Inner, which is not a direct child.
    QVERIFY(b.createKey(RegRoot::LocalMachine, kKey + "\\Beta\\Inner"));
    QVERIFY(b.createKey(RegRoot::LocalMachine, kKey + "\\Gamma"));
    // The empty name is the default value. It is written first, so it lists as "" at index 0 and
    // GetValueString(0) reads "default text".
    QVERIFY(b.setString(RegRoot::LocalMachine, kKey, "", "default text"));
    QVERIFY(b.setString(RegRoot::LocalMachine, kKey, "Expand", "%SystemRoot%\\system32\\x.dll", platform::RegExpandSz));
    // 0xFFFFFFFF makes the unsigned read visible: valueTypes expects 4294967295, not -1.
    QVERIFY(b.setDword(RegRoot::LocalMachine, kKey, "Max", 0xFFFFFFFFu));
    // Eight bytes stored low byte first; valueTypes expects GetValueNumber to give
    // 0x1122334455667788.
    QVERIFY(b.setValue(RegRoot::LocalMachine, kKey, "Quad", platform::RegQword,
                       QByteArray("\x88\x77\x66\x55\x44\x33\x22\x11", 8)));
    QVERIFY(b.setValue(RegRoot::LocalMachine, kKey, "Bin", platform::RegBinary, QByteArray("\x01\x02", 2)));

    // One value of every other type for the type table.
    const QString types = QStringLiteral("SOFTWARE\\FixWardenTest\\Types");
    QVERIFY(b.setString(RegRoot::LocalMachine, types, "Sz", "text"));
    // "front" followed by "back" under a string type; valueTypes expects only "front" back, so the
    // read stops at the first NUL.
    QVERIFY(b.setValue(RegRoot::LocalMachine, types, "SzAfterNul", platform::RegSz,
                       platform::regStringToData("front") + platform::regStringToData("back")));
    QVERIFY(b.setDword(RegRoot::LocalMachine, types, "Dword", 7));
    // A big-endian DWORD whose expected number in valueTypes is 0, unlike the plain DWORD "Dword",
    // which reads as 7.
    QVERIFY(b.setValue(RegRoot::LocalMachine, types, "BigEndian", platform::RegDwordBigEndian,
                       QByteArray("\0\0\0\x05", 4)));
    QVERIFY(b.setString(RegRoot::LocalMachine, types, "Link", "\\Registry\\Machine\\x", platform::RegLink));
    QVERIFY(b.setMultiString(RegRoot::LocalMachine, types, "Multi", {"a", "b"}));
    QVERIFY(b.setValue(RegRoot::LocalMachine, types, "None", platform::RegNone, QByteArray("\x09", 1)));

    // A value with more than 1 KiB of data and one with a 2000-character name, each followed by more.
    const QString longKey = QStringLiteral("SOFTWARE\\FixWardenTest\\Long");
    QVERIFY(b.setString(RegRoot::LocalMachine, longKey, "A", "first"));
    QVERIFY(b.setString(RegRoot::LocalMachine, longKey, "BigData", kLongText));
    QVERIFY(b.setString(RegRoot::LocalMachine, longKey, "C", "after data"));
    QVERIFY(b.setString(RegRoot::LocalMachine, longKey, kLongName, "long name"));
    QVERIFY(b.setString(RegRoot::LocalMachine, longKey, "E", "after name"));
    // A 300-character subkey name ahead of "Z"; the test expects "Z" still at subkey index 1.
    QVERIFY(b.createKey(RegRoot::LocalMachine, longKey + "\\" + QString(300, QLatin1Char('k'))));
    QVERIFY(b.createKey(RegRoot::LocalMachine, longKey + "\\Z"));

    // One key each under the user, classes and .DEFAULT stores gives rootTable a loadable path
    // under every accepted root.
    QVERIFY(b.setString(RegRoot::CurrentUser, "Software\\FixWardenTest", "User", "u"));
    QVERIFY(b.setString(RegRoot::LocalMachine, "SOFTWARE\\Classes\\.fwtest", "", "fwfile"));
    QVERIFY(b.setString(RegRoot::Users, ".DEFAULT\\Software\\FixWardenTest", "Def", "d"));
    // Every hive is written to disk before activate, so all the tests read these files.
    QVERIFY(b.write());
    b.activate();
}

void TestRegisterOP::cleanupTestCase()
{
    // Undoes the activate at the end of initTestCase.
    TargetBuilder::deactivate();
}

void TestRegisterOP::rootTable_data()
{
    QTest::addColumn<QString>("path");
    // The int that ReloadPath is expected to return: 1 when the key loads and 0 otherwise.
    QTest::addColumn<int>("loaded");

    QTest::newRow("HKEY_LOCAL_MACHINE") << "HKEY_LOCAL_MACHINE\\" + kKey << 1;
    QTest::newRow("HKLM") << "HKLM\\" + kKey << 1;
    QTest::newRow("HKEY_CURRENT_USER") << "HKEY_CURRENT_USER\\Software\\FixWardenTest" << 1;
    QTest::newRow("HKCU") << "HKCU\\Software\\FixWardenTest" << 1;
    QTest::newRow("HKEY_CLASSES_ROOT") << "HKEY_CLASSES_ROOT\\.fwtest" << 1;
    QTest::newRow("HKCR") << "HKCR\\.fwtest" << 1;
    QTest::newRow("HKEY_USERS") << "HKEY_USERS\\.DEFAULT\\Software\\FixWardenTest" << 1;
    // Only the four full root names and the abbreviations HKLM, HKCU and HKCR are accepted; HKU
    // loads nothing.
    QTest::newRow("HKU is no root") << "HKU\\.DEFAULT\\Software\\FixWardenTest" << 0;
    // Root names match case-sensitively, so "hklm" and "HKEY_Local_Machine" both fail even though
    // the key exists.
    QTest::newRow("lower-case root") << "hklm\\" + kKey << 0;
    QTest::newRow("mixed-case root") << "HKEY_Local_Machine\\" + kKey << 0;
    QTest::newRow("empty") << "" << 0;
    // A root without a following backslash and subkey path loads nothing.
    QTest::newRow("root without backslash") << "HKEY_LOCAL_MACHINE" << 0;
    QTest::newRow("missing key") << "HKEY_LOCAL_MACHINE\\SOFTWARE\\FixWardenTest\\Nope" << 0;
    // HARDWARE has no hive file in the target, so the path fails even though it sits under a valid
    // root.
    QTest::newRow("hardware has no hive") << "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION" << 0;
}

void TestRegisterOP::rootTable()
{
    QFETCH(QString, path);
    QFETCH(int, loaded);
    CRegisterOP op;
    // ReloadPath's return value and IsLoaded must agree for every row.
    QCOMPARE(op.ReloadPath(path), loaded);
    QCOMPARE(op.IsLoaded(), loaded == 1);
    // Each loaded key here holds at least one value. A failed load must leave both counts at zero,
    // not stale data.
    if (loaded)
        QVERIFY(op.GetValueCount() > 0);
    else
        QCOMPARE(op.GetValueCount() + op.GetSubKeyCount(), 0);
}

void TestRegisterOP::snapshotCountsAndBounds()
{
    CRegisterOP op("HKEY_LOCAL_MACHINE\\" + kKey);
    QCOMPARE(op.GetSubKeyCount(), 3);
    QCOMPARE(op.GetSubKeyName(0), QString("Alpha"));
    QCOMPARE(op.GetSubKeyName(1), QString("Beta"));
    QCOMPARE(op.GetSubKeyName(2), QString("Gamma"));
    // Indexes past the end and negative ones give an empty string rather than failing.
    QCOMPARE(op.GetSubKeyName(3), QString());
    QCOMPARE(op.GetSubKeyName(-1), QString());

    QCOMPARE(op.GetValueCount(), 5);
    QStringList names;
    for (int i = 0; i < op.GetValueCount(); ++i)
        names << op.GetValueName(i);
    // Values list in the order they were written, with the default value's empty name first.
    QCOMPARE(names, QStringList({"", "Expand", "Max", "Quad", "Bin"}));
    QCOMPARE(op.GetValueString(0), QString("default text"));

    // Index 5 (one past the last of five) and -1 both read as an empty name, type 0, number 0 and
    // empty text.
    for (int index : {5, -1}) {
        QCOMPARE(op.GetValueName(index), QString());
        QCOMPARE(op.GetValueType(index), 0);
        QCOMPARE(op.GetValueNumber(index), qint64(0));
        QCOMPARE(op.GetValueString(index), QString());
    }
    // GetSubKeyPath gives the path without its root prefix, and GetRoot gives the root as the
    // platform enum.
    QCOMPARE(op.GetSubKeyPath(), kKey);
    QCOMPARE(op.GetRoot(), platform::RegRoot::LocalMachine);
}

void TestRegisterOP::valueTypes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("text");

    const QString snap = "HKLM\\" + kKey;
    const QString types = QStringLiteral("HKLM\\SOFTWARE\\FixWardenTest\\Types");
    // 4294967295 is 0xFFFFFFFF read as unsigned; types use the Windows registry type numbers, 4
    // here being REG_DWORD.
    QTest::newRow("dword max is unsigned") << snap << "Max" << 4 << qint64(4294967295LL) << "";
    QTest::newRow("expand string stays unexpanded")
        << snap << "Expand" << 2 << qint64(0) << "%SystemRoot%\\system32\\x.dll";
    QTest::newRow("qword") << snap << "Quad" << 11 << qint64(0x1122334455667788LL) << "";
    // Types that are neither a number nor a string read as number 0 and empty text.
    QTest::newRow("binary") << snap << "Bin" << 3 << qint64(0) << "";
    QTest::newRow("string") << types << "Sz" << 1 << qint64(0) << "text";
    QTest::newRow("string up to first NUL") << types << "SzAfterNul" << 1 << qint64(0) << "front";
    QTest::newRow("dword") << types << "Dword" << 4 << qint64(7) << "";
    QTest::newRow("big-endian dword") << types << "BigEndian" << 5 << qint64(0) << "";
    QTest::newRow("link") << types << "Link" << 6 << qint64(0) << "\\Registry\\Machine\\x";
    QTest::newRow("multi string") << types << "Multi" << 7 << qint64(0) << "";
    QTest::newRow("none") << types << "None" << 0 << qint64(0) << "";
}

void TestRegisterOP::valueTypes()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(qint64, number);
    QFETCH(QString, text);

    CRegisterOP op(key);
    // FindValue turns a name into the index that the GetValue* calls take; -1 would fail this
    // check.
    const int index = op.FindValue(name);
    QVERIFY(index >= 0);
    QCOMPARE(op.GetValueType(index), type);
    QCOMPARE(op.GetValueNumber(index), number);
    QCOMPARE(op.GetValueString(index), text);
}

void TestRegisterOP::longEntriesDoNotHideLaterOnes()
{
    CRegisterOP op(QStringLiteral("HKLM\\SOFTWARE\\FixWardenTest\\Long"));
    // Five values, the 2000-character name among them.
    QCOMPARE(op.GetValueCount(), 5);
    QCOMPARE(op.GetValueString(op.FindValue("BigData")), kLongText);
    QCOMPARE(op.GetValueString(op.FindValue("C")), QString("after data"));
    QCOMPARE(op.GetValueString(op.FindValue(kLongName)), QString("long name"));
    QCOMPARE(op.GetValueString(op.FindValue("E")), QString("after name"));
    // Both subkeys, the 300-character one and Z, are counted.
    QCOMPARE(op.GetSubKeyCount(), 2);
    QCOMPARE(op.GetSubKeyName(1), QString("Z"));
}

void TestRegisterOP::findAndDelete()
{
    CRegisterOP op("HKEY_LOCAL_MACHINE\\" + kKey);
    // FindValue ignores letter case: "max" finds Max at index 2, and "EXPAND" finds Expand at
    // index 1.
    QCOMPARE(op.FindValue("max"), 2);
    QCOMPARE(op.FindValue("EXPAND"), 1);
    QCOMPARE(op.FindValue("absent"), -1);

    // The deletion is exact: a name differing only in case deletes nothing.
    QCOMPARE(op.DeleteValue("MAX"), 0);
    QCOMPARE(op.GetValueCount(), 5);
    // A fresh snapshot shows that the refused delete left Max in the hive as well.
    QCOMPARE(CRegisterOP("HKEY_LOCAL_MACHINE\\" + kKey).FindValue("Max"), 2);
    QCOMPARE(op.DeleteValue("absent"), 0);

    // A successful delete returns 1, and later values move down one place: Quad goes from index 3
    // to 2 and Bin from 4 to 3.
    QCOMPARE(op.DeleteValue("Max"), 1);
    QCOMPARE(op.GetValueCount(), 4);
    QCOMPARE(op.GetValueName(2), QString("Quad"));
    QCOMPARE(op.GetValueNumber(2), qint64(0x1122334455667788LL));
    QCOMPARE(op.GetValueName(3), QString("Bin"));
    // Max is gone, so deleting it again returns 0.
    QCOMPARE(op.DeleteValue("Max"), 0);

    // A new snapshot confirms that the delete reached the hive, not just the in-memory list.
    CRegisterOP again("HKEY_LOCAL_MACHINE\\" + kKey);
    QCOMPARE(again.GetValueCount(), 4);
    QCOMPARE(again.FindValue("Max"), -1);
}

void TestRegisterOP::failedReloadEmptiesSnapshot()
{
    CRegisterOP op("HKLM\\SOFTWARE\\FixWardenTest\\Types");
    QVERIFY(op.GetValueCount() > 0);
    // Reloading a missing key clears the Types snapshot instead of keeping it.
    QCOMPARE(op.ReloadPath("HKLM\\SOFTWARE\\FixWardenTest\\Nope"), 0);
    QCOMPARE(op.GetValueCount(), 0);
    QCOMPARE(op.GetSubKeyPath(), QString());
    QVERIFY(!op.IsLoaded());
    // With nothing loaded, DeleteValue deletes nothing, even though Sz still exists in the Types
    // key.
    QCOMPARE(op.DeleteValue("Sz"), 0);
}

QTEST_GUILESS_MAIN(TestRegisterOP)
#include "tst_registerop.moc"
