// The startup entries over real hive files, checked afterwards with hivexsh: both stores listed in order,
// an entry switched off and on again with the exact record the system configuration tool keeps, a second
// Save that changes nothing, and failures that leave every entry where it was.
#include "platform/platform.h"
#include "registry/regbackup.h"
#include "registry/registrywritelock.h"
#include "registry/startupitems.h"
#include "support/hivefile.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using platform::RegKeyData;
using platform::RegRoot;

using testsupport::hivexshValues;

namespace {

// The Run key, whether in the user hive (HKCU) or the software hive (HKLM).
const QString kRun = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
// The Run key that 32-bit programs use on 64-bit Windows; it is listed only for the 64-bit preset.
const QString kRun32 = QStringLiteral("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run");
// The store of disabled entries: one subkey per entry, holding values such as command, hkey, key
// and item.
const QString kStore = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSConfig\\startupreg");
// A fixed time, so the time values in a record can be compared exactly: HOUR 9, MINUTE 5 and
// SECOND 42 appear as 00000009, 00000005 and 0000002a.
const QDateTime kNow(QDate(2026, 3, 7), QTime(9, 5, 42));

// Reads a whole hive file; it gives an empty array when the file cannot be opened. Tests compare
// these bytes before and after a Save to show that nothing was rewritten.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Linear search by sItemEnId, with exact letter case. It returns a pointer into the list that
// items() gives, or nullptr when no entry has that id.
StartupItem *findItem(StartupItems &items, const QString &id)
{
    for (StartupItem &item : items.items()) {
        if (item.sItemEnId == id)
            return &item;
    }
    return nullptr;
}

} // namespace

// Each test builds its own hives, runs StartupItems scan, changes switches, calls save or remove,
// and then reads the hive files back with hivexsh. This checks what reached the disk, not only
// what the list reports.
class TestStartupItems : public QObject {
    Q_OBJECT

private slots:
    // Each test function, and each data row, starts with a new folder and builder, so no hive
    // carries over from the previous row.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_builder = std::make_unique<TargetBuilder>(m_dir->path());
    }
    void cleanup()
    {
        // The target is deactivated before the builder and folder are destroyed, so it never
        // points at files already removed.
        TargetBuilder::deactivate();
        m_builder.reset();
        m_dir.reset();
    }

    // Run entries of HKCU, of HKLM and (on 64-bit Windows) of 32-bit programs, then the disabled records.
    void scanOrder_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<QStringList>("expected");   // id|hkey|key|command|switch
        // Expected order: HKCU Run, HKLM Run, HKLM 32-bit Run, then the disabled records. Switch 1
        // means on and 0 means off.
        QTest::newRow("64-bit") << int(TargetBuilder::Windows7ProSP1x64)
                                << QStringList{"User|HKCU|" + kRun + "|C:\\u.exe|1",
                                               "Machine|HKLM|" + kRun + "|\"C:\\m.exe\" /min|1",
                                               "Old32|HKLM|" + kRun32 + "|C:\\old.exe|1",
                                               "Off|HKCU|" + kRun + "|C:\\off.exe -x|0"};
        // On the 32-bit XP preset, the Wow6432Node value is written but must not be listed.
        QTest::newRow("32-bit: no second machine key") << int(TargetBuilder::WindowsXPHomeSP3x86)
                                                       << QStringList{"User|HKCU|" + kRun + "|C:\\u.exe|1",
                                                                      "Machine|HKLM|" + kRun + "|\"C:\\m.exe\" /min|1",
                                                                      "Off|HKCU|" + kRun + "|C:\\off.exe -x|0"};
    }
    void scanOrder()
    {
        QFETCH(int, preset);
        QFETCH(QStringList, expected);
        m_builder->useWindows(TargetBuilder::Preset(preset));
        m_builder->setString(RegRoot::LocalMachine, kRun, QStringLiteral("Machine"), QStringLiteral("\"C:\\m.exe\" /min"));
        m_builder->setString(RegRoot::LocalMachine, kRun32, QStringLiteral("Old32"), QStringLiteral("C:\\old.exe"));
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("User"), QStringLiteral("C:\\u.exe"));
        // The record's value names in any case, as other tools write them.
        const QString off = kStore + QStringLiteral("\\Off");
        // COMMAND, hkey, Key and item in mixed case; the scan still reads the command, so record
        // value names match in any letter case.
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("COMMAND"), QStringLiteral("C:\\off.exe -x"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("hkey"), QStringLiteral("HKCU"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("Key"), kRun);
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("item"), QStringLiteral("Off"));
        QVERIFY(m_builder->write());
        m_builder->activate();

        StartupItems items;
        items.scan();
        QStringList seen;
        for (const StartupItem &i : items.items())
            seen << QStringList{i.sItemEnId, i.sHKey, i.sKey, i.sCommand, QString::number(i.bEnable)}.join('|');
        QCOMPARE(seen, expected);
    }

    // Off writes the record first and then removes the Run value; on writes the value back with the same
    // command and then removes the record. A second Save finds nothing to do and writes nothing.
    void offThenOnRoundTrip_data()
    {
        QTest::addColumn<int>("root");
        QTest::addColumn<QString>("hkey");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("hive");
        QTest::addColumn<QString>("hivePath");     // the Run key inside its hive file
        QTest::newRow("HKCU") << int(RegRoot::CurrentUser) << "HKCU" << kRun << int(TargetBuilder::User) << kRun;
        // mid(9) removes "SOFTWARE\" (9 characters), because the software hive file's root is that
        // key; the HKCU row uses kRun as it stands in the user hive.
        QTest::newRow("HKLM") << int(RegRoot::LocalMachine) << "HKLM" << kRun << int(TargetBuilder::Software)
                              << kRun.mid(9);
        QTest::newRow("HKLM 32-bit programs") << int(RegRoot::LocalMachine) << "HKLM" << kRun32
                                              << int(TargetBuilder::Software) << kRun32.mid(9);
    }
    void offThenOnRoundTrip()
    {
        QFETCH(int, root);
        QFETCH(QString, hkey);
        QFETCH(QString, key);
        QFETCH(int, hive);
        QFETCH(QString, hivePath);
        const QString command = QStringLiteral("\"C:\\Program Files\\Tray\\tray.exe\" /background");
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        m_builder->setString(RegRoot(root), key, QStringLiteral("Tray"), command);
        // A second value in the same key shows that only Tray moves and Keep is never touched.
        m_builder->setString(RegRoot(root), key, QStringLiteral("Keep"), QStringLiteral("C:\\keep.exe"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        const QString runHive = m_builder->hivePath(TargetBuilder::HiveFile(hive));

        StartupItems items;
        items.scan();
        QVERIFY(findItem(items, QStringLiteral("Tray")));
        // Switching the entry off is only a change in the list; nothing reaches the hives until
        // save.
        findItem(items, QStringLiteral("Tray"))->bEnable = 0;
        QVERIFY(items.save(kNow).ok());

        // The record as hivexsh prints it, with backslashes and quotes doubled or escaped. The
        // time values come from kNow, inimapping is "0", and hkey and key name the Run key the
        // entry came from.
        const QStringList record{
            "\"command\"=\"" + QString(command).replace("\\", "\\\\").replace("\"", "\\\"") + "\"",
            "\"DAY\"=dword:00000007",
            "\"hkey\"=\"" + hkey + "\"",
            "\"HOUR\"=dword:00000009",
            "\"inimapping\"=\"0\"",
            "\"item\"=\"Tray\"",
            "\"key\"=\"" + QString(key).replace("\\", "\\\\") + "\"",
            "\"MINUTE\"=dword:00000005",
            "\"MONTH\"=dword:00000003",
            "\"SECOND\"=dword:0000002a",
            "\"YEAR\"=dword:000007ea"};
        QCOMPARE(hivexshValues(software, kStore.mid(9) + QStringLiteral("\\Tray")), record);
        // After the switch-off, the Run key holds only Keep.
        QCOMPARE(hivexshValues(runHive, hivePath), QStringList{"\"Keep\"=\"C:\\\\keep.exe\""});

        // Save again: nothing left to do, no hive rewritten.
        const QByteArray softwareBefore = fileBytes(software);
        const QByteArray runBefore = fileBytes(runHive);
        QVERIFY(items.save(kNow.addSecs(60)).ok());
        QCOMPARE(fileBytes(software), softwareBefore);
        QCOMPARE(fileBytes(runHive), runBefore);

        // A fresh run reads the record back and switches it on.
        platform::resetCurrent();
        StartupItems again;
        again.scan();
        StartupItem *off = findItem(again, QStringLiteral("Tray"));
        QVERIFY(off);
        // The record read back gives the same command, hkey and key that the entry had before, so
        // switching it on can restore it exactly.
        QCOMPARE(off->bEnable, 0);
        QCOMPARE(off->sCommand, command);
        QCOMPARE(off->sHKey, hkey);
        QCOMPARE(off->sKey, key);
        off->bEnable = 1;
        QVERIFY(again.save(kNow).ok());
        // Switching on removes the record key, which hivexsh reports as "<missing>".
        QCOMPARE(hivexshValues(software, kStore.mid(9) + QStringLiteral("\\Tray")), QStringList{"<missing>"});
        const QString quoted = QString(command).replace("\\", "\\\\").replace("\"", "\\\"");
        // Checked with contains, so Tray's position among the key's values does not matter; on
        // failure the message lists the whole key.
        QVERIFY2(hivexshValues(runHive, hivePath).contains("\"Tray\"=\"" + quoted + "\""),
                 qPrintable(hivexshValues(runHive, hivePath).join('\n')));
    }

    // A write that fails part way (a hive Windows did not close cleanly is never written) leaves the entry
    // in the store it was in: it is named, and nothing of it is lost.
    void failedWriteLosesNothing_data()
    {
        QTest::addColumn<int>("readOnlyHive");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("inRunAfter");
        QTest::addColumn<bool>("inStoreAfter");
        // The record cannot be written, so the Run value stays.
        QTest::newRow("off, disabled store read-only") << int(TargetBuilder::Software) << "UserOn" << true << false;
        // The Run value cannot be written, so the record stays.
        QTest::newRow("on, Run key read-only") << int(TargetBuilder::User) << "UserOff" << false << true;
        // The record is written, the Run value cannot be removed: in both stores, never in neither.
        QTest::newRow("off, Run key read-only") << int(TargetBuilder::User) << "UserOn" << true << true;
    }
    void failedWriteLosesNothing()
    {
        QFETCH(int, readOnlyHive);
        QFETCH(QString, id);
        QFETCH(bool, inRunAfter);
        QFETCH(bool, inStoreAfter);
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("UserOn"), QStringLiteral("C:\\on.exe"));
        const QString off = kStore + QStringLiteral("\\UserOff");
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("command"), QStringLiteral("C:\\off.exe"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("hkey"), QStringLiteral("HKCU"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("key"), kRun);
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("item"), QStringLiteral("UserOff"));
        QVERIFY(m_builder->write());
        // Marks the chosen hive as not closed cleanly, so, as the comment above says, it is never
        // written and that part of the Save fails.
        QVERIFY(testsupport::markHiveDirty(m_builder->hivePath(TargetBuilder::HiveFile(readOnlyHive))));
        m_builder->activate();
        // Both warnings are expected for every row: one about the hive not written cleanly and one
        // naming what cannot be done.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not written cleanly")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot")));

        StartupItems items;
        items.scan();
        QVERIFY(findItem(items, id));
        // 1 - bEnable flips the switch: UserOn goes from 1 to 0 and UserOff from 0 to 1.
        findItem(items, id)->bEnable = 1 - findItem(items, id)->bEnable;
        const StartupItems::SaveResult result = items.save(kNow);
        // The failure is reported per entry in failed, and commitReason stays empty because the
        // commit itself was not what failed.
        QCOMPARE(result.failed, QStringList{id});
        QVERIFY(result.commitReason.isEmpty());

        const QString userHive = m_builder->hivePath(TargetBuilder::User);
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        // Presence in the Run key is judged by the quoted value name appearing in hivexsh's
        // output.
        QCOMPARE(hivexshValues(userHive, kRun).join('\n').contains("\"" + id + "\""), inRunAfter);
        // Presence in the store means the record key exists, that is, hivexsh does not report
        // "<missing>".
        QCOMPARE(hivexshValues(software, kStore.mid(9) + "\\" + id) != QStringList{"<missing>"}, inStoreAfter);
    }

    // The commit that makes a Save durable fails: its reason comes back and no hive changes.
    void failedCommitChangesNothing()
    {
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Tray"), QStringLiteral("C:\\tray.exe"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        const QString user = m_builder->hivePath(TargetBuilder::User);
        const QByteArray softwareBefore = fileBytes(software);
        const QByteArray userBefore = fileBytes(user);
        // A folder created at the path the software hive's ".fixwarden-new" sibling would use
        // keeps the commit from writing there.
        QVERIFY(QDir().mkpath(software + QStringLiteral(".fixwarden-new/blocker")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be saved")));

        StartupItems items;
        items.scan();
        // Tray is the only entry, so it is at index 0.
        items.items()[0].bEnable = 0;
        const StartupItems::SaveResult result = items.save(kNow);
        // No entry is named as failed; the whole Save is refused through commitReason, which names
        // the SOFTWARE hive.
        QVERIFY(result.failed.isEmpty());
        QVERIFY2(result.commitReason.startsWith(QStringLiteral("cannot write SOFTWARE")), qPrintable(result.commitReason));
        // Both hives stay byte for byte as they were, though the switch-off touches both stores.
        QCOMPARE(fileBytes(software), softwareBefore);
        QCOMPARE(fileBytes(user), userBefore);
    }

    // The store keeps one record per name, in any letter case, and two Run keys may each hold an entry of
    // that name: with both switched off, the first becomes the record and the second stays where it is,
    // named, rather than being dropped or overwriting the first's record.
    void sameNameInTwoRunKeysLosesNeither_data()
    {
        QTest::addColumn<QString>("secondId");
        QTest::addColumn<QString>("secondKey");
        QTest::newRow("HKLM 32-bit programs, same name") << "Tray" << kRun32;
        // TRAY differs from Tray only in letter case, yet it collides with it in the store.
        QTest::newRow("HKLM, other letter case") << "TRAY" << kRun;
    }
    void sameNameInTwoRunKeysLosesNeither()
    {
        QFETCH(QString, secondId);
        QFETCH(QString, secondKey);
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Tray"), QStringLiteral("C:\\first.exe"));
        m_builder->setString(RegRoot::LocalMachine, secondKey, secondId, QStringLiteral("C:\\second.exe"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("already holds another entry")));

        StartupItems items;
        items.scan();
        // Both entries are listed before either is switched off.
        QCOMPARE(items.items().size(), 2);
        for (StartupItem &item : items.items())
            item.bEnable = 0;
        // Only the second entry fails: the HKCU entry comes first in scan order and takes the
        // record.
        QCOMPARE(items.save(kNow).failed, QStringList{secondId});
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        const QStringList record = hivexshValues(software, kStore.mid(9) + QStringLiteral("\\Tray"));
        // The record belongs to the first entry: its command and HKCU root, not the second's.
        QVERIFY2(record.contains("\"command\"=\"C:\\\\first.exe\"") && record.contains("\"hkey\"=\"HKCU\""),
                 qPrintable(record.join('\n')));
        // The HKCU Run key is left empty because the first entry was moved into the record.
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun), QStringList());
        // The second entry stays switched on in its own Run key, read from the software hive
        // through mid(9).
        QCOMPARE(hivexshValues(software, secondKey.mid(9)),
                 QStringList{"\"" + secondId + "\"=\"C:\\\\second.exe\""});
    }

    // Save writes only the entries whose switch was flipped, each read again first: what another program
    // (the registry clean, another tool) removed or changed since the list was read is neither put back
    // nor overwritten.
    void onlySwitchedEntriesWritten_data()
    {
        QTest::addColumn<QString>("change");       // what happens to "Other" after the list was read
        QTest::addColumn<QString>("switched");     // the entry switched before Save
        QTest::addColumn<QStringList>("changed");  // what Save names as changed since
        QTest::addColumn<QStringList>("runAfter"); // the HKCU Run key afterwards
        QTest::addColumn<bool>("otherRecord");     // a disabled record of "Other" afterwards
        const QString tray = QStringLiteral("\"Tray\"=\"C:\\\\tray.exe\"");
        QTest::newRow("removed by the clean, another entry switched")
            << "remove"
            << "Tray" << QStringList() << QStringList() << false;
        QTest::newRow("changed by another tool, another entry switched")
            << "command"
            << "Tray" << QStringList() << QStringList{"\"Other\"=\"C:\\\\new.exe\""} << false;
        QTest::newRow("removed by the clean, itself switched off")
            << "remove"
            << "Other" << QStringList{"Other"} << QStringList{tray} << false;
        QTest::newRow("changed by another tool, itself switched off")
            << "command"
            << "Other" << QStringList{"Other"} << QStringList{tray, "\"Other\"=\"C:\\\\new.exe\""} << false;
        QTest::newRow("unchanged, itself switched off") << "none"
                                                        << "Other" << QStringList() << QStringList{tray} << true;
    }
    void onlySwitchedEntriesWritten()
    {
        QFETCH(QString, change);
        QFETCH(QString, switched);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, runAfter);
        QFETCH(bool, otherRecord);
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Tray"), QStringLiteral("C:\\tray.exe"));
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Other"), QStringLiteral("C:\\other.exe"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        StartupItems items;
        items.scan();
        QCOMPARE(items.items().size(), 2);

        // These writes come after scan and stand for another program changing the registry; commit
        // makes them reach the hive files.
        platform::Registry &reg = platform::registry();
        if (change == QLatin1String("remove"))
            QVERIFY(reg.deleteValue(RegRoot::CurrentUser, kRun, QStringLiteral("Other")));
        else if (change == QLatin1String("command"))
            QVERIFY(reg.setString(RegRoot::CurrentUser, kRun, QStringLiteral("Other"), QStringLiteral("C:\\new.exe")));
        QVERIFY(reg.commit());

        // The warning is expected only in rows where Save names something as changed.
        if (!changed.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("changed since it was read")));
        findItem(items, switched)->bEnable = 0;
        const StartupItems::SaveResult result = items.save(kNow);
        QVERIFY(result.failed.isEmpty());
        QVERIFY(result.commitReason.isEmpty());
        // changed lists only switched entries whose stored state differs from what scan read.
        // Switching Tray leaves a changed Other as it now is and does not name it.
        QCOMPARE(result.changed, changed);
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun), runAfter);
        // Only the unchanged row, where Other itself was switched off, leaves a record of Other.
        QCOMPARE(hivexshValues(software, kStore.mid(9) + QStringLiteral("\\Other")) != QStringList{"<missing>"},
                 otherRecord);
    }

    // A disabled record removed since the list was read is not written back into the Run key.
    void removedRecordNotSwitchedOn()
    {
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        const QString off = kStore + QStringLiteral("\\Updater");
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("command"), QStringLiteral("C:\\update.exe"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("hkey"), QStringLiteral("HKCU"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("key"), kRun);
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("item"), QStringLiteral("Updater"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        StartupItems items;
        items.scan();
        // The record is deleted after scan, so the list still holds it as switched off.
        QVERIFY(platform::registry().deleteKey(RegRoot::LocalMachine, off));
        QVERIFY(platform::registry().commit());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("changed since it was read")));
        findItem(items, QStringLiteral("Updater"))->bEnable = 1;
        // The entry is named as changed, and nothing is written back into the HKCU Run key.
        QCOMPARE(items.save(kNow).changed, QStringList{"Updater"});
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun), QStringList());
    }

    // While the registry clean holds the registry, Save writes nothing and says why; afterwards it saves.
    void noSaveDuringTheClean()
    {
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Tray"), QStringLiteral("C:\\tray.exe"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        const QString user = m_builder->hivePath(TargetBuilder::User);
        const QByteArray before = fileBytes(user);
        StartupItems items;
        items.scan();
        items.items()[0].bEnable = 0;
        {
            // While this lock is in scope, Save is refused; the scope ends before the second Save.
            const RegistryWriteLock clean;
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("registry clean is running")));
            const StartupItems::SaveResult result = items.save(kNow);
            QVERIFY2(result.commitReason.startsWith(QStringLiteral("the registry clean is running")),
                     qPrintable(result.commitReason));
            QCOMPARE(fileBytes(user), before);
            RegKeyData key;
            // Read through the platform registry as well as the file: Tray is still the key's
            // single value.
            QVERIFY(platform::registry().readKey(RegRoot::CurrentUser, kRun, &key));
            QCOMPARE(key.values.size(), 1);
        }
        // The same list saves once the lock is gone, and the Run key ends up empty.
        QVERIFY(items.save(kNow).ok());
        QCOMPARE(hivexshValues(user, kRun), QStringList());
    }

    // A Run value whose name holds a backslash cannot be a record's key name: it stays switched on.
    void nameThatCannotBeARecordStays()
    {
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        // The backslash in the name would act as a path separator in the record's key name.
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Vendor\\Tray"), QStringLiteral("C:\\tray.exe"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot keep a disabled record")));

        StartupItems items;
        items.scan();
        items.items()[0].bEnable = 0;
        // The entry is named as failed, stays in the Run key, and no store key is created at all.
        QCOMPARE(items.save(kNow).failed, QStringList{"Vendor\\Tray"});
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun),
                 QStringList{"\"Vendor\\\\Tray\"=\"C:\\\\tray.exe\""});
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::Software), kStore.mid(9)), QStringList{"<missing>"});
    }

    // Each entry says where it lives and which program it starts, and whether that program is gone, judged
    // as the registry clean judges a command line: quotes, arguments, an unquoted path with blanks, one
    // environment reference, a system32 path of a 32-bit program found in SysWOW64, a folder in place of the
    // program. A line that names no full path, or a path on another drive, is never called missing.
    void programAndLocation_data()
    {
        QTest::addColumn<int>("root");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("missing");
        const int hkcu = int(RegRoot::CurrentUser);
        const int hklm = int(RegRoot::LocalMachine);
        QTest::newRow("quoted, present") << hkcu << kRun << "\"C:\\Program Files\\Tray\\tray.exe\" /min"
                                         << "user"
                                         << "C:\\Program Files\\Tray\\tray.exe" << false;
        QTest::newRow("unquoted with blanks, present") << hklm << kRun << "C:\\Program Files\\Tray\\tray.exe -q"
                                                       << "machine"
                                                       << "C:\\Program Files\\Tray\\tray.exe" << false;
        QTest::newRow("quoted, gone") << hklm << kRun << "\"C:\\Program Files\\Gone\\gone.exe\" /x"
                                      << "machine"
                                      << "C:\\Program Files\\Gone\\gone.exe" << true;
        QTest::newRow("environment reference, gone") << hkcu << kRun << "%SystemRoot%\\gone.exe"
                                                     << "user"
                                                     << "C:\\Windows\\gone.exe" << true;
        QTest::newRow("environment reference, present") << hkcu << kRun << "%ProgramFiles%\\Tray\\tray.exe"
                                                        << "user"
                                                        << "C:\\Program Files\\Tray\\tray.exe" << false;
        QTest::newRow("32-bit program, system32 path in SysWOW64")
            << hklm << kRun32 << "C:\\Windows\\System32\\helper32.exe"
            << "machine32"
            << "C:\\Windows\\System32\\helper32.exe" << false;
        QTest::newRow("a folder where the program should be") << hkcu << kRun << "C:\\Program Files\\Tray"
                                                              << "user"
                                                              << "C:\\Program Files\\Tray" << true;
        QTest::newRow("no full path: left to Windows' search") << hkcu << kRun << "ctfmon.exe /n"
                                                               << "user"
                                                               << "" << false;
        QTest::newRow("another drive: cannot be told") << hkcu << kRun << "D:\\Tools\\tool.exe"
                                                       << "user"
                                                       << "D:\\Tools\\tool.exe" << false;
    }
    void programAndLocation()
    {
        QFETCH(int, root);
        QFETCH(QString, key);
        QFETCH(QString, command);
        QFETCH(QString, location);
        QFETCH(QString, program);
        QFETCH(bool, missing);
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        // The only files on the target are these two; every other path in the rows is absent.
        QVERIFY(m_builder->addFile(QStringLiteral("C:\\Program Files\\Tray\\tray.exe")));
        QVERIFY(m_builder->addFile(QStringLiteral("C:\\Windows\\SysWOW64\\helper32.exe")));
        m_builder->setString(RegRoot(root), key, QStringLiteral("Entry"), command);
        QVERIFY(m_builder->write());
        m_builder->activate();

        StartupItems items;
        items.scan();
        QCOMPARE(items.items().size(), 1);
        const StartupItem &item = items.items().at(0);
        // locationName gives "user", "machine" or "machine32" for the Run key the entry came from.
        QCOMPARE(StartupItems::locationName(item.location()), location);
        QCOMPARE(item.program, program);
        QCOMPARE(item.missing, missing);
    }

    // A switched-off entry lives in the disabled store, whichever Run key it came from, and its program is
    // judged the same way.
    void disabledEntryJudged()
    {
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        const QString off = kStore + QStringLiteral("\\Updater");
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("command"),
                             QStringLiteral("C:\\Gone\\update.exe -q"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("hkey"), QStringLiteral("HKLM"));
        // The record says it came from the HKLM 32-bit Run key, yet the entry's location is
        // Disabled.
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("key"), kRun32);
        QVERIFY(m_builder->write());
        m_builder->activate();
        StartupItems items;
        items.scan();
        QCOMPARE(items.items().size(), 1);
        QCOMPARE(items.items().at(0).location(), StartupLocation::Disabled);
        // The arguments are cut off, leaving only the program path.
        QCOMPARE(items.items().at(0).program, QStringLiteral("C:\\Gone\\update.exe"));
        QVERIFY(items.items().at(0).missing);
    }

    // A dead entry is removed from the store it was read from, after a .reg backup of exactly it; the
    // backup brings it back through RegBackup::restore. Other entries stay.
    void removeBacksUpFirst_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("hive");    // which hive file loses it
        QTest::addColumn<QString>("hiveKey"); // the key inside it
        QTest::newRow("Run value") << "Dead"
                                   << "user" << kRun;
        QTest::newRow("disabled record") << "Updater"
                                         << "software" << kStore.mid(9) + QStringLiteral("\\Updater");
    }
    void removeBacksUpFirst()
    {
        QFETCH(QString, id);
        QFETCH(QString, hive);
        QFETCH(QString, hiveKey);
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Dead"),
                             QStringLiteral("\"C:\\Gone\\dead.exe\" -a"));
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Keep"), QStringLiteral("C:\\keep.exe"));
        const QString off = kStore + QStringLiteral("\\Updater");
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("command"),
                             QStringLiteral("C:\\Gone\\update.exe"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("hkey"), QStringLiteral("HKLM"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("key"), kRun);
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("item"), QStringLiteral("Updater"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        const QString hivePath = m_builder->hivePath(hive == QLatin1String("user") ? TargetBuilder::User
                                                                                   : TargetBuilder::Software);
        // Sorted, so the key can be compared after restore whatever order the values come back in.
        QStringList before = hivexshValues(hivePath, hiveKey);
        before.sort();

        StartupItems items;
        items.scan();
        int index = -1;
        for (int i = 0; i < items.items().size(); ++i)
            index = items.items().at(i).sItemEnId == id ? i : index;
        QVERIFY(index >= 0);
        QTemporaryDir programFolder;
        // The backup goes into the RegBackup folder under the given program folder before anything
        // is removed.
        const StartupItems::RemoveResult result = items.remove(index, programFolder.path(), kNow);
        QVERIFY2(result.ok(), qPrintable(result.reason));
        QVERIFY(result.backupPath.startsWith(programFolder.path() + QStringLiteral("/RegBackup/")));
        // Of the three entries (Dead, Keep and Updater), the removed one leaves the list.
        QCOMPARE(items.items().size(), 2);
        for (const StartupItem &item : items.items())
            QVERIFY(item.sItemEnId != id);
        const QStringList after = hivexshValues(hivePath, hiveKey);
        // The Run row checks that the value name is gone; the record row checks that the record's
        // item value is gone.
        QVERIFY2(!after.join('\n').contains(id == QLatin1String("Dead") ? "\"Dead\"" : "\"item\""),
                 qPrintable(after.join('\n')));
        // Keep stays in the HKCU Run key in both rows.
        QVERIFY(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun).contains("\"Keep\"=\"C:\\\\keep.exe\""));

        QString reason;
        // restore is given the keys it may write back into: the HKCU Run key and the HKLM store.
        QVERIFY2(RegBackup::restore(result.backupPath,
                                    {QStringLiteral("HKCU\\") + kRun, QStringLiteral("HKLM\\") + kStore}, &reason),
                 qPrintable(reason));
        QStringList restored = hivexshValues(hivePath, hiveKey);
        restored.sort(); // a value written back comes after those that stayed
        QCOMPARE(restored, before);
    }

    // Nothing is removed without its backup, nor an entry another program changed since it was read, nor
    // while the registry clean runs; each says why and the hive stays as it was.
    void removeRefused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("backup folder cannot be written") << "backup"
                                                         << "the .reg backup cannot be written";
        QTest::newRow("changed since read") << "changed"
                                            << "another program changed or removed it";
        QTest::newRow("registry clean running") << "clean"
                                                << "the registry clean is running";
    }
    void removeRefused()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Dead"), QStringLiteral("C:\\Gone\\dead.exe"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        StartupItems items;
        items.scan();
        QTemporaryDir programFolder;
        QString folder = programFolder.path();
        if (fault == QLatin1String("backup")) {
            // A file where the backup folder would go.
            QFile blocker(folder + QStringLiteral("/RegBackup"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (fault == QLatin1String("changed")) {
            // The command changes after scan, so the entry no longer matches what was read.
            QVERIFY(platform::registry().setString(RegRoot::CurrentUser, kRun, QStringLiteral("Dead"),
                                                   QStringLiteral("C:\\Other\\new.exe")));
            QVERIFY(platform::registry().commit());
        }
        // The key as hivexsh shows it just before remove, after any change made above.
        const QStringList runBefore = hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not removed")));
        StartupItems::RemoveResult result;
        // The lock covers only the remove call.
        if (fault == QLatin1String("clean")) {
            const RegistryWriteLock clean;
            result = items.remove(0, folder, kNow);
        } else {
            result = items.remove(0, folder, kNow);
        }
        QVERIFY2(result.reason.startsWith(reason), qPrintable(result.reason));
        // A refused remove leaves no backup path, keeps the entry in the list and leaves the Run
        // key as it was.
        QVERIFY(result.backupPath.isEmpty());
        QCOMPARE(items.items().size(), 1);
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun), runBefore);
    }

private:
    // Held through unique_ptr, so init and cleanup can create and drop them for each test
    // function.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TargetBuilder> m_builder;
};

QTEST_GUILESS_MAIN(TestStartupItems)
#include "tst_startupitems.moc"
