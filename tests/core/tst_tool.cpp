// The Tool helpers on a mounted target: folders, tree removal, path splitting, sizes, executables and
// archive extraction with the real 7-Zip program.
#include "core/global.h"
#include "core/notifier.h"
#include "util/timing.h"
#include "core/tool.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

namespace {

// One warning as the recorder saw it, with whether the handler ran on the application's main
// thread.
struct SeenWarning {
    QString title;
    QString text;
    bool onGuiThread = false;
};

// Records every warning the engine hands to the front end, and on which thread it was handed over.
class WarningRecorder final {
public:
    WarningRecorder()
    {
        // The handler captures this, so the destructor must install an empty handler before the
        // recorder goes away.
        Notifier::install([this](const QString &title, const QString &text) {
            // The mutex guards m_seen because the handler may run on a worker thread while the
            // test thread reads.
            QMutexLocker lock(&m_mutex);
            m_seen.append({title, text, QThread::currentThread() == qApp->thread()});
        });
    }
    ~WarningRecorder() { Notifier::install({}); }
    QVector<SeenWarning> seen() const
    {
        QMutexLocker lock(&m_mutex);
        // Returns a copy taken under the lock, so callers read a snapshot.
        return m_seen;
    }

private:
    mutable QMutex m_mutex;
    QVector<SeenWarning> m_seen;
};

bool writeFile(const QString &hostPath, const QByteArray &bytes)
{
    // Parent folders are made first; the result is true only when every byte was written.
    QDir().mkpath(QFileInfo(hostPath).absolutePath());
    QFile f(hostPath);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Packs files with the real 7-Zip program; format "7z" or "zip".
bool pack(const QString &archive, const QString &format, const QString &sourceFolder)
{
    // An empty program means no archiver was found, and nothing is packed.
    const QString program = platform::current().shell().archiverProgram();
    if (program.isEmpty())
        return false;
    QProcess p;
    p.setWorkingDirectory(sourceFolder);
    // The add command, the archive type taken from format, and "." so the names stored in the
    // archive are relative to sourceFolder.
    p.start(program, {QStringLiteral("a"), QStringLiteral("-t") + format, archive, QStringLiteral(".")});
    // Waits up to 60 seconds; success needs a normal exit with code 0.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TestTool final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void makePath_data();
    void makePath();
    void makeDirFailureOnWorkerIsHandedOverWithoutWaiting();
    void removeDirLeavesReadOnlyFiles();
    void removeDirDoesNotFollowLinks();
    void removeFilesinDir();
    void writeNewFileWhole_data();
    void writeNewFileWhole();
    void leftoverPartIsRemovedOnlyWhenNoted();
    void pathSplitting_data();
    void pathSplitting();
    void fileSizeKB_data();
    void fileSizeKB();
    void isFileExist();
    void executables();
    void uncompress_data();
    void uncompress();
    void uncompressFailures();
    void uncompressStillRunningIsEnded();
    void openFolderAndSelectUnknownPath();

private:
    // The tests name files by target paths such as C:\work\a; host gives where the same file sits
    // under m_root, which is what the checks compare.
    QString host(const QString &relative) const { return m_root.path() + QLatin1Char('/') + relative; }
    QTemporaryDir m_root;
    // Becomes the current folder during the tests, so relative names resolve there; its path also
    // serves as a PATH holding no archiver.
    QTemporaryDir m_program;
    // The current folder before the tests, put back in cleanupTestCase.
    QString m_oldCurrent;
};

void TestTool::writeNewFileWhole_data()
{
    QTest::addColumn<QByteArray>("before");     // what is at the path first; "<none>" for nothing
    QTest::addColumn<bool>("folderMissing");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("reason");
    QTest::newRow("new file") << QByteArray("<none>") << false << true << QString();
    // Same data as the new file row; the test body tells the two apart by tag and writes zero
    // bytes for this one.
    QTest::newRow("empty new file") << QByteArray("<none>") << false << true << QString();
    QTest::newRow("a file is there") << QByteArray("kept") << false << false << QStringLiteral("A file is already in its place");
    // The folder is never made, so creating the file fails and nothing may be left.
    QTest::newRow("no folder") << QByteArray("<none>") << true << false << QStringLiteral("Cannot create the file");
}

// A restored file is in place whole or not at all, never over what is there, with no part file or note
// left behind either way.
void TestTool::writeNewFileWhole()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, folderMissing);
    QFETCH(bool, written);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // folderMissing picks a folder name that is never created.
    const QString folder = dir.filePath(folderMissing ? QStringLiteral("gone") : QStringLiteral("System32"));
    if (!folderMissing)
        QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/a.dll");
    if (before != "<none>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }
    // The note lives in a SysScan folder that does not exist beforehand.
    const QString journal = dir.filePath(QStringLiteral("SysScan/restoring.txt"));
    // 70000 bytes for the ordinary rows; the empty row checks a file of length 0.
    const QByteArray bytes = QByteArray(QTest::currentDataTag()) == "empty new file" ? QByteArray() : QByteArray(70000, 'x');

    QString why;
    QCOMPARE(Tool::writeNewFileWhole(path, bytes, journal, &why), written);
    // A reason is checked by its start only; the empty expected reason matches any text, so
    // successful rows do not constrain why.
    QVERIFY2(why.startsWith(reason), qPrintable(why));
    if (written) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    } else if (before != "<none>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
    // Whatever the outcome, the part file beside the target and the note must both be gone.
    QVERIFY(!QFileInfo::exists(path + QLatin1String(Tool::kPartSuffix)));
    QVERIFY(!QFileInfo::exists(journal));
}

// What a killed restore leaves (a part file and the note naming it) goes at the next start; a note that
// names anything but a part file removes nothing.
void TestTool::leftoverPartIsRemovedOnlyWhenNoted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString part = dir.filePath(QStringLiteral("a.dll") + QLatin1String(Tool::kPartSuffix));
    const QString other = dir.filePath(QStringLiteral("b.dll"));
    const QString journal = dir.filePath(QStringLiteral("restoring.txt"));
    // A part file and an ordinary file, four bytes each.
    for (const QString &path : {part, other}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("stub") == 4);
    }
    // Writes the note naming one path, in the file-name encoding; true when at least one byte was
    // written.
    const auto note = [&journal](const QString &named) {
        QFile file(journal);
        return file.open(QIODevice::WriteOnly) && file.write(QFile::encodeName(named)) > 0;
    };

    // A note naming an ordinary file: that file stays, the note goes.
    QVERIFY(note(other));
    Tool::removeLeftoverPart(journal);
    QVERIFY(QFileInfo::exists(other));
    QVERIFY(!QFileInfo::exists(journal));

    // A note naming the part file: both the part and the note go.
    QVERIFY(note(part));
    Tool::removeLeftoverPart(journal);
    QVERIFY(!QFileInfo::exists(part));
    QVERIFY(!QFileInfo::exists(journal));
    Tool::removeLeftoverPart(journal);   // nothing noted: nothing happens
    QVERIFY(QFileInfo::exists(other));
}

void TestTool::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_program.isValid());
    // Builds a 64-bit Windows 7 target under m_root and activates it, which is what lets the C:
    // paths below resolve to host files.
    TargetBuilder target(m_root.path());
    target.useWindows(TargetBuilder::Windows7ProSP1x64);
    QVERIFY(target.write());
    target.activate();
    m_oldCurrent = QDir::currentPath();
    // Switched so relative names in executables land in the program folder.
    QVERIFY(QDir::setCurrent(m_program.path()));
}

void TestTool::cleanupTestCase()
{
    QDir::setCurrent(m_oldCurrent);
    // Undoes the activate from initTestCase.
    TargetBuilder::deactivate();
}

void TestTool::init()
{
    // Each test starts with an empty work folder, whatever the previous one left.
    QDir(host(QStringLiteral("work"))).removeRecursively();
    QVERIFY(QDir().mkpath(host(QStringLiteral("work"))));
}

void TestTool::cleanup()
{
    // Restores timeouts a test changed (uncompressStillRunningIsEnded shortens the archive one)
    // and sets the edition back to 32-bit after isFileExist switched it to 64-bit.
    Timing::restoreDefaults();
    TestEdition::change([](Edition &edition) { edition.is64Bit = false; });
}

void TestTool::makePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("lastIsFile");
    // created must be folders afterwards, absent must not exist, and boxes are the warning texts
    // expected in order.
    QTest::addColumn<QStringList>("created");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("boxes");

    // With lastIsFile the last level is a file name: its parents are made and it is not.
    QTest::newRow("file name is not created")
        << "C:\\work\\a\\b\\c.txt" << true << QStringList{"work/a", "work/a/b"} << QStringList{"work/a/b/c.txt"}
        << QStringList();
    QTest::newRow("last folder created") << "C:\\work\\a\\b\\c" << false << QStringList{"work/a/b/c"}
                                         << QStringList() << QStringList();
    // A trailing backslash and levels that already exist give no warning.
    QTest::newRow("existing levels are fine") << "C:\\Windows\\System32\\" << false << QStringList{"Windows/System32"}
                                              << QStringList() << QStringList();
    // Only backslashes separate levels: one mkdir of the whole path, which cannot make two levels.
    QTest::newRow("slashes create nothing below the drive")
        << "C:/work/x/y" << false << QStringList() << QStringList{"work/x"}
        << QStringList{"create directory C:/work/x/y failed"};
    // With lastIsFile and forward slashes nothing is made and no warning is expected.
    QTest::newRow("slashes with a file name") << "C:/work/x/y.txt" << true << QStringList() << QStringList{"work/x"}
                                              << QStringList();
}

void TestTool::makePath()
{
    QFETCH(QString, path);
    QFETCH(bool, lastIsFile);
    QFETCH(QStringList, created);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, boxes);

    // Installed before makePath so every warning it raises is counted; an empty boxes list means
    // none may appear.
    WarningRecorder closer;
    Tool::makePath(path, lastIsFile);
    for (const QString &c : created)
        QVERIFY2(QFileInfo(host(c)).isDir(), qPrintable(c));
    for (const QString &a : absent)
        QVERIFY2(!QFileInfo::exists(host(a)), qPrintable(a));
    QCOMPARE(closer.seen().size(), boxes.size());
    for (int i = 0; i < boxes.size(); ++i) {
        QCOMPARE(closer.seen().at(i).text, boxes.at(i));
        // Every warning carries the same title.
        QCOMPARE(closer.seen().at(i).title, QStringLiteral("Dedazada"));
    }
}

// The downloader creates folders on its own thread: the warning reaches the front end from there, and the
// worker goes on (the window's handler shows it on the GUI thread without being waited for).
void TestTool::makeDirFailureOnWorkerIsHandedOverWithoutWaiting()
{
    WarningRecorder closer;
    std::atomic<bool> returned{false};
    // makeDir runs on a thread of its own; returned turns true only after makeDir comes back.
    QThread *worker = QThread::create([&] {
        Tool::makeDir(QStringLiteral("C:\\work\\no\\such\\parent"));
        returned = true;
    });
    worker->start();
    // The main thread is blocked in this wait, so a handler that waited for it would keep the
    // worker from ending within the ten seconds.
    QVERIFY(worker->wait(10000));
    QVERIFY(returned);
    delete worker;
    // The parent levels do not exist, so makeDir fails with exactly one warning.
    QCOMPARE(closer.seen().size(), 1);
    QCOMPARE(closer.seen().at(0).text, QStringLiteral("create directory C:\\work\\no\\such\\parent failed"));
    // The handler ran on the worker, not on the main thread.
    QVERIFY(!closer.seen().at(0).onGuiThread);
}

void TestTool::removeDirLeavesReadOnlyFiles()
{
    QVERIFY(writeFile(host("work/t/a.txt"), "a"));
    QVERIFY(writeFile(host("work/t/.hidden"), "h"));
    QVERIFY(writeFile(host("work/t/sub/ro.txt"), "r"));
    QVERIFY(writeFile(host("work/t/sub/b.txt"), "b"));
    QVERIFY(writeFile(host("work/t/sub2/deep/c.txt"), "c"));
    // Only read permission for the owner; removeDir is expected to leave this file in place.
    QVERIFY(QFile::setPermissions(host("work/t/sub/ro.txt"), QFileDevice::ReadOwner | QFileDevice::ReadUser));

    Tool::removeDir(QStringLiteral("C:\\WORK\\t"));   // the door matches names without regard to case

    QVERIFY(QFile::exists(host("work/t/sub/ro.txt")));
    QVERIFY(!QFile::exists(host("work/t/sub/b.txt")));
    QVERIFY(!QFile::exists(host("work/t/a.txt")));
    QVERIFY(!QFile::exists(host("work/t/.hidden")));
    QVERIFY(!QFile::exists(host("work/t/sub2")));
    // The folder and sub stay because sub still holds the read-only file; sub2 and its deeper
    // folder are gone.
    QCOMPARE(QDir(host("work/t")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"sub"});
    // Tool's own lookup of the target path agrees that sub2 is gone.
    QVERIFY(!Tool::isFileExist(QStringLiteral("C:\\work\\t\\sub2")));

    // A missing folder is left alone.
    Tool::removeDir(QStringLiteral("C:\\work\\missing"));
    QVERIFY(QFile::exists(host("work/t/sub/ro.txt")));
}

// A link inside the tree (an unpacked archive may carry one) is removed as a link; what it points at stays.
void TestTool::removeDirDoesNotFollowLinks()
{
    QVERIFY(writeFile(host("work/outside/keep.txt"), "k"));
    QVERIFY(writeFile(host("work/t/a.txt"), "a"));
    // A symbolic link inside the tree points at a folder outside it.
    QVERIFY(QFile::link(host("work/outside"), host("work/t/link")));

    Tool::removeDir(QStringLiteral("C:\\work\\t"));
    QVERIFY(QFile::exists(host("work/outside/keep.txt")));
    // The tree is gone with its link, while keep.txt outside remains.
    QVERIFY(!QFileInfo(host("work/t")).exists());

    QVERIFY(writeFile(host("work/t2/a.txt"), "a"));
    QVERIFY(QFile::link(host("work/outside"), host("work/t2/link")));
    // removeFilesinDir treats a link the same way.
    Tool::removeFilesinDir(QStringLiteral("C:\\work\\t2"));
    QVERIFY(QFile::exists(host("work/outside/keep.txt")));
    QVERIFY(!QFile::exists(host("work/t2/a.txt")));
}

void TestTool::removeFilesinDir()
{
    QVERIFY(writeFile(host("work/t/a.txt"), "a"));
    QVERIFY(writeFile(host("work/t/.hidden"), "h"));
    QVERIFY(writeFile(host("work/t/sub/ro.txt"), "r"));
    QVERIFY(writeFile(host("work/t/sub/deeper/b.txt"), "b"));
    // Here the read-only file is removed too, unlike with removeDir.
    QVERIFY(QFile::setPermissions(host("work/t/sub/ro.txt"), QFileDevice::ReadOwner));

    // Depth first, read-only files included: nothing is left, the folder itself neither.
    Tool::removeFilesinDir(QStringLiteral("C:\\work\\t"));
    // Both the host view and Tool's own lookup must find the folder gone.
    QVERIFY(!QFileInfo::exists(host("work/t")));
    QVERIFY(!Tool::isFileExist(QStringLiteral("C:\\work\\t")));
}

void TestTool::pathSplitting_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("suffix");

    // Across the rows: the file name is the text after the last separator of either kind, empty
    // when there is none; the base name drops the last dot part of the name; the suffix is what
    // follows the last dot of the whole path, or the whole path when it has no dot.
    QTest::newRow("slashes") << "C:/x/y.dll" << "y.dll" << "y" << "dll";
    QTest::newRow("backslashes") << "C:\\Windows\\msvcr100.dll" << "msvcr100.dll" << "msvcr100" << "dll";
    QTest::newRow("bare name") << "y.dll" << "" << "y" << "dll";
    QTest::newRow("two dots") << "C:\\a.tar.gz" << "a.tar.gz" << "a.tar" << "gz";
    QTest::newRow("no dot") << "C:\\x\\noext" << "noext" << "noext" << "C:\\x\\noext";
    QTest::newRow("dot in a folder only") << "C:\\x.y\\z" << "z" << "z" << "y\\z";
    QTest::newRow("trailing separator") << "C:\\x\\" << "" << "" << "C:\\x\\";
}

void TestTool::pathSplitting()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(QString, baseName);
    QFETCH(QString, suffix);

    QCOMPARE(Tool::getFileName(path), fileName);
    QCOMPARE(Tool::getBaseName(path), baseName);
    QCOMPARE(Tool::getSuffix(path), suffix);
}

void TestTool::fileSizeKB_data()
{
    QTest::addColumn<int>("bytes");   // -1: no file
    QTest::addColumn<int>("kb");

    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("just below 1 KiB") << 1023 << 0;
    QTest::newRow("1 KiB") << 1024 << 1;
    // 5000 / 1024 is 4.88, rounded down to 4.
    QTest::newRow("rounded down") << 5000 << 4;
    // No file is written, and the size reads as 0, as for an empty file.
    QTest::newRow("missing") << -1 << 0;
}

void TestTool::fileSizeKB()
{
    QFETCH(int, bytes);
    QFETCH(int, kb);

    // The missing row writes nothing, and init has emptied the work folder, so no file is there.
    if (bytes >= 0)
        QVERIFY(writeFile(host("work/size.bin"), QByteArray(bytes, 'x')));
    QCOMPARE(Tool::getFileSizeKB(QStringLiteral("C:\\work\\size.bin")), kb);
}

void TestTool::isFileExist()
{
    // Lower-case system32 still finds the file, and a folder counts as existing too.
    QVERIFY(Tool::isFileExist(QStringLiteral("C:\\Windows\\system32\\kernel32.dll")));
    QVERIFY(Tool::isFileExist(QStringLiteral("C:\\Windows")));
    QVERIFY(!Tool::isFileExist(QStringLiteral("C:\\Windows\\system32\\drivers\\x.sys")));
    // A drive that is not the target's cannot be settled, so it is not there.
    QVERIFY(!Tool::isFileExist(QStringLiteral("Q:\\Windows")));
    // On 64-bit the system folder is looked up with redirection off (nothing to turn off here).
    TestEdition::change([](Edition &edition) { edition.is64Bit = true; });
    // With the edition switched to 64-bit the same lookups must give the same answers, upper-case
    // SYSTEM32 included.
    QVERIFY(Tool::isFileExist(QStringLiteral("C:\\Windows\\SYSTEM32\\kernel32.dll")));
    QVERIFY(!Tool::isFileExist(QStringLiteral("C:\\Windows\\system32\\drivers\\x.sys")));
    // removeFile takes a target path and removes the host file behind it.
    QVERIFY(writeFile(host("work/x.sys"), "x"));
    Tool::removeFile(QStringLiteral("C:\\work\\x.sys"));
    QVERIFY(!QFile::exists(host("work/x.sys")));
}

void TestTool::executables()
{
    // A 32-bit image with version 6.1.7601.17514 set.
    PeWriter i386;
    i386.setVersion(6, 1, 7601, 17514);
    QVERIFY(i386.write(host("work/x86.dll")));
    PeWriter amd64;
    amd64.machine = PeWriter::Amd64;
    amd64.setVersion(10, 0, 19041, 1);
    QVERIFY(amd64.write(host("work/x64.dll")));
    // A default PeWriter image must count as PE32 and carry no version, as the checks below
    // require.
    QVERIFY(PeWriter().write(host("work/plain.exe")));
    QVERIFY(writeFile(host("work/text.txt"), "not an executable"));

    QVERIFY(Tool::isPe32(QStringLiteral("C:\\work\\x86.dll")));
    // isPe32 is false for the 64-bit image, for a text file and for a missing file.
    QVERIFY(!Tool::isPe32(QStringLiteral("C:\\work\\x64.dll")));
    QVERIFY(Tool::isPe32(QStringLiteral("C:\\work\\plain.exe")));
    QVERIFY(!Tool::isPe32(QStringLiteral("C:\\work\\text.txt")));
    QVERIFY(!Tool::isPe32(QStringLiteral("C:\\work\\missing.dll")));

    QCOMPARE(Tool::getFileVersion(QStringLiteral("C:\\work\\x86.dll")), QStringLiteral("6.1.7601.17514"));
    // Forward slashes work for getFileVersion as well.
    QCOMPARE(Tool::getFileVersion(QStringLiteral("C:/work/x64.dll")), QStringLiteral("10.0.19041.1"));
    // No version, not an executable, or no file: each gives an empty string.
    QCOMPARE(Tool::getFileVersion(QStringLiteral("C:\\work\\plain.exe")), QString());
    QCOMPARE(Tool::getFileVersion(QStringLiteral("C:\\work\\text.txt")), QString());
    QCOMPARE(Tool::getFileVersion(QStringLiteral("C:\\work\\missing.dll")), QString());

    // A relative name is a file of the program folder (the current folder), as "os.dll" is.
    QVERIFY(amd64.write(QStringLiteral("os.dll")));
    // The relative name resolves against the current folder, m_program, where the image was just
    // written.
    QCOMPARE(Tool::getFileVersion(QStringLiteral("os.dll")), QStringLiteral("10.0.19041.1"));
}

void TestTool::uncompress_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("archiveName");

    // The file server names every archive .rar whatever it holds.
    QTest::newRow("7z named rar") << "7z" << "msvcr100.dll.rar";
    // Both archive types must unpack from a .rar name, so uncompressFile may not go by the
    // extension.
    QTest::newRow("zip named rar") << "zip" << "msvcr100.dll.rar";
    // Names with blanks and quotes reach the program as one argument each.
    QTest::newRow("blanks and quotes") << "7z" << "a \"b\" -y c.rar";
}

void TestTool::uncompress()
{
    QFETCH(QString, format);
    QFETCH(QString, archiveName);

    // Skipped rather than failed where the archiver is absent.
    if (platform::current().shell().archiverProgram().isEmpty())
        QSKIP("no 7-Zip program on this machine (scripts/deps installs it)");
    PeWriter x86;
    x86.setVersion(6, 0, 6002, 18005);
    QVERIFY(writeFile(host("work/src/x86/msvcr100.dll"), x86.image()));
    QVERIFY(writeFile(host("work/src/readme.txt"), "variants"));
    // Packed from the host source folder, so the archive holds x86/msvcr100.dll and readme.txt.
    QVERIFY(pack(host("work/") + archiveName, format, host("work/src")));

    // The output folder has a blank in its name and does not exist beforehand.
    QVERIFY(Tool::uncompressFile(QStringLiteral("C:\\work\\") + archiveName, QStringLiteral("C:\\work\\out dir")));
    // The version read from the unpacked image shows its bytes came through intact.
    QCOMPARE(Tool::getFileVersion(QStringLiteral("C:\\work\\out dir\\x86\\msvcr100.dll")),
             QStringLiteral("6.0.6002.18005"));
    QVERIFY(Tool::isFileExist(QStringLiteral("C:\\work\\out dir\\readme.txt")));
}

void TestTool::uncompressFailures()
{
    if (platform::current().shell().archiverProgram().isEmpty())
        QSKIP("no 7-Zip program on this machine (scripts/deps installs it)");
    // Incompressible content, so damage in the middle of the archive hits packed data, not the headers.
    QByteArray content(64 * 1024, '\0');
    // Fixed seed 7, so every run packs the same bytes.
    QRandomGenerator random(7);
    for (char &c : content)
        c = char(random.bounded(256));
    QVERIFY(writeFile(host("work/src/a.dll"), content));
    QVERIFY(pack(host("work/good.rar"), QStringLiteral("7z"), host("work/src")));
    QFile good(host("work/good.rar"));
    QVERIFY(good.open(QIODevice::ReadOnly));
    const QByteArray packed = good.readAll();

    // Not an archive at all.
    QVERIFY(writeFile(host("work/garbage.rar"), QByteArray(2048, '\x5A')));
    // 2048 bytes of one repeated value, with no archive header.
    QVERIFY(!Tool::uncompressFile(QStringLiteral("C:\\work\\garbage.rar"), QStringLiteral("C:\\work\\out")));
    // A real archive cut short.
    QVERIFY(writeFile(host("work/cut.rar"), packed.left(packed.size() / 2)));
    QVERIFY(!Tool::uncompressFile(QStringLiteral("C:\\work\\cut.rar"), QStringLiteral("C:\\work\\out")));
    // A real archive whose packed data is damaged: it opens, and the extraction fails its check.
    QByteArray damaged = packed;
    // Inverts 16 bytes at the middle of the archive.
    for (int i = 0; i < 16; ++i)
        damaged[damaged.size() / 2 + i] = char(~damaged[damaged.size() / 2 + i]);
    QVERIFY(writeFile(host("work/damaged.rar"), damaged));
    // The damaged one unpacks into its own folder, so anything it writes stays out of out, which
    // is checked below for a.dll.
    QVERIFY(!Tool::uncompressFile(QStringLiteral("C:\\work\\damaged.rar"), QStringLiteral("C:\\work\\bad")));
    // No archive.
    QVERIFY(!Tool::uncompressFile(QStringLiteral("C:\\work\\none.rar"), QStringLiteral("C:\\work\\out")));
    // No 7-Zip program where the caller says it is.
    QVERIFY(!Tool::uncompressFile(QStringLiteral("C:\\work\\good.rar"), QStringLiteral("C:\\work\\out"),
                                  QStringLiteral("C:\\work\\7z.exe")));
    // No 7-Zip program on the machine at all.
    const QByteArray searchPath = qgetenv("PATH");
    // PATH is narrowed to the program folder, which holds no archiver, so the search on the
    // machine finds none.
    qputenv("PATH", QFile::encodeName(m_program.path()));
    const bool withoutArchiver =
        Tool::uncompressFile(QStringLiteral("C:\\work\\good.rar"), QStringLiteral("C:\\work\\out"));
    // PATH is put back before the check, because a failing QVERIFY returns at once and would leave
    // it changed for later tests.
    qputenv("PATH", searchPath);
    QVERIFY(!withoutArchiver);
    // None of the failed runs wrote the file into out.
    QVERIFY(!QFileInfo::exists(host("work/out/a.dll")));
    // And the good one, for contrast.
    QVERIFY(Tool::uncompressFile(QStringLiteral("C:\\work\\good.rar"), QStringLiteral("C:\\work\\out")));
    QFile extracted(host("work/out/a.dll"));
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    // The good archive gives back the 64 KiB exactly.
    QCOMPARE(extracted.readAll(), content);
}

// An extraction that does not end in time is ended and reported as failed, not taken for done.
void TestTool::uncompressStillRunningIsEnded()
{
    // The program is a shell script that writes its process id beside itself and then sleeps for
    // 60 seconds.
    const QString program = m_program.path() + QStringLiteral("/slow-7z");
    const QString pidFile = m_program.path() + QStringLiteral("/slow-7z.pid");
    // exec keeps the shell's process id, so the id written is that of the sleeping process.
    QVERIFY(writeFile(program, "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/slow-7z.pid\"\nexec sleep 60\n"));
    QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(writeFile(host("work/a.rar"), "x"));
    // The timeout is cut to one second; cleanup restores it.
    Timing::setForTests(Timing::ArchiveTimeout, 1000);
    // The script is passed as the program; the archive's content is never read by it.
    QVERIFY(!Tool::uncompressFile(QStringLiteral("C:\\work\\a.rar"), QStringLiteral("C:\\work\\out"), program));
    // The program was ended, not left running behind the caller's back.
    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const QByteArray number = pid.readAll().trimmed();
    QVERIFY(!number.isEmpty());
    // No /proc entry for the id means the process no longer exists.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(number)));
}

void TestTool::openFolderAndSelectUnknownPath()
{
    // A drive that is not the target's and a missing file both give false.
    QVERIFY(!Tool::openFolderAndSelect(QStringLiteral("Q:\\elsewhere\\a.dll")));
    QVERIFY(!Tool::openFolderAndSelect(QStringLiteral("C:\\work\\missing.dll")));
}

QTEST_GUILESS_MAIN(TestTool)
#include "tst_tool.moc"
