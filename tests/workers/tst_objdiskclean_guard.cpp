// The disk junk worker's guards against cleaning what is no junk: a whole-tree rule whose variable names a
// drive root, a profile, the Windows folder or a shell folder is refused with its reason; Windows Update's
// downloads stay while updates wait for a restart; the user's TEMP is cleaned wherever it lies, once.

#include "workers/diskworkerfixture.h"

#include "rules/cdiskscanconfig.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The key only has to exist: the tests create it with no values, and that alone keeps the
// downloads.
const QString kRebootRequired =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired");
// Holds the PendingFileRenameOperations value. The rows show a list with an entry keeps the
// downloads, while an empty list does not.
const QString kSessionManager = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Session Manager");
// Under the current user. Its Personal value moves the documents folder away from the profile in
// the refusal rows.
const QString kUserShellFolders =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");

// Files of an XP installation that no clean may touch, and one junk file in its usual TEMP.
const QStringList kXpPrecious{
    QStringLiteral("C:\\boot.ini"),
    QStringLiteral("C:\\WINDOWS\\system32\\hal.dll"),
    QStringLiteral("C:\\WINDOWS\\explorer.exe"),
    QStringLiteral("C:\\Program Files\\Editor\\editor.exe"),
    QStringLiteral("C:\\Documents and Settings\\bob\\My Documents\\letter.doc"),
    QStringLiteral("C:\\Documents and Settings\\bob\\Documents\\budget.xls"),
    QStringLiteral("C:\\Data\\Docs\\thesis.doc"),
};
// The one file the usual-temp row expects to be recorded and deleted.
const QString kXpJunk = QStringLiteral("C:\\Documents and Settings\\bob\\Local Settings\\Temp\\~DF12.tmp");

} // namespace

// Unlike the clean tests, there is no init: each test calls setUp itself with its own Windows
// version and builder, and cleanup tears it down.
class TestObjDiskCleanGuard final : public QObject, private DiskWorkerFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void wholeTreeRuleOnUserOrSystemPlace_data();
    void wholeTreeRuleOnUserOrSystemPlace();
    void updateDownloadsWhileUpdatesWait_data();
    void updateDownloadsWhileUpdatesWait();
    void updatesWaitingSinceTheScanKeepTheirDownloads();
    void userTempIsCleanedWhereverItLies_data();
    void userTempIsCleanedWhereverItLies();

private:
    // Files every row of a test checks after the clean, with their bytes.
    bool survived(const QStringList &paths) const
    {
        // Each precious file was written with its own path's UTF-8 as content. A mismatch or
        // failed open means it was deleted or overwritten, and the check stops at the first such
        // file with a warning naming it.
        for (const QString &path : paths) {
            QFile file(m_target->hostPath(path));
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != path.toUtf8()) {
                qWarning("%s is gone or changed", qPrintable(path));
                return false;
            }
        }
        return true;
    }
};

void TestObjDiskCleanGuard::initTestCase()
{
    QVERIFY(prepareProgramFolder());
}

void TestObjDiskCleanGuard::cleanup()
{
    tearDown();
}

void TestObjDiskCleanGuard::wholeTreeRuleOnUserOrSystemPlace_data()
{
    // Written to the user's Environment TEMP as an expandable string, which is what the rule's
    // %TEMP% resolves to.
    QTest::addColumn<QString>("temp");          // the user's TEMP on an XP
    QTest::addColumn<QString>("refusal");       // what the skipped line says; empty: the rule runs

    // Different spellings of the drive root, including a path that ends in "..", must all be
    // refused as C:\.
    QTest::newRow("drive root") << "C:\\" << "its folder C:\\ is the root of drive C:";
    QTest::newRow("drive root, lower case") << "c:\\" << "is the root of drive C:";
    QTest::newRow("drive root after ..") << "C:\\Temp\\.." << "its folder C:\\ is the root of drive C:";
    QTest::newRow("profile") << "%USERPROFILE%" << "is the user's profile";
    // A different case and a trailing backslash still count as the profile.
    QTest::newRow("profile, other spelling") << "c:\\documents and settings\\BOB\\" << "is the user's profile";
    // ProfileLink is a host link to the profile, made after setUp. The guard must see through it.
    QTest::newRow("profile through a link") << "C:\\ProfileLink" << "is the user's profile";
    QTest::newRow("documents") << "%USERPROFILE%\\Documents" << "is a folder of the user's files";
    QTest::newRow("my documents") << "%USERPROFILE%\\My Documents" << "is a folder of the user's files";
    // C:\Data\Docs is not under the profile. It is refused only because the registry's Personal
    // value names it.
    QTest::newRow("shell folder elsewhere") << "C:\\Data\\Docs" << "is the shell folder \"Personal\"";
    // A folder above a shell folder is refused too, and the line names the shell folder with its
    // path.
    QTest::newRow("above a shell folder") << "C:\\Data" << "holds the shell folder \"Personal\" (C:\\Data\\Docs)";
    QTest::newRow("folder of the profiles") << "C:\\Documents and Settings" << "is the folder of the profiles";
    QTest::newRow("windows folder") << "%SystemRoot%" << "is the Windows folder";
    QTest::newRow("system folder") << "C:\\WINDOWS\\system32" << "is the system folder";
    QTest::newRow("program files") << "C:\\Program Files" << "is a program folder";
    // An empty refusal means the rule runs and records kXpJunk.
    QTest::newRow("usual temp") << "%USERPROFILE%\\Local Settings\\Temp" << "";
}

// As the XP rule runs: the user's TEMP, whole tree. Set to a place that is not junk, the rule is refused
// with its reason, nothing is recorded and the clean deletes nothing.
void TestObjDiskCleanGuard::wholeTreeRuleOnUserOrSystemPlace()
{
    QFETCH(QString, temp);
    QFETCH(QString, refusal);

    // The builder returns false as soon as one file or value cannot be added, which fails setUp.
    QVERIFY2(setUp(TargetBuilder::WindowsXPHomeSP3x86, [&](TargetBuilder &target) {
                 for (const QString &path : kXpPrecious + QStringList{kXpJunk}) {
                     if (!target.addFile(path, path.toUtf8()))
                         return false;
                 }
                 // The profile's documents moved to another folder, as the user may set it.
                 return target.setString(platform::RegRoot::CurrentUser, kUserShellFolders,
                                         QStringLiteral("Personal"), QStringLiteral("C:\\Data\\Docs"), platform::RegExpandSz)
                        && target.setString(platform::RegRoot::CurrentUser, QStringLiteral("Environment"),
                                            QStringLiteral("TEMP"), temp, platform::RegExpandSz);
             }),
             "fixture target");
    // Created on the host after the target is built, so the profile is reached through a link.
    QVERIFY(QFile::link(m_target->hostPath(QStringLiteral("C:\\Documents and Settings\\bob")),
                        m_target->root() + QStringLiteral("/ProfileLink")));
    // The rule's name is what starts the skipped line, followed by " (en)".
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"), 1, QStringLiteral("*"), QStringLiteral("User temporary files"));

    // Besides suppressing the refusal warning, ignoreMessage fails the test if that warning is
    // never emitted.
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^User temporary files \\(en\\): not cleaned, ")));
    QVERIFY(scan());
    if (refusal.isEmpty()) {
        QCOMPARE(m_worker->foundFiles(rule), QStringList{kXpJunk});
        QCOMPARE(m_worker->skippedRules(), QStringList());
    } else {
        QVERIFY(m_worker->foundFiles(rule).isEmpty());
        QCOMPARE(m_worker->findingCount(), 0);
        QCOMPARE(m_worker->skippedRules().size(), 1);
        const QString line = m_worker->skippedRules().first();
        // The prefix is the same in every row. The row's refusal text must appear somewhere in the
        // line.
        QVERIFY2(line.startsWith(QLatin1String("User temporary files (en): not cleaned, its folder ")), qPrintable(line));
        QVERIFY2(line.contains(refusal), qPrintable(line));
    }

    QVERIFY(clean());
    QVERIFY(survived(kXpPrecious));
    // The junk survives exactly when the rule was refused.
    QCOMPARE(QFile::exists(m_target->hostPath(kXpJunk)), !refusal.isEmpty());
    // The registry hive files on the target must still exist after the clean.
    QVERIFY(QFile::exists(m_target->hivePath(TargetBuilder::User)));
    QVERIFY(QFile::exists(m_target->hivePath(TargetBuilder::Software)));
}

void TestObjDiskCleanGuard::updateDownloadsWhileUpdatesWait_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<bool>("kept");

    // Rows for no marker, each kind of marker, and the empty pending list, which does not keep the
    // downloads.
    QTest::newRow("no marker") << "" << false;
    QTest::newRow("restart required") << "RebootRequired" << true;
    QTest::newRow("files to replace at the restart") << "PendingFileRenameOperations" << true;
    QTest::newRow("empty list of files to replace") << "PendingFileRenameOperations empty" << false;
}

// Windows Update's downloads wait there for the restart that installs them.
void TestObjDiskCleanGuard::updateDownloadsWhileUpdatesWait()
{
    QFETCH(QString, marker);
    QFETCH(bool, kept);

    const QString download = QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download\\a1b2\\update.cab");
    const QString temp = QStringLiteral("C:\\Windows\\Temp\\old.tmp");
    QVERIFY2(setUp(TargetBuilder::Windows7ProSP1x64, [&](TargetBuilder &target) {
                 bool ok = target.addFile(download, "cab") && target.addFile(temp, "tmp");
                 // One key is created, or a one-path list ending in an empty string is written, or
                 // an empty list is written, depending on the row.
                 if (marker == QLatin1String("RebootRequired"))
                     ok = ok && target.createKey(platform::RegRoot::LocalMachine, kRebootRequired);
                 else if (marker == QLatin1String("PendingFileRenameOperations"))
                     ok = ok && target.setMultiString(platform::RegRoot::LocalMachine, kSessionManager,
                                                      QStringLiteral("PendingFileRenameOperations"),
                                                      {QStringLiteral("\\??\\C:\\Windows\\system32\\new.dll"), QString()});
                 else if (!marker.isEmpty())
                     ok = ok && target.setMultiString(platform::RegRoot::LocalMachine, kSessionManager,
                                                      QStringLiteral("PendingFileRenameOperations"), {});
                 return ok;
             }),
             "fixture target");
    // Named so its skipped line can be matched. The Windows\Temp rule is the control that must
    // clean in every row.
    TDiskScanInfo *updates = addRule(QStringLiteral("%SystemRoot%\\SoftwareDistribution\\Download"), 1, QStringLiteral("*"),
                                     QStringLiteral("Windows Update download cache"));
    TDiskScanInfo *windowsTemp = addRule(QStringLiteral("%SystemRoot%\\Temp"));

    if (kept)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Windows Update download cache \\(en\\): not cleaned, Windows Update has updates waiting for a restart")));
    QVERIFY(scan());
    QCOMPARE(m_worker->foundFiles(updates), kept ? QStringList() : QStringList{download});
    // Windows\Temp is found in every row, whatever marker is set.
    QCOMPARE(m_worker->foundFiles(windowsTemp), QStringList{temp});
    QCOMPARE(m_worker->skippedRules().size(), kept ? 1 : 0);

    QVERIFY(clean());
    QCOMPARE(QFile::exists(m_target->hostPath(download)), kept);
    // The Windows\Temp file is deleted in every row.
    QVERIFY(!QFile::exists(m_target->hostPath(temp)));
}

// The scan found the downloads; before the clean, an update came to wait for its restart.
void TestObjDiskCleanGuard::updatesWaitingSinceTheScanKeepTheirDownloads()
{
    const QString download = QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download\\a1b2\\update.cab");
    QVERIFY2(setUp(TargetBuilder::Windows7ProSP1x64,
                   [&](TargetBuilder &target) { return target.addFile(download, "cab"); }),
             "fixture target");
    TDiskScanInfo *updates = addRule(QStringLiteral("%SystemRoot%\\SoftwareDistribution\\Download"));
    QVERIFY(scan());
    QCOMPARE(m_worker->foundFiles(updates), QStringList{download});

    // Created in the live registry and committed after the scan, so only the clean can see it. It
    // then fails the finding with a reason instead of deleting the file.
    QVERIFY(platform::registry().createKey(platform::RegRoot::LocalMachine, kRebootRequired));
    QVERIFY(platform::registry().commit());
    QVERIFY(clean());
    QCOMPARE(m_worker->finding(0)->outcome(), FindingOutcome::Failed);
    QVERIFY(m_worker->finding(0)->failureReason().contains(QLatin1String("waiting for a restart")));
    QVERIFY(QFile::exists(m_target->hostPath(download)));
}

void TestObjDiskCleanGuard::userTempIsCleanedWhereverItLies_data()
{
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QStringList>("found");

    const QString usual = QStringLiteral("C:\\Users\\bob\\AppData\\Local\\Temp\\a.tmp");
    const QString moved = QStringLiteral("C:\\Temp\\bob\\b.tmp");
    // A different case and a trailing backslash must not make the usual folder be walked twice.
    QTest::newRow("the usual folder, walked once") << "%USERPROFILE%\\AppData\\Local\\Temp" << QStringList{usual};
    QTest::newRow("the usual folder spelt otherwise") << "C:\\USERS\\bob\\appdata\\local\\temp\\" << QStringList{usual};
    // With TEMP moved elsewhere, both the profile's usual temp folder and the moved one are
    // cleaned.
    QTest::newRow("a folder of its own") << "C:\\Temp\\bob" << QStringList{usual, moved};
    // The TEMP rule is refused, but the usual folder is still found.
    QTest::newRow("the profile, refused") << "%USERPROFILE%" << QStringList{usual};
}

// The shipped rules of a Windows 7 x64 whose user's TEMP may lie elsewhere than in the profile.
void TestObjDiskCleanGuard::userTempIsCleanedWhereverItLies()
{
    QFETCH(QString, temp);
    QFETCH(QStringList, found);

    QVERIFY2(setUp(TargetBuilder::Windows7ProSP1x64, [&](TargetBuilder &target) {
                 return target.addFile(QStringLiteral("C:\\Users\\bob\\AppData\\Local\\Temp\\a.tmp"))
                        && target.addFile(QStringLiteral("C:\\Temp\\bob\\b.tmp"))
                        && target.addFile(QStringLiteral("C:\\Users\\bob\\Documents\\c.doc"))
                        && target.setString(platform::RegRoot::CurrentUser, QStringLiteral("Environment"),
                                            QStringLiteral("TEMP"), temp, platform::RegExpandSz);
             }),
             "fixture target");
    // QFile::copy does not overwrite an existing file, so any stale copy is removed first.
    QFile::remove(QStringLiteral("dedazada.db"));
    QVERIFY(QFile::copy(QStringLiteral(FIXWARDEN_PROGRAM_DIR "/dedazada.db"), QStringLiteral("dedazada.db")));
    // The configuration is released and recreated so it loads the fresh copy under the forced
    // version code.
    CDiskScanConfig::releaseInstance();
    CDiskScanConfig::setVersionCodeForTests([] { return 611; });
    CDiskScanConfig::instance();
    // Clears any rule list set for tests, so the scan runs the rules the configuration just
    // loaded.
    ObjDiskClean::setRuleListForTests(nullptr);

    if (temp == QLatin1String("%USERPROFILE%"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^User temporary files \\(TEMP\\): not cleaned, its folder C:\\\\Users\\\\bob is the user's profile$")));
    const bool scanned = scan();
    // Reset before QVERIFY, because a failed check returns at once and would otherwise leave the
    // override in place for later tests.
    CDiskScanConfig::setVersionCodeForTests({});
    QVERIFY(scanned);
    QCOMPARE(recordedPaths(), found);

    QVERIFY(clean());
    for (const QString &path : found)
        QVERIFY2(!QFile::exists(m_target->hostPath(path)), qPrintable(path));
    // The document in the profile survives in every row.
    QVERIFY(QFile::exists(m_target->hostPath(QStringLiteral("C:\\Users\\bob\\Documents\\c.doc"))));
    // Releases the configuration and removes the copied database. This is reached only when every
    // check above passed.
    CDiskScanConfig::releaseInstance();
    QFile::remove(QStringLiteral("dedazada.db"));
}

QTEST_MAIN(TestObjDiskCleanGuard)
#include "tst_objdiskclean_guard.moc"
