// The path door over a mounted target: case-insensitive matching, drives it cannot see, short names,
// program paths, and a cache that notices changes.
#include "platform/offline/pathdoor.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

using platform::PathState;
using platform::offline::PathDoor;

// Tests PathDoor, which maps Windows-style paths onto a target tree mounted under a host folder
// and answers a PathState (Present, Missing or Unknown) and a host path for each. initTestCase
// builds one shared fixture in m_dir with names in mixed case. The tests that use m_dir each open
// a fresh PathDoor over it, so no cached listing carries from one test to the next. The cache
// tests build their own QTemporaryDir, so their changes stay out of the fixture. A typical test
// calls state() and then hostPath(), sometimes after changing files on disk or calling forget(),
// and the Q_DECLARE_METATYPE line lets PathState be used as a data column.
Q_DECLARE_METATYPE(platform::PathState)

class TestPathDoor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every test that uses root() depends on this folder; if it could not be made, all later
        // paths would point at nothing.
        QVERIFY(m_dir.isValid());
        // TargetBuilder takes Windows-style paths and creates them under the root. The spellings
        // used here (WINDOWS, system32, Kernel32.DLL) are the ones host paths must come back with,
        // whatever case the path is asked in.
        TargetBuilder b(m_dir.path());
        QVERIFY(b.addFile(QStringLiteral("C:\\WINDOWS\\system32\\Kernel32.DLL")));
        QVERIFY(b.addFile(QStringLiteral("C:\\Program Files\\Common Files\\Vendor\\a.txt")));
        QVERIFY(b.addFile(QStringLiteral("C:\\Documents and Settings\\Bob\\NTUSER.DAT")));
        // bob~1x is a real folder whose name only looks like a short name; the "name that only
        // looks short and exists" row needs it to be found in the listing rather than turned away
        // as a short name.
        QVERIFY(b.addFolder(QStringLiteral("C:\\Users\\bob~1x")));
    }

    void resolves_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<PathState>("state");
        QTest::addColumn<QString>("host");      // relative to the target root; "-" for none

        // The asked case differs from the disk case, so the host column holds the fixture's
        // spelling: the door must return the name as it is on disk, not as it was asked.
        QTest::newRow("mixed case, backslashes") << "C:\\Windows\\System32\\kernel32.dll" << PathState::Present
                                                 << "WINDOWS/system32/Kernel32.DLL";
        QTest::newRow("lower-case drive, slashes") << "c:/windows/SYSTEM32/KERNEL32.dll" << PathState::Present
                                                   << "WINDOWS/system32/Kernel32.DLL";
        QTest::newRow("spaces in names") << "C:\\PROGRAM FILES\\common files\\VENDOR\\A.TXT" << PathState::Present
                                         << "Program Files/Common Files/Vendor/a.txt";
        QTest::newRow("drive root") << "C:\\" << PathState::Present << "";
        // For a missing name, the part of the path that was found takes its disk spelling and the
        // rest keeps the asked spelling. For example, "windows\system32\Missing.dll" gives
        // WINDOWS/system32 followed by Missing.dll.
        QTest::newRow("missing file keeps its spelling") << "C:\\windows\\system32\\Missing.dll"
                                                         << PathState::Missing << "WINDOWS/system32/Missing.dll";
        QTest::newRow("missing folder then more") << "C:\\Windows\\NoSuch\\Deeper\\x.dll" << PathState::Missing
                                                  << "WINDOWS/NoSuch/Deeper/x.dll";
        // A file in the middle of the path makes everything after it Missing, but a host path is
        // still built from the matched prefix plus the remaining part.
        QTest::newRow("file used as a folder") << "C:\\Windows\\System32\\kernel32.dll\\x" << PathState::Missing
                                               << "WINDOWS/system32/Kernel32.DLL/x";
        // Only drive C is mapped to the target. Any other drive letter, in either case, is Unknown
        // and has an empty host path.
        QTest::newRow("other drive") << "D:\\Windows\\System32\\kernel32.dll" << PathState::Unknown << "-";
        QTest::newRow("other drive, lower case") << "e:/data" << PathState::Unknown << "-";
        // A short name that no entry on disk spells gives Unknown, not Missing, and no host path,
        // with or without an extension.
        QTest::newRow("unmatched short name") << "C:\\PROGRA~1\\Common Files" << PathState::Unknown << "-";
        QTest::newRow("unmatched short name with extension") << "C:\\Windows\\LONGFI~1.TXT" << PathState::Unknown << "-";
        QTest::newRow("name that only looks short and exists") << "C:\\Users\\BOB~1X" << PathState::Present
                                                               << "Users/bob~1x";
        QTest::newRow("long-path prefix") << "\\\\?\\C:\\Windows\\system32" << PathState::Present << "WINDOWS/system32";
        QTest::newRow("network share") << "\\\\server\\share\\x.dll" << PathState::Unknown << "-";
        // ".." at the drive root is clamped at the root, so C:\..\..\..\Windows is just
        // C:\Windows. In the middle, "." and ".." are folded away before any matching, which is
        // why Temp resolves even though the fixture has no Temp folder.
        QTest::newRow("dot-dot stays inside the target") << "C:\\..\\..\\..\\Windows" << PathState::Present << "WINDOWS";
        QTest::newRow("dot-dot in the middle") << "C:\\Windows\\Temp\\..\\System32\\.\\kernel32.dll" << PathState::Present
                                               << "WINDOWS/system32/Kernel32.DLL";
    }

    void resolves()
    {
        QFETCH(QString, path);
        QFETCH(PathState, state);
        QFETCH(QString, host);
        PathDoor door(m_dir.path());
        QCOMPARE(door.state(path), state);
        // Turns the host column into an absolute expected value: "-" becomes a null QString, ""
        // becomes root(), and anything else is appended to the root after a slash.
        const QString expected = host == QLatin1String("-") ? QString()
                                 : host.isEmpty() ? root() : root() + QLatin1Char('/') + host;
        QCOMPARE(door.hostPath(path), expected);
    }

    void programPathsStayOnTheHost_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("host");
        // A path without a drive letter is one of the program's own files: its backslashes become
        // slashes and it is not placed under the target root.
        QTest::newRow("relative with backslashes") << "SysScan\\sub\\x.dll" << "SysScan/sub/x.dll";
        QTest::newRow("plain name") << "option.ini" << "option.ini";
        // A host absolute path is returned unchanged.
        QTest::newRow("host absolute") << "/tmp/x/y" << "/tmp/x/y";
    }

    void programPathsStayOnTheHost()
    {
        QFETCH(QString, path);
        QFETCH(QString, host);
        PathDoor door(m_dir.path());
        QCOMPARE(door.hostPath(path), host);
    }

    void programPathExistence()
    {
        PathDoor door(m_dir.path());
        // A host path under the target root, asked directly, is checked on disk exactly as
        // written: the fixture spelling is Present and an absent name is Missing.
        const QString file = root() + QStringLiteral("/WINDOWS/system32/Kernel32.DLL");
        QCOMPARE(door.state(file), PathState::Present);
        QCOMPARE(door.state(root() + QStringLiteral("/nothing-here")), PathState::Missing);
    }

    void noTargetMeansUnknown()
    {
        // With an empty target root, drive paths have nothing to map to, so they are Unknown with
        // an empty host path. Relative program paths still get their slashes converted.
        PathDoor door{QString()};
        QCOMPARE(door.state(QStringLiteral("C:\\Windows")), PathState::Unknown);
        QVERIFY(door.hostPath(QStringLiteral("C:\\Windows")).isEmpty());
        QCOMPARE(door.hostPath(QStringLiteral("a\\b")), QStringLiteral("a/b"));
    }

    // Something the door reported missing appears (another part of the program copied it in): the
    // cached listing must not keep calling it missing, whatever case it is asked in.
    void cacheSeesNewAndRemovedEntries()
    {
        PathDoor door(m_dir.path());
        const QString path = QStringLiteral("C:\\Windows\\System32\\NewFile.dll");
        // This first ask caches the listing of system32, taken while NewFile.dll does not exist.
        QCOMPARE(door.state(path), PathState::Missing);
        // The file is created in a different case from the one asked, so the door must both
        // re-read the changed listing and match the name case-insensitively. hostPath must then
        // report the disk spelling, newfile.DLL.
        QFile f(root() + QStringLiteral("/WINDOWS/system32/newfile.DLL"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(door.state(path), PathState::Present);
        QCOMPARE(door.hostPath(path), root() + QStringLiteral("/WINDOWS/system32/newfile.DLL"));

        // The file is removed without calling forget(), so the door itself must notice that the
        // listing changed.
        QVERIFY(QFile::remove(f.fileName()));
        QCOMPARE(door.state(path), PathState::Missing);
    }

    void forgetRereadsFolders()
    {
        PathDoor door(m_dir.path());
        const QString path = QStringLiteral("C:\\Program Files\\Common Files\\Vendor\\b.txt");
        QCOMPARE(door.state(path), PathState::Missing);
        QFile f(root() + QStringLiteral("/Program Files/Common Files/Vendor/B.TXT"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // forget() gets the asked spelling b.txt while the disk holds B.TXT, so the cached Vendor
        // listing must be dropped through a case-insensitive match. The hostPath call that follows
        // then returns the disk name.
        door.forget(QStringLiteral("C:\\Program Files\\Common Files\\Vendor\\b.txt"));
        QCOMPARE(door.hostPath(path), f.fileName());
        QVERIFY(QFile::remove(f.fileName()));
        // After the removal, forget() again: the answer must go back to Missing instead of the
        // B.TXT found a moment ago.
        door.forget(path);
        QCOMPARE(door.state(path), PathState::Missing);
    }

    // Changes someone else makes, never told to the door: an answer given before (and remembered) must
    // not outlive them.
    void othersChangesAreSeen_data()
    {
        QTest::addColumn<QString>("change");        // "rm:" or "touch:" and a relative path
        QTest::addColumn<QString>("asked");
        QTest::addColumn<PathState>("before");
        QTest::addColumn<PathState>("after");

        QTest::newRow("present file removed") << "rm:W/T/a.txt" << "C:\\W\\T\\A.TXT" << PathState::Present
                                              << PathState::Missing;
        QTest::newRow("missing file created in another case") << "touch:W/T/new.txt" << "C:\\W\\T\\NEW.TXT"
                                                              << PathState::Missing << PathState::Present;
        QTest::newRow("missing folder created") << "touch:W/N/x.txt" << "C:\\W\\n\\X.txt" << PathState::Missing
                                                << PathState::Present;
    }

    void othersChangesAreSeen()
    {
        QFETCH(QString, change);
        QFETCH(QString, asked);
        QFETCH(PathState, before);
        QFETCH(PathState, after);
        // A private root holding only W/T/a.txt, so these changes never touch the shared fixture.
        // The temporary QFile closes the created file at the end of the statement.
        QTemporaryDir dir;
        const QString r = QDir(dir.path()).absolutePath();
        QVERIFY(QDir().mkpath(r + QStringLiteral("/W/T")));
        QVERIFY(QFile(r + QStringLiteral("/W/T/a.txt")).open(QIODevice::WriteOnly));
        PathDoor door(r);
        QCOMPARE(door.state(asked), before);
        QCOMPARE(door.state(asked), before);       // asked twice: the second answer is the remembered one

        // section(':', 1) drops the operation prefix, so "touch:W/N/x.txt" becomes r +
        // "/W/N/x.txt".
        const QString target = r + QLatin1Char('/') + change.section(QLatin1Char(':'), 1);
        if (change.startsWith(QLatin1String("rm:"))) {
            QVERIFY(QFile::remove(target));
        } else {
            // In the missing-folder row the folder N is created as well, so the door must notice a
            // new entry in W, not only in T.
            QVERIFY(QDir().mkpath(QFileInfo(target).path()));
            QVERIFY(QFile(target).open(QIODevice::WriteOnly));
        }
        QCOMPARE(door.state(asked), after);
    }

    // A folder on the way replaced by someone else with one spelt in another case (renamed away or
    // removed first): a name in it that was present before is present in the new folder.
    void folderReplacedBehindTheDoor_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("renamed away") << true;
        QTest::newRow("removed") << false;
    }

    void folderReplacedBehindTheDoor()
    {
        QFETCH(bool, renamed);
        QTemporaryDir dir;
        const QString r = QDir(dir.path()).absolutePath();
        QVERIFY(QDir().mkpath(r + QStringLiteral("/W/T")));
        QVERIFY(QFile(r + QStringLiteral("/W/T/a.txt")).open(QIODevice::WriteOnly));
        PathDoor door(r);
        const QString asked = QStringLiteral("C:\\W\\T\\A.TXT");
        QCOMPARE(door.state(asked), PathState::Present);

        // In both cases the old T folder leaves W before t is made, so W's listing changes only in
        // the case of that one name.
        if (renamed)
            QVERIFY(QDir(r + QStringLiteral("/W")).rename(QStringLiteral("T"), QStringLiteral("Gone")));
        else
            QVERIFY(QDir(r + QStringLiteral("/W/T")).removeRecursively());
        QVERIFY(QDir().mkpath(r + QStringLiteral("/W/t")));
        QVERIFY(QFile(r + QStringLiteral("/W/t/a.txt")).open(QIODevice::WriteOnly));

        // The earlier Present answer came through the old T. The door must now walk into the new
        // t, and hostPath must name t rather than the cached T.
        QCOMPARE(door.state(asked), PathState::Present);
        QCOMPARE(door.hostPath(asked), r + QStringLiteral("/W/t/a.txt"));
    }

    // The program's own creates and removes, told to the door with forget(): the next answer must follow
    // them in any spelling, even when the folder's time cannot tell (set back here, as a coarse clock or a
    // change within the same tick leaves it).
    void ownChangesKeepTheCacheRight_data()
    {
        QTest::addColumn<QStringList>("before");    // files, relative to the target root
        QTest::addColumn<QString>("primed");        // asked before the change, so listings are cached
        QTest::addColumn<QString>("change");        // "rm:", "touch:", "mkdir:" or "rmtree:" and a relative path
        QTest::addColumn<QString>("asked");
        QTest::addColumn<PathState>("state");
        QTest::addColumn<QString>("host");          // relative to the target root

        QTest::newRow("removed file reads missing")
            << QStringList{"W/Temp/a.tmp", "W/Temp/b.tmp"} << "C:\\W\\Temp\\a.tmp" << "rm:W/Temp/a.tmp"
            << "C:\\w\\TEMP\\A.TMP" << PathState::Missing << "W/Temp/A.TMP";
        QTest::newRow("sibling of a removed file stays present")
            << QStringList{"W/Temp/a.tmp", "W/Temp/b.tmp"} << "C:\\W\\Temp\\a.tmp" << "rm:W/Temp/a.tmp"
            << "C:\\W\\Temp\\B.TMP" << PathState::Present << "W/Temp/b.tmp";
        QTest::newRow("copied-in file reads present in any case")
            << QStringList{"W/System32/k.dll"} << "C:\\W\\System32\\New.dll" << "touch:W/System32/New.dll"
            << "C:\\w\\SYSTEM32\\NEW.DLL" << PathState::Present << "W/System32/New.dll";
        QTest::newRow("created folder") << QStringList{"W/k.dll"} << "C:\\W\\NewDir" << "mkdir:W/NewDir"
                                        << "C:\\W\\newdir" << PathState::Present << "W/NewDir";
        QTest::newRow("removed folder with listings cached below")
            << QStringList{"W/Old/Sub/x.dll", "W/k.dll"} << "C:\\W\\Old\\Sub\\x.dll" << "rmtree:W/Old"
            << "C:\\W\\old\\sub\\x.dll" << PathState::Missing << "W/old/sub/x.dll";
        QTest::newRow("one of two names that differ in case removed")
            << QStringList{"W/T/a.txt", "W/T/A.TXT"} << "C:\\W\\T\\a.txt" << "rm:W/T/A.TXT"
            << "C:\\W\\T\\A.TXT" << PathState::Present << "W/T/a.txt";
        QTest::newRow("removed file asked in another case")
            << QStringList{"W/T/a.txt"} << "C:\\W\\T\\A.TXT" << "rm:W/T/a.txt"
            << "C:\\W\\T\\a.TXT" << PathState::Missing << "W/T/a.TXT";
    }

    void ownChangesKeepTheCacheRight()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, primed);
        QFETCH(QString, change);
        QFETCH(QString, asked);
        QFETCH(PathState, state);
        QFETCH(QString, host);
        QTemporaryDir dir;
        const QString r = QDir(dir.path()).absolutePath();
        // Each listed file is created along with any parent folders it needs.
        for (const QString &file : before) {
            QVERIFY(QDir().mkpath(QFileInfo(r + QLatin1Char('/') + file).path()));
            QFile f(r + QLatin1Char('/') + file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        PathDoor door(r);
        // Asking the primed path caches the listings of every folder on its way. The second ask
        // caches W/Temp in the rows that have it; in the other rows it asks about a name missing
        // from W.
        door.state(primed);
        door.state(QStringLiteral("C:\\W\\Temp\\a.tmp"));

        const QString op = change.section(QLatin1Char(':'), 0, 0);
        const QString target = r + QLatin1Char('/') + change.section(QLatin1Char(':'), 1);
        // The parent folder of the changed entry, encoded for the POSIX stat and utimensat calls.
        const QByteArray parent = QFile::encodeName(QFileInfo(target).path());
        struct stat was;
        // The parent's times are saved before the change so they can be put back afterwards.
        QCOMPARE(::stat(parent.constData(), &was), 0);
        if (op == QLatin1String("rm"))
            QVERIFY(QFile::remove(target));
        else if (op == QLatin1String("touch"))
            QVERIFY(QFile(target).open(QIODevice::WriteOnly));
        else if (op == QLatin1String("mkdir"))
            QVERIFY(QDir().mkdir(target));
        else
            QVERIFY(QDir(target).removeRecursively());
        // Restoring the parent's old access and modification times hides the change from any check
        // based on folder time, so only the forget() call below can tell the door about it.
        // Because the path is absolute, AT_FDCWD does not affect which folder is changed.
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, parent.constData(), times, 0), 0);
        // forget() gets the changed path in Windows form; for example, "rm:W/Temp/a.tmp" becomes
        // "C:\W\Temp\a.tmp".
        door.forget(QStringLiteral("C:\\") + change.section(QLatin1Char(':'), 1).replace(QLatin1Char('/'), QLatin1Char('\\')));

        QCOMPARE(door.state(asked), state);
        // For a missing name, the folders that were found keep their disk spelling and the rest
        // keeps the asked case. For example, "C:\w\TEMP\A.TMP" gives W/Temp/A.TMP, and in the
        // rmtree row nothing below W matches, so the result is W/old/sub/x.dll.
        QCOMPARE(door.hostPath(asked), r + QLatin1Char('/') + host);
    }

    // A folder asked before is not walked again for the next name in it, until a listing changes: a
    // folder the program removed and made again in another case, told with forget(), is found as it is
    // now spelt, for a name asked before and for one never asked.
    void folderRemadeInAnotherCase_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::newRow("name asked before") << "C:\\W\\Old\\x.dll";
        QTest::newRow("name never asked") << "C:\\W\\Old\\y.dll";
    }

    void folderRemadeInAnotherCase()
    {
        QFETCH(QString, asked);
        QTemporaryDir dir;
        const QString r = QDir(dir.path()).absolutePath();
        QVERIFY(QDir().mkpath(r + QStringLiteral("/W/Old")));
        QVERIFY(QFile(r + QStringLiteral("/W/Old/x.dll")).open(QIODevice::WriteOnly));
        PathDoor door(r);
        // Both answers are cached first: x.dll as Present and y.dll as Missing.
        QCOMPARE(door.state(QStringLiteral("C:\\W\\Old\\x.dll")), PathState::Present);
        QCOMPARE(door.state(QStringLiteral("C:\\W\\Old\\y.dll")), PathState::Missing);

        QVERIFY(QDir(r + QStringLiteral("/W/Old")).removeRecursively());
        // Each step is reported with forget() in the spelling it was made in: the removal as Old,
        // and the new folder and its files as OLD.
        door.forget(QStringLiteral("C:\\W\\Old"));
        QVERIFY(QDir().mkpath(r + QStringLiteral("/W/OLD")));
        door.forget(QStringLiteral("C:\\W\\OLD"));
        for (const QString &name : {QStringLiteral("x.dll"), QStringLiteral("y.dll")}) {
            QVERIFY(QFile(r + QStringLiteral("/W/OLD/") + name).open(QIODevice::WriteOnly));
            door.forget(QStringLiteral("C:\\W\\OLD\\") + name);
        }

        QCOMPARE(door.state(asked), PathState::Present);
        // section('\\', -1) takes the last name, such as x.dll, which must now be found under the
        // new spelling OLD.
        QCOMPARE(door.hostPath(asked), r + QStringLiteral("/W/OLD/") + asked.section(QLatin1Char('\\'), -1));
    }

    // Links of the mounted disk: one that stays on the target is followed (Vista's "Documents and
    // Settings" junction), one that leads out of it names nothing of the target.
    void linksOnTheTarget_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<PathState>("state");
        QTest::newRow("link inside the target") << "C:\\Docs\\bob\\NTUSER.DAT" << PathState::Present;
        QTest::newRow("link out of the target") << "C:\\Escape\\secret.txt" << PathState::Unknown;
        QTest::newRow("link out of the target, itself") << "C:\\Escape" << PathState::Unknown;
        QTest::newRow("link to the host root") << "C:\\Windows\\HostRoot\\etc" << PathState::Unknown;
        QTest::newRow("dangling link, below it") << "C:\\Dangling\\x" << PathState::Missing;
    }

    void linksOnTheTarget()
    {
        QFETCH(QString, path);
        QFETCH(PathState, state);
        QTemporaryDir outside;
        QFile secret(outside.path() + QStringLiteral("/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.close();
        const QString r = root();
        // These links live in the shared fixture and every data row creates them again, so any
        // left from an earlier row are removed first.
        QFile::remove(r + QStringLiteral("/Docs"));
        QFile::remove(r + QStringLiteral("/Escape"));
        QFile::remove(r + QStringLiteral("/WINDOWS/HostRoot"));
        QFile::remove(r + QStringLiteral("/Dangling"));
        // The relative target resolves next to the link, inside the root. C:\Docs\bob\NTUSER.DAT
        // therefore reaches the fixture's Documents and Settings/Bob/NTUSER.DAT, with bob matching
        // Bob regardless of case.
        QVERIFY(QFile::link(QStringLiteral("Documents and Settings"), r + QStringLiteral("/Docs")));
        QVERIFY(QFile::link(outside.path(), r + QStringLiteral("/Escape")));
        QVERIFY(QFile::link(QStringLiteral("/"), r + QStringLiteral("/WINDOWS/HostRoot")));
        // The link points inside the root to a name that does not exist, so paths below it are
        // Missing rather than Unknown.
        QVERIFY(QFile::link(r + QStringLiteral("/nowhere"), r + QStringLiteral("/Dangling")));
        PathDoor door(m_dir.path());
        QCOMPARE(door.state(path), state);
        // Unknown must come with no host path, so nothing outside the target is ever handed back.
        if (state == PathState::Unknown)
            QVERIFY(door.hostPath(path).isEmpty());
    }

    // A link that stayed on the target when a path through it was asked, pointed out of it afterwards by
    // someone else: what lies behind it now names nothing of the target, whatever was answered before.
    void linkRepointedOutOfTheTarget_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::newRow("name asked before") << "C:\\Docs\\bob\\a.txt";
        QTest::newRow("name never asked") << "C:\\Docs\\bob\\b.txt";
    }

    void linkRepointedOutOfTheTarget()
    {
        QFETCH(QString, asked);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString r = QDir(dir.path()).absolutePath();
        // Both trees hold a.txt and b.txt, so a door that followed the repointed link would find
        // them and answer Present.
        for (const QString &folder : {r + QStringLiteral("/Real/bob"), outside.path() + QStringLiteral("/bob")}) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile(folder + QStringLiteral("/a.txt")).open(QIODevice::WriteOnly));
            QVERIFY(QFile(folder + QStringLiteral("/b.txt")).open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(QStringLiteral("Real"), r + QStringLiteral("/Docs")));
        PathDoor door(r);
        // This ask caches the walk through Docs while it still points at Real.
        QCOMPARE(door.state(QStringLiteral("C:\\Docs\\bob\\a.txt")), PathState::Present);

        QVERIFY(QFile::remove(r + QStringLiteral("/Docs")));
        QVERIFY(QFile::link(outside.path(), r + QStringLiteral("/Docs")));
        // Both names must now be Unknown: the one cached through the old link and the one never
        // asked.
        QCOMPARE(door.state(asked), PathState::Unknown);
        QVERIFY(door.hostPath(asked).isEmpty());
    }

    void shortNameTest_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shortName");
        // Going by these rows, a short name has at least one character before the tilde, digits
        // after it, at most eight characters before any dot and an extension of at most three
        // characters. PROGRAMFI~1 is eleven characters, which is too long.
        QTest::newRow("PROGRA~1") << "PROGRA~1" << true;
        QTest::newRow("DOCUME~2.TXT") << "DOCUME~2.TXT" << true;
        QTest::newRow("AB~12") << "AB~12" << true;
        QTest::newRow("tilde without digit") << "PROG~A" << false;
        QTest::newRow("base too long") << "PROGRAMFI~1" << false;
        QTest::newRow("extension too long") << "PROGRA~1.HTML" << false;
        QTest::newRow("leading tilde") << "~1" << false;
        QTest::newRow("plain") << "Windows" << false;
    }

    void shortNameTest()
    {
        QFETCH(QString, name);
        QFETCH(bool, shortName);
        QCOMPARE(PathDoor::looksLikeShortName(name), shortName);
    }

private:
    // Expected host paths are built from the absolute form of the root, so they compare equal to
    // the paths the door returns.
    QString root() const { return QDir(m_dir.path()).absolutePath(); }
    // QTemporaryDir removes the folder and everything in it when the test object is destroyed.
    QTemporaryDir m_dir;
};

// QTEST_GUILESS_MAIN runs the test slots with a QCoreApplication instead of a GUI application.
QTEST_GUILESS_MAIN(TestPathDoor)
#include "tst_pathdoor.moc"
