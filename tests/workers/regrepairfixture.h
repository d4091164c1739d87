/*
 * Builds and tears down a registry test world around the registry worker. setUpFixture runs once
 * and makes a program folder under m_dir the working and data folder, turns off worker pacing and
 * points the worker at m_rules. Per test, setUpTarget writes and activates a fresh Windows 7 x64
 * target whose registry holds one key per check under SOFTWARE\FwRegTest, then starts a worker
 * attached to m_rec. Tests add rules with addRule and drive the worker through scan and clean.
 * tearDownTarget drops the worker before freeing the rules, and tearDownFixture detaches the rule
 * list and restores timing.
 */
#pragma once
// The registry worker's test fixture: a target with one key built for each check, files some of its entries
// name, and a stand-in for the PC scan page that records what the worker hands over.
#include "core/global.h"
#include "util/timing.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "registry/registerop.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "support/workerprobe.h"
#include "workers/objregrepair.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>

using platform::RegRoot;

// Every check key lives under this path below a registry root; kHklmBase is the same path with the
// local machine root spelled out in front.
inline const QString kBase = QStringLiteral("SOFTWARE\\FwRegTest");
inline const QString kHklmBase = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kBase;

using Status = WorkerStatus;

class RegRepairFixture {
protected:
    // The rule is heap-allocated and owned by m_rules, the list the worker reads, until
    // tearDownTarget deletes it. Default descriptions are numbered by the count before appending:
    // with two rules already added, the third gets "rule 2". desc_en is numbered even when descCn
    // is given.
    TRegScanInfo *addRule(int errType, const QString &regPath, const QString &descCn = QString())
    {
        auto *info = new TRegScanInfo;
        info->err_type = errType;
        info->reg_path = regPath;
        info->desc_cn = descCn.isEmpty() ? QStringLiteral("规则%1").arg(m_rules.size()) : descCn;
        info->desc_en = QStringLiteral("rule %1").arg(m_rules.size());
        m_rules.append(info);
        return info;
    }

    // The probe is attached right after the worker starts and before any scan or clean, so it sees
    // everything the worker reports. m_worker is a plain alias of the owned worker.
    void connectWorker()
    {
        m_ownedWorker = startWorker<ObjRegRepair>();
        m_worker = m_ownedWorker.get();
        m_rec.attach(m_worker);
    }

    // Both run through the probe and return what its run reports, with 20000 passed as the run's
    // limit.
    bool scan() { return m_rec.run(m_worker, &ScanWorker::startScan, 20000); }
    bool clean() { return m_rec.run(m_worker, &ScanWorker::startRepair, 20000); }

    // Names are read by index from 0 to GetValueCount() - 1, so a key without values gives an
    // empty list.
    QStringList valueNames(const QString &path) const
    {
        CRegisterOP op(path);
        QStringList names;
        for (int i = 0; i < op.GetValueCount(); ++i)
            names << op.GetValueName(i);
        return names;
    }

    void buildTarget()
    {
        // A fresh target for every test: cleans change the hives on disk.
        m_targetRoot = m_dir.filePath(QStringLiteral("target%1").arg(QDateTime::currentMSecsSinceEpoch()));
        // QVERIFY returns from this void method on failure, so the rest of the build is skipped
        // and the target is never activated.
        QVERIFY(QDir().mkpath(m_targetRoot));
        m_builder.reset(new TargetBuilder(m_targetRoot));
        TargetBuilder &b = *m_builder;
        b.useWindows(TargetBuilder::Windows7ProSP1x64);

        QVERIFY(b.addFile("C:\\Windows\\System32\\kept.dll"));
        QVERIFY(b.addFile("C:\\Windows\\System32\\zero.dll"));
        QVERIFY(b.addFile("C:\\Windows\\notepad.exe"));
        QVERIFY(b.addFile("C:\\Program Files\\App\\app.exe"));
        QVERIFY(b.addFile("C:\\Program Files\\App\\lib.dll"));
        QVERIFY(b.addFile("C:\\Program Files\\App\\readme.txt"));

        // Check 1: shared-library counts.
        const QString c1 = kBase + "\\Check1";
        // Each entry varies one thing: a zero count on a file that exists, a positive count, a
        // file never added, a count stored as a string, a path on D: where no file was added, and
        // an 8.3 short path to an existing program.
        QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "C:\\Windows\\System32\\zero.dll", 0));
        QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "C:\\Windows\\System32\\kept.dll", 2));
        QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "C:\\Windows\\System32\\gone.dll", 1));
        QVERIFY(b.setString(RegRoot::LocalMachine, c1, "C:\\Windows\\System32\\string.dll", "1"));
        QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "D:\\Other\\x.dll", 0));
        QVERIFY(b.setDword(RegRoot::LocalMachine, c1, "C:\\PROGRA~1\\App\\app.exe", 1));

        // Check 2: value names that are paths.
        const QString c2 = kBase + "\\Check2";
        // Covers a quoted name with a variable, a missing file by full path and by variable, an
        // unknown variable, a bare file name, a resource reference, a binary value naming an
        // existing file, and a drive with no files.
        QVERIFY(b.setString(RegRoot::LocalMachine, c2, "\"%SystemRoot%\\notepad.exe\"", "x"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c2, "C:\\Windows\\missing.exe", "x"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c2, "%SystemRoot%\\missing2.exe", "x"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c2, "%NoSuchVariable%\\x.exe", "x"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c2, "notepad.exe", "x"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c2, "@shell32.dll,-1", "x"));
        QVERIFY(b.setValue(RegRoot::LocalMachine, c2, "C:\\Program Files\\App\\app.exe", platform::RegBinary,
                           QByteArray("\x01", 1)));
        QVERIFY(b.setString(RegRoot::LocalMachine, c2, "E:\\Elsewhere\\x.exe", "x"));

        // Check 3: data that are command lines.
        const QString c3 = kBase + "\\Check3";
        // Covers a quoted program with arguments, a missing quoted program, rundll32 with a quoted
        // DLL, a bare program name, an expandable string, an unquoted path with blanks and
        // arguments, and a DWORD.
        QVERIFY(b.setString(RegRoot::LocalMachine, c3, "App", "\"C:\\Program Files\\App\\app.exe\" /background"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Gone", "\"C:\\Program Files\\Gone\\gone.exe\" -x -y"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Dll", "rundll32.exe \"C:\\Program Files\\App\\lib.dll\",Entry"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Tool", "ctfmon.exe /n"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Expand", "%SystemRoot%\\notepad.exe /p", platform::RegExpandSz));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3, "Unquoted", "C:\\Program Files\\App\\app.exe -min -tray"));
        QVERIFY(b.setDword(RegRoot::LocalMachine, c3, "Number", 5));

        // Check 3 as Windows starts programs: scripts and programs with arguments and blanks, and system32
        // paths of 32-bit programs that live in SysWOW64 on this 64-bit target.
        QVERIFY(b.addFile("C:\\Windows\\SysWOW64\\only32.exe"));
        QVERIFY(b.addFile("C:\\Scripts\\start.cmd"));
        QVERIFY(b.addFile("C:\\My Tools\\tool.com"));
        const QString c3w = kBase + "\\Check3Win";
        // only32.exe exists only in SysWOW64, so the system32 spellings reach it only through that
        // folder; nowhere.exe exists in neither.
        QVERIFY(b.setString(RegRoot::LocalMachine, c3w, "Wow", "C:\\Windows\\system32\\only32.exe /background"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3w, "WowGone", "C:\\Windows\\system32\\nowhere.exe"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3w, "Script", "C:\\Scripts\\start.cmd /q"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3w, "Com", "C:\\My Tools\\tool.com -x"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3w, "ComGone", "C:\\My Tools\\gone.com -x"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3w, "UserGone", "C:\\Users\\bob Smith\\gone.exe -x"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c3w, "WowVariable", "%SystemRoot%\\system32\\only32.exe x"));
        // A program named without extension is started with ".exe" appended.
        QVERIFY(b.addFile("C:\\Windows\\System32\\rundll32.exe"));
        // rundll32 exists only as rundll32.exe in System32, and gone32 exists under no name.
        QVERIFY(b.setString(RegRoot::LocalMachine, c3w, "NoExtension", "C:\\Windows\\system32\\rundll32 C:\\x.dll,E"));
        QVERIFY(
            b.setString(RegRoot::LocalMachine, c3w, "NoExtensionGone", "C:\\Windows\\system32\\gone32 C:\\x.dll,E"));

        // Check 4: empty subkeys, including one that holds only a subkey, and a value sharing a stale subkey's name.
        const QString c4 = kBase + "\\Check4";
        // B_Empty has no values or subkeys, C_OnlySub holds just a subkey with a value, and the
        // value named B_Empty on Check4 itself shares the empty subkey's name.
        QVERIFY(b.setString(RegRoot::LocalMachine, c4 + "\\A_HasValue", "v", "1"));
        QVERIFY(b.createKey(RegRoot::LocalMachine, c4 + "\\B_Empty"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c4 + "\\C_OnlySub\\Child", "v", "1"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c4, "B_Empty", "a value, not the subkey"));

        // Check 5: folder in the data, file name in the value name.
        const QString c5 = kBase + "\\Check5";
        // notepad.exe exists in C:\Windows and nothere.exe does not; app.exe is reached through
        // %ProgramFiles%, and the last data is a relative folder.
        QVERIFY(b.setString(RegRoot::LocalMachine, c5, "notepad.exe", "C:\\Windows"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c5, "nothere.exe", "C:\\Windows"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c5, "app.exe", "%ProgramFiles%\\App"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c5, "x.exe", "relative\\folder"));

        // Check 6: value names that are folders.
        const QString c6 = kBase + "\\Check6";
        // Names with a trailing backslash: an existing folder, a missing one, then a file path and
        // a folder given through a variable.
        QVERIFY(b.setString(RegRoot::LocalMachine, c6, "C:\\Program Files\\App\\", ""));
        QVERIFY(b.setString(RegRoot::LocalMachine, c6, "C:\\Program Files\\Gone\\", ""));
        QVERIFY(b.setString(RegRoot::LocalMachine, c6, "C:\\Windows\\notepad.exe", ""));
        QVERIFY(b.setString(RegRoot::LocalMachine, c6, "%SystemRoot%\\System32\\", ""));

        // Check 7: subkeys whose first value names a program.
        const QString c7 = kBase + "\\Check7";
        // Default values: an existing program, a quoted missing one, a DWORD beside a Path string,
        // a missing text file in an existing folder, and a key with no values at all.
        QVERIFY(b.setString(RegRoot::LocalMachine, c7 + "\\app.exe", "", "C:\\Program Files\\App\\app.exe"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c7 + "\\gone.exe", "", "\"C:\\Program Files\\Gone\\gone.exe\""));
        QVERIFY(b.setDword(RegRoot::LocalMachine, c7 + "\\number.exe", "", 1));
        QVERIFY(b.setString(RegRoot::LocalMachine, c7 + "\\number.exe", "Path", "C:\\Gone\\number.exe"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c7 + "\\readme.exe", "", "C:\\Program Files\\App\\gone.txt"));
        QVERIFY(b.createKey(RegRoot::LocalMachine, c7 + "\\novalue.exe"));

        // Check 8: leftover vendor keys.
        const QString c8 = kBase + "\\Check8";
        // Empty keys differing in case and wording, a key that keeps a value, and an empty vendor
        // key under the current user.
        QVERIFY(b.createKey(RegRoot::LocalMachine, c8 + "\\Vendor"));
        QVERIFY(b.createKey(RegRoot::LocalMachine, c8 + "\\MICROSOFT Stuff"));
        QVERIFY(b.createKey(RegRoot::LocalMachine, c8 + "\\microsoft"));
        QVERIFY(b.createKey(RegRoot::LocalMachine, c8 + "\\SomePolicies"));
        QVERIFY(b.setString(RegRoot::LocalMachine, c8 + "\\Kept", "v", "1"));
        QVERIFY(b.createKey(RegRoot::CurrentUser, "Software\\EmptyVendor"));
        // Windows' own component registrations under Uninstall, empty by design, beside a vendor's leftover
        // whose name only starts like one of them.
        const QString c8w = kBase + "\\Check8Windows";
        // These twelve names are created empty under Check8Windows.
        for (const char *name : {"AddressBook", "Connection Manager", "DirectDrawEx", "DXM_Runtime", "Fontcore", "IE40",
                                 "ie4data", "IE5BAKEX", "IEData", "MobileOptionPack", "SchedulingAgent", "WIC"})
            QVERIFY(b.createKey(RegRoot::LocalMachine, c8w + '\\' + name));
        // Starts like IE40 but is a different name, so matching must compare whole names.
        QVERIFY(b.createKey(RegRoot::LocalMachine, c8w + "\\IE40 Toolbar"));

        // Two keys sharing a stale value name, for the clean's record lookup.
        QVERIFY(b.setString(RegRoot::LocalMachine, kBase + "\\DupA", "C:\\Windows\\dup.exe", "x"));
        // The same value name under both roots, so a record found by value name alone could belong
        // to either key.
        QVERIFY(b.setString(RegRoot::CurrentUser, "Software\\FwRegTest\\DupB", "C:\\Windows\\dup.exe", "x"));

        // Values of every kind for the backup round trip (all stale through check 3 or 2).
        const QString rt = kBase + "\\RoundTrip";
        // Data and names with embedded quotes and backslashes, the empty default value name, an
        // expandable string, non-ASCII text, and one value pointing at an existing file.
        QVERIFY(b.setString(RegRoot::LocalMachine, rt, "", "\"C:\\Gone Dir\\de\"fault.exe\" /a"));
        QVERIFY(b.setString(RegRoot::LocalMachine, rt, "Quote\"And\\Slash", "C:\\Gone\\q.exe /arg"));
        QVERIFY(b.setString(RegRoot::LocalMachine, rt, "Expand", "%SystemRoot%\\gone.exe", platform::RegExpandSz));
        QVERIFY(b.setString(RegRoot::LocalMachine, rt, "Umlaut \u00e4\u4e2d", "C:\\Gone\\\u00e4\u4e2d.exe"));
        QVERIFY(b.setString(RegRoot::LocalMachine, rt, "Keep", "C:\\Windows\\notepad.exe"));
        const QString rt2 = kBase + "\\RoundTripNames";
        // Raw kinds: binary with 00 and FF bytes, a DWORD with all bits set, an eight-byte QWORD,
        // a multi-string, and a REG_SZ holding an inner NUL and no terminating one.
        QVERIFY(b.setValue(RegRoot::LocalMachine, rt2, "C:\\Gone\\bin.exe", platform::RegBinary,
                           QByteArray("\x00\xff\x10", 3)));
        QVERIFY(b.setDword(RegRoot::LocalMachine, rt2, "C:\\Gone\\dword.exe", 0xFFFFFFFFu));
        QVERIFY(b.setValue(RegRoot::LocalMachine, rt2, "C:\\Gone\\qword.exe", platform::RegQword,
                           QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8)));
        QVERIFY(b.setMultiString(RegRoot::LocalMachine, rt2, "C:\\Gone\\multi.exe", {"one", "two"}));
        QVERIFY(b.setValue(RegRoot::LocalMachine, rt2, "C:\\Gone\\sz-no-nul.exe", platform::RegSz, QByteArray("a\0b", 3)));
        QVERIFY(b.setString(RegRoot::LocalMachine, rt2, "C:\\Windows\\notepad.exe", "kept"));

        // The hives must be written before activation; the tests then see this target as the
        // system.
        QVERIFY(b.write());
        b.activate();
    }

    void setUpFixture()
    {
        // Silences debug output of every category matching fixwarden.*.
        QLoggingCategory::setFilterRules(QStringLiteral("fixwarden.*.debug=false"));
        QVERIFY(m_dir.isValid());
        m_programDir = m_dir.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(m_programDir));
        // The program folder becomes the working folder; the RegBackup path that tearDownTarget
        // removes lies inside it.
        QVERIFY(QDir::setCurrent(m_programDir));
        Global::strCurrentPath = m_programDir;
        Global::setDataFolder(m_programDir); // the fixture's program folder is its data folder too
        TestEdition::useDataPath(m_dir.filePath(QStringLiteral("shared")));
        Timing::setForTests(Timing::WorkerPacing, 0);
        // The worker keeps a pointer to m_rules, so rules added after setup are seen by the next
        // scan.
        ObjRegRepair::setRuleListForTests(&m_rules);
    }

    void setUpTarget()
    {
        buildTarget();
        connectWorker();
    }

    void tearDownTarget()
    {
        m_worker = nullptr;
        // The worker goes before the rules are deleted, so no worker is left holding the list
        // while it is freed.
        m_ownedWorker.reset();
        // Hooks a test set may capture its locals.
        m_rec.atStatus = nullptr;
        m_rec.atFirstRecorded = nullptr;
        qDeleteAll(m_rules);
        m_rules.clear();
        // Put back to zero in case a test changed the pacing.
        Timing::setForTests(Timing::WorkerPacing, 0);
        // Removes RegBackup whether a clean left it as a folder or as a plain file.
        QDir(m_programDir + "/RegBackup").removeRecursively();
        QFile::remove(m_programDir + "/RegBackup");
        TargetBuilder::deactivate();
    }

    void tearDownFixture()
    {
        ObjRegRepair::setRuleListForTests(nullptr);
        // Moving the working folder to the system temp folder leaves the program folder, which
        // lies inside m_dir.
        Timing::restoreDefaults();
        QDir::setCurrent(QDir::tempPath());
    }

    // Holds the program folder, the shared data folder and every target folder built during the
    // run.
    QTemporaryDir m_dir;
    QString m_programDir;
    QString m_targetRoot;
    // Replaced by each buildTarget; an earlier target's folder stays under m_dir.
    std::unique_ptr<TargetBuilder> m_builder;
    QList<TRegScanInfo *> m_rules;
    // Lives across tests; its hooks are reset in tearDownTarget.
    WorkerProbe m_rec;
    std::unique_ptr<ObjRegRepair> m_ownedWorker;
    ObjRegRepair *m_worker = nullptr;
};
