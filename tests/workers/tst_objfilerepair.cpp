// The file repair worker against the test file server: archive URLs, variants sorted and copied into
// their folders, the start-up rebuild, and fetches that must fail without leaving anything behind.

#include "support/filerepairfixture.h"

#include "core/global.h"
#include "filerepair/fetchedfile.h"
#include "workers/objfilerepair.h"
#include "platform/archiverprocess.h"
#include "workers/workerthread.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <csignal>
#include <sys/resource.h>

#include <optional>

// Receives the worker's outcomes in the test's thread, as the page does.
class Outcomes final : public QObject {
public:
    // Outcomes in arrival order. fetch() notes the size before it invokes and waits for growth, so
    // outcomes are matched by count, not by content.
    QVector<FetchedFile> received;
    // Called in init before the worker is started in its thread, so no fetchFinished can be
    // emitted before the connection exists.
    void attach(ObjFileRepair *worker)
    {
        // The queued connection runs the lambda in this object's thread, the test thread, so
        // received is only touched there. It fills only while the test spins the event loop, as
        // QTest::qWaitFor does.
        connect(worker, &ObjFileRepair::fetchFinished, this,
                [this](const FetchedFile &file) { received.append(file); }, Qt::QueuedConnection);
    }
};

// "x86/v_6.1.7601.17514" for each variant of a list, in its order, and whether each copy lies where its
// path says.
QStringList describe(const QVector<FileVariant> &list, const QString &entryFolder)
{
    // Cuts the entry folder and one separator off the front of each path. Example:
    // "<entry>/x86/v_6.1.7601.17514/kernel32.dll" becomes "x86/v_6.1.7601.17514/kernel32.dll".
    // Every path is taken to start with entryFolder.
    QStringList out;
    for (const FileVariant &variant : list) {
        QString path = variant.path;
        path.remove(0, entryFolder.size() + 1);
        out.append(path);
    }
    return out;
}

// Every file below a host folder, relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden and system entries are listed too, so a leftover of those kinds still makes a list
    // non-empty. Only files are returned, so an empty folder left behind does not show up here.
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    // Sorted so comparisons do not depend on the order in which the file system returns entries.
    files.sort();
    return files;
}

// Each test function and data row runs between init() and cleanup(). The archive, server and
// folder helpers come from the privately inherited fixture.
class TestObjFileRepair final : public QObject, private FileRepairFixture {
    Q_OBJECT

private slots:
    // Runs once for the whole test case; if it fails, no test function runs.
    void initTestCase() { QVERIFY(prepareProgramFolder()); }
    void init();
    void cleanup();

    void archiveUrl_data();
    void archiveUrl();
    void validName_data();
    void validName();
    void fetchSortsVariants_data();
    void fetchSortsVariants();
    void refetchReplacesEntryAndRestartRebuilds();
    void failedFetchLeavesNothing_data();
    void failedFetchLeavesNothing();
    void hostileEntriesStayInside_data();
    void hostileEntriesStayInside();
    void listedArchiveIsVerified_data();
    void listedArchiveIsVerified();
    void uncheckedArchiveIsMarked();
    void failedCopyIsNoVariant();
    void archiverProgramHoldsTheLimits_data();
    void archiverProgramHoldsTheLimits();
    void rarSample();

private:
    // Fetches a name with a worker in its own thread; the single outcome, none when it did not come.
    std::optional<FetchedFile> fetch(const QString &name);

    // Owns the thread the worker runs in for each test. Reset in cleanup after the thread is
    // stopped.
    std::unique_ptr<WorkerThread> m_thread;
    // Raw pointer created in init and deleted explicitly in cleanup once its thread has stopped.
    ObjFileRepair *m_worker = nullptr;
    // Lives in the test thread, so queued outcomes land where the test reads them.
    std::unique_ptr<Outcomes> m_outcomes;
};

void TestObjFileRepair::init()
{
    // The server is set up before the worker exists, so every fetch in a test talks to the server
    // of that test.
    QVERIFY(setUpServer());
    m_worker = new ObjFileRepair;
    m_outcomes = std::make_unique<Outcomes>();
    m_outcomes->attach(m_worker);
    m_thread = std::make_unique<WorkerThread>(QStringLiteral("FileRepair"));
    // From here on the worker's slots run in its own thread, so tests reach it only through queued
    // invocations, as in fetch().
    m_thread->start(m_worker);
}

void TestObjFileRepair::cleanup()
{
    // The thread stops before the worker is deleted, so no slot of the worker is running while it
    // is destroyed.
    m_thread->stop();
    delete m_worker;
    m_worker = nullptr;
    m_thread.reset();
    m_outcomes.reset();
    // Clears the per-test overrides of the key, the unpacking limits and the unverified flag.
    // Without this, a setting made by one row would carry into the next.
    Manifest::setTrustedKeyForTests(QByteArray());
    platform::setUnpackLimitsForTests({});
    qunsetenv(Manifest::kUnverifiedVariable);
    // Taken down last, after the worker that used it is gone.
    tearDownServer();
}

std::optional<FetchedFile> TestObjFileRepair::fetch(const QString &name)
{
    // Taken before the call, so an outcome left over from an earlier fetch is not mistaken for
    // this one.
    const int before = m_outcomes->received.size();
    // The slot is named by string and resolved at run time. If it were renamed, this test would
    // only see the 60-second wait run out.
    QMetaObject::invokeMethod(m_worker, "fetch", Qt::QueuedConnection, Q_ARG(QString, name));
    // Spins the event loop for up to 60 seconds, which is what delivers the queued fetchFinished
    // into m_outcomes.
    if (!QTest::qWaitFor([&] { return m_outcomes->received.size() > before; }, 60000))
        return std::nullopt;
    // The newest outcome; if more than one arrived, the earlier ones are passed over.
    return m_outcomes->received.last();
}

void TestObjFileRepair::archiveUrl_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("below");

    // The extension gives the first folder and the first letter the second, so "kernel32.dll" maps
    // to dll/k/kernel32.rar. The exe, sys and ocx rows show that only dll gets the letter folder.
    QTest::newRow("dll") << "kernel32.dll" << "/dll/k/kernel32.rar";
    // The extension folder is lowercased, but the letter folder and the base name keep their case.
    QTest::newRow("dll in capitals") << "KERNEL32.DLL" << "/dll/K/KERNEL32.rar";
    QTest::newRow("exe") << "foo.exe" << "/exe/foo.rar";
    QTest::newRow("sys") << "foo.sys" << "/sys/foo.rar";
    // With no dot, the lowercased whole name is the folder.
    QTest::newRow("no dot") << "Readme" << "/readme/Readme.rar";
    // The extension is what follows the last dot, so the base name keeps "a.b".
    QTest::newRow("two dots") << "a.b.ocx" << "/ocx/a.b.rar";
    // Characters that mean something in a URL are percent-encoded in the name and in the letter
    // folder alike.
    QTest::newRow("hash is a name") << "a#b.dll" << "/dll/a/a%23b.rar";
    QTest::newRow("percent is a name") << "100%.ocx" << "/ocx/100%25.rar";
    QTest::newRow("question mark in extension") << "x.d&ll" << "/d%26ll/x.rar";
    // Non-ASCII characters are encoded as their UTF-8 bytes, in the letter folder as in the name.
    QTest::newRow("non-ASCII") << "\u00e9t\u00e9.dll" << "/dll/%C3%A9/%C3%A9t%C3%A9.rar";
}

void TestObjFileRepair::archiveUrl()
{
    QFETCH(QString, name);
    QFETCH(QString, below);
    // Built from the configured server URL, so the rows hold whatever server the fixture points
    // at.
    QCOMPARE(ObjFileRepair::archiveUrl(name), Global::strServerUrl.value() + below);
}

void TestObjFileRepair::validName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "kernel32.dll" << true;
    QTest::newRow("hash and percent") << "a#b%.dll" << true;
    // Device names are matched against the whole part before the first dot, so a name that only
    // begins with one is accepted.
    QTest::newRow("device name inside a longer name") << "console.dll" << true;
    QTest::newRow("COM0 is no device") << "com0.dll" << true;
    // 251 characters plus ".dll" make 255, the longest accepted. The 256-character row below, 252
    // + 4, is rejected.
    QTest::newRow("255 characters") << QString(251, QLatin1Char('a')) + ".dll" << true;
    QTest::newRow("leading dot") << ".hidden" << true;

    QTest::newRow("climbs with backslashes") << "..\\..\\Users" << false;
    QTest::newRow("climbs with slashes") << "../x.dll" << false;
    QTest::newRow("slash") << "a/b.dll" << false;
    QTest::newRow("drive") << "C:x.dll" << false;
    QTest::newRow("star") << "*.dll" << false;
    QTest::newRow("question mark") << "a?.dll" << false;
    QTest::newRow("quote") << "a\"b.dll" << false;
    QTest::newRow("less than") << "a<b.dll" << false;
    QTest::newRow("greater than") << "a>b.dll" << false;
    QTest::newRow("pipe") << "a|b.dll" << false;
    QTest::newRow("control character") << "a\tb.dll" << false;
    // Rows from here on must be rejected. They cover path separators, a drive prefix, wildcard and
    // other reserved characters, control characters, dot names, a trailing dot, and device names
    // in any case, with or without extensions.
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("trailing dot") << "x.dll." << false;
    QTest::newRow("CON") << "CON" << false;
    QTest::newRow("con with extension") << "con.dll" << false;
    // Only the part before the first dot counts, so "NUL" with two extensions is still a device
    // name.
    QTest::newRow("NUL with two extensions") << "NUL.tar.gz" << false;
    QTest::newRow("PRN") << "prn.txt" << false;
    QTest::newRow("AUX") << "Aux" << false;
    QTest::newRow("COM1") << "COM1.sys" << false;
    QTest::newRow("LPT9") << "lpt9" << false;
    QTest::newRow("256 characters") << QString(252, QLatin1Char('a')) + ".dll" << false;
}

void TestObjFileRepair::validName()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(ObjFileRepair::isValidFileName(name), valid);
}

void TestObjFileRepair::fetchSortsVariants_data()
{
    QTest::addColumn<QString>("format");
    // Each variant gives the path in the archive, a flag, a version and a size. The rows show that
    // true lands in the x86 list, false in the x64 list, and an empty version is stored in an
    // s_<size> folder.
    QTest::addColumn<Variants>("variants");
    QTest::addColumn<QStringList>("x86");
    QTest::addColumn<QStringList>("x64");

    // The archive holds KERNEL32.DLL in capitals, yet the expected copy sits under the requested
    // lowercase name.
    const Variants twoWidths{{"x64/KERNEL32.DLL", false, "6.1.7601.17514", 3},
                             {"x86/kernel32.dll", true, "6.1.7601.17514", 2}};
    const QStringList x86One{"x86/v_6.1.7601.17514/kernel32.dll"};
    const QStringList x64One{"x64/v_6.1.7601.17514/kernel32.dll"};
    // A 7z and a zip archive served under a .rar name: the format is read from the content, not
    // from the extension.
    QTest::newRow("two widths, 7z named rar") << "7z" << twoWidths << x86One << x64One;
    QTest::newRow("two widths, zip named rar") << "zip" << twoWidths << x86One << x64One;

    // The archive's own order is neither the list's nor what decides it.
    const Variants versions{{"old/kernel32.dll", true, "5.1.2600.5512", 2},
                            {"new/kernel32.dll", true, "6.1.7601.17514", 2},
                            {"mid/kernel32.dll", true, "6.1.7600.16385", 2}};
    // Versions are compared field by field. The third field, 7601 against 7600, puts
    // 6.1.7601.17514 ahead of 6.1.7600.16385, and both rank above 5.1.
    const QStringList newestFirst{"x86/v_6.1.7601.17514/kernel32.dll", "x86/v_6.1.7600.16385/kernel32.dll",
                                  "x86/v_5.1.2600.5512/kernel32.dll"};
    QTest::newRow("versions newest first") << "zip" << versions << newestFirst << QStringList();

    // With no version and the flag false, the copy goes to x64/s_836, named after the fourth
    // field.
    QTest::newRow("no version: stored by size")
        << "7z" << Variants{{"kernel32.dll", false, "", 836}} << QStringList()
        << QStringList{"x64/s_836/kernel32.dll"};
    // Versioned variants come first. Size-only variants follow, larger before smaller: s_5, then
    // s_3.
    const QStringList versionsThenSizes{"x86/v_1.0.0.1/kernel32.dll", "x86/s_5/kernel32.dll",
                                        "x86/s_3/kernel32.dll"};
    QTest::newRow("no version after versions, larger first")
        << "libzip" << Variants{{"a.dll", true, "", 3}, {"b.dll", true, "1.0.0.1", 2}, {"c.dll", true, "", 5}}
        << versionsThenSizes << QStringList();
    // The archive order is reversed and the expected list stays the same, so the order comes from
    // the variants, not the archive.
    QTest::newRow("the same in the opposite archive order")
        << "libzip" << Variants{{"c.dll", true, "", 5}, {"b.dll", true, "1.0.0.1", 2}, {"a.dll", true, "", 3}}
        << versionsThenSizes << QStringList();

    // The same variant twice has one place, and one row.
    QTest::newRow("the same variant twice: listed once")
        << "libzip"
        << Variants{{"a/kernel32.dll", true, "6.1.7601.17514", 2}, {"b/kernel32.dll", true, "6.1.7601.17514", 2}}
        << x86One << QStringList();

    // The archive's own tool and files under 1 KiB are no variants.
    QTest::newRow("tool and small files left out")
        << "7z"
        << Variants{{"DLL\u5de5\u5177.exe", true, "1.0.0.0", 4}, {"tiny.dll", true, "2.0.0.0", 0},
                    {"x86/kernel32.dll", true, "6.1.7601.17514", 2}}
        << x86One << QStringList();
}

void TestObjFileRepair::fetchSortsVariants()
{
    QFETCH(QString, format);
    QFETCH(Variants, variants);
    QFETCH(QStringList, x86);
    QFETCH(QStringList, x64);
    // Only the libzip rows are built without the 7-Zip program; the 7z and zip rows need it.
    if (sevenZip().isEmpty() && format != QLatin1String("libzip"))
        QSKIP("7-Zip is not installed");
    // Served at the path archiveUrl gives for kernel32.dll.
    QVERIFY(serveArchive(QStringLiteral("dll/k/kernel32.rar"), variants, format));

    const auto outcome = fetch(QStringLiteral("kernel32.dll"));
    QVERIFY(outcome);
    // On failure, the worker's own error text is printed.
    QVERIFY2(outcome->ok(), qPrintable(outcome->error));
    // Each fetch gets an entry folder named after the requested file below FileRepair.
    const QString entry = programPath(QStringLiteral("FileRepair/kernel32.dll"));
    QCOMPARE(outcome->folder, entry);
    QCOMPARE(describe(outcome->x86, entry), x86);
    QCOMPARE(describe(outcome->x64, entry), x64);
    // Each variant's copy is where its path says, under the requested name, and nothing else is there.
    QStringList copies = x86 + x64;
    copies.sort();
    // The sorted union of both lists is everything on disk, so duplicates, the tool and the small
    // files left no copies behind.
    QCOMPARE(filesBelow(entry), copies);
    // After a success, neither the download folder nor the "tmp"-suffixed unpack folder is left.
    QVERIFY(!QFileInfo::exists(programPath(QStringLiteral("FileDownload"))));
    QVERIFY(!QFileInfo::exists(programPath(QStringLiteral("FileRepair/kernel32.dlltmp"))));
    // A fetch does not write the LastRepairFile setting.
    QCOMPARE(Global::readIniData(QStringLiteral("LastRepairFile")), QString());

    // The copies alone give the same lists back.
    FetchedFile rebuilt;
    rebuilt.name = QStringLiteral("kernel32.dll");
    rebuilt.folder = entry;
    // loadVariants reports true only when copies exist. Every row here has at least one copy.
    QCOMPARE(rebuilt.loadVariants(), !copies.isEmpty());
    QCOMPARE(describe(rebuilt.x86, entry), x86);
    QCOMPARE(describe(rebuilt.x64, entry), x64);
}

void TestObjFileRepair::refetchReplacesEntryAndRestartRebuilds()
{
    if (sevenZip().isEmpty())
        QSKIP("7-Zip is not installed");
    // Two x86 versions, plus an x64 size-only copy and an x64 versioned copy. The versioned copy
    // must list first, as checked at the end.
    const Variants variants{{"a/kernel32.dll", true, "5.1.2600.5512", 2},
                            {"b/kernel32.dll", true, "6.1.7601.17514", 2},
                            {"c/kernel32.dll", false, "", 4},
                            {"d/kernel32.dll", false, "6.1.7601.17514", 3}};
    QVERIFY(serveArchive(QStringLiteral("dll/k/kernel32.rar"), variants, QStringLiteral("7z")));
    QVERIFY(serveArchive(QStringLiteral("ocx/comctl32.rar"), {{"comctl32.ocx", true, "6.0.0.1", 2}},
                         QStringLiteral("zip")));
    // What an earlier fetch left: a variant the server no longer has.
    const QString stale = programPath(QStringLiteral("FileRepair/kernel32.dll/x86/v_1.0.0.0/kernel32.dll"));
    // Placed before the fetch, so the fetch must replace the whole entry folder rather than add to
    // it.
    QVERIFY(ServedFiles::write(stale, Variant{"", true, "1.0.0.0", 2}.bytes()));

    const auto fetched = fetch(QStringLiteral("kernel32.dll"));
    QVERIFY(fetched && fetched->ok());
    // The stale version folder is gone: the fetch replaced the entry folder.
    QVERIFY(!QFileInfo::exists(stale));
    // A second entry, so the rebuild below has two entries to list and order.
    const auto other = fetch(QStringLiteral("comctl32.ocx"));
    QVERIFY(other && other->ok());

    // A new worker (the next start) lists the same entries, variants and order from the disk alone.
    ObjFileRepair restarted;
    Outcomes rebuilt;
    connect(&restarted, &ObjFileRepair::fetchFinished, &rebuilt,
            [&rebuilt](const FetchedFile &file) { rebuilt.received.append(file); });
    restarted.loadFetchedFiles();
    QCOMPARE(rebuilt.received.size(), 2);
    // comctl32.ocx was fetched second yet comes first, so the rebuild does not follow fetch order.
    QCOMPARE(rebuilt.received.at(0).name, QStringLiteral("comctl32.ocx"));
    const FetchedFile &again = rebuilt.received.at(1);
    QCOMPARE(again.name, QStringLiteral("kernel32.dll"));
    QVERIFY(again.ok());
    const QString entry = programPath(QStringLiteral("FileRepair/kernel32.dll"));
    // The rebuilt lists must match the lists of the fetch itself, order included.
    QCOMPARE(describe(again.x86, entry), describe(fetched->x86, entry));
    QCOMPARE(describe(again.x64, entry), describe(fetched->x64, entry));
    QCOMPARE(describe(again.x64, entry),
             QStringList({"x64/v_6.1.7601.17514/kernel32.dll", "x64/s_4/kernel32.dll"}));
}

void TestObjFileRepair::failedFetchLeavesNothing_data()
{
    QTest::addColumn<QString>("name");
    // Only the strings tested below have meaning; any other non-empty value is served as the
    // archive's bytes.
    QTest::addColumn<QByteArray>("archive");   // served at the name's archive path; "" serves nothing
    QTest::addColumn<QString>("setup");        // how the server's list and the unpacking limits stand
    QTest::addColumn<QString>("reason");

    // The limit rows append their reason to this prefix. The other unpacking rows are matched by
    // prefix, because the archive library adds its own words.
    const QString unpack = QStringLiteral("The archive of kernel32.dll could not be unpacked: ");
    // Served, then deleted before the fetch, so the fetch meets a 404 from the server.
    QTest::newRow("server without the file") << "kernel32.dll" << QByteArray("listed, then removed") << ""
                                             << "server replied: Not Found";
    // 4096 bytes of 'x', which no archive reader accepts.
    QTest::newRow("not an archive") << "kernel32.dll" << QByteArray(4096, 'x') << ""
                                    << "The archive of kernel32.dll could not be unpacked";
    QTest::newRow("damaged archive") << "kernel32.dll" << QByteArray("damaged") << ""
                                     << "The archive of kernel32.dll could not be unpacked";
    // No archive at all: the name is rejected before any download.
    QTest::newRow("invalid name") << "..\\..\\Users" << QByteArray() << ""
                                  << "..\\..\\Users is not a valid file name";
    // Verification: the signed list must be there and name the archive.
    QTest::newRow("no list of files") << "kernel32.dll" << QByteArray("variant") << "no list"
                                      << "The file server's list of files is missing or not signed: Cannot download "
                                         "fixwarden-manifest.txt: server replied: Not Found";
    QTest::newRow("archive not in the list") << "kernel32.dll" << QByteArray("variant") << "unlisted"
                                             << "The archive of kernel32.dll is not in the file server's list of files";
    // What an archive may unpack.
    QTest::newRow("one file larger than a file may be")
        << "kernel32.dll" << QByteArray("variant") << "file limit 64 KiB"
        << unpack + "x86/kernel32.dll unpacks to more than 64 KiB, the most one file of an archive may have";
    QTest::newRow("all files larger than an archive may be")
        << "kernel32.dll" << QByteArray("two variants") << "total limit 96 KiB"
        << unpack + "the archive unpacks to more than 96 KiB, the most an archive may unpack to";
    QTest::newRow("more than the free space")
        << "kernel32.dll" << QByteArray("variant") << "free space 50 KiB"
        << unpack + "the archive unpacks to more than the free space allows";
}

void TestObjFileRepair::failedFetchLeavesNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, archive);
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    const QString below = QStringLiteral("dll/k/kernel32.rar");
    QByteArray bytes = archive;
    if (archive == "damaged") {
        // A real archive cut short: its headers promise more than is there.
        QVERIFY(serveArchive(below, {{"x86/kernel32.dll", true, "6.1.7601.17514", 64}}, QStringLiteral("libzip")));
        bytes = ServedFiles::read(served(below));
        // Half a valid archive, so its headers point past the end of the data.
        bytes.truncate(bytes.size() / 2);
    } else if (archive == "variant" || archive == "two variants") {
        // Zeros pad the images: a small archive that unpacks to much more.
        Variants variants{{"x86/kernel32.dll", true, "6.1.7601.17514", 80}};
        if (archive == "two variants")
            variants.append({"x64/kernel32.dll", false, "6.1.7601.17514", 80});
        QVERIFY(serveArchive(below, variants, QStringLiteral("libzip")));
        bytes = ServedFiles::read(served(below));
    } else if (archive == "listed, then removed") {
        QVERIFY(serveArchive(below, {{"x86/kernel32.dll", true, "6.1.7601.17514", 2}}, QStringLiteral("libzip")));
        QVERIFY(QFile::remove(served(below)));
        bytes.clear();
    }
    if (setup == "unlisted") {
        // The archive leaves the server before publish(), so the signed list lacks it. It is
        // written back below, after signing.
        QVERIFY(QFile::remove(served(below)));
        QVERIFY(publish());
    }
    if (!bytes.isEmpty())
        QVERIFY(ServedFiles::write(served(below), bytes));
    if (setup == "no list") {
        // The list and its signature are removed; the return values are not checked.
        QFile::remove(served(Manifest::kFileName));
        QFile::remove(served(Manifest::kSignatureName));
    } else if (!bytes.isEmpty() || setup == "unlisted") {
        // For the unlisted row, the condition stops before publish(), so the archive stays out of
        // the signed list.
        QVERIFY(setup == "unlisted" || publish());
    }
    // Default limits with one field changed per row. For free space, keepFree is added so that
    // exactly 50 KiB stay usable beyond what must be kept free.
    platform::UnpackLimits limits;
    if (setup == "file limit 64 KiB")
        limits.perFile = 64 * 1024;
    else if (setup == "total limit 96 KiB")
        limits.total = 96 * 1024;
    else if (setup == "free space 50 KiB")
        limits.freeSpace = limits.keepFree + 50 * 1024;
    platform::setUnpackLimitsForTests(limits);
    // A folder beside the program folder that the invalid name would reach.
    const QString neighbour = programPath(QStringLiteral("Users"));
    QVERIFY(QDir().mkpath(neighbour));

    const auto outcome = fetch(name);
    QVERIFY(outcome);
    QVERIFY(!outcome->ok());
    // An unpacking failure goes on with the archive library's own words.
    if (reason.endsWith(QLatin1String("could not be unpacked")))
        QVERIFY2(outcome->error.startsWith(reason + QLatin1String(": ")), qPrintable(outcome->error));
    else
        QCOMPARE(outcome->error, reason);
    QCOMPARE(outcome->name, name);
    QVERIFY(outcome->x86.isEmpty() && outcome->x64.isEmpty());
    // Nothing at all is left below FileRepair, not even an empty entry: filesBelow lists files
    // only, and the next line checks the entry folder itself.
    QCOMPARE(filesBelow(programPath(QStringLiteral("FileRepair"))), QStringList());
    QVERIFY(!QFileInfo::exists(programPath(QStringLiteral("FileRepair/kernel32.dll"))));
    QVERIFY(!QFileInfo::exists(programPath(QStringLiteral("FileDownload/kernel32.rar"))));
    QVERIFY(QFileInfo::exists(neighbour));
    // Removed so the next row starts without it.
    QDir(neighbour).removeRecursively();
}

void TestObjFileRepair::hostileEntriesStayInside_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("zip") << int(ArchiveWriter::Zip);
    QTest::newRow("tar, with a hard link") << int(ArchiveWriter::Tar);
}

void TestObjFileRepair::hostileEntriesStayInside()
{
    QFETCH(int, format);
    // A temporary folder outside the program folder, standing for the places the entries below
    // point to.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QByteArray variant = Variant{"", true, "6.1.7601.17514", 2}.bytes();
    const QByteArray other = Variant{"", true, "9.9.9.9", 2}.bytes();
    ArchiveWriter archive{ArchiveWriter::Format(format)};
    archive.addFile(QStringLiteral("x86/kernel32.dll"), variant);
    // Climbs with slashes, with backslashes, and by absolute path, then uses symbolic links to a
    // folder and to a file outside.
    archive.addFile(QStringLiteral("../escaped.dll"), other);
    archive.addFile(QStringLiteral("..\\..\\escaped2.dll"), other);
    archive.addFile(outside.path() + QStringLiteral("/absolute.dll"), other);
    archive.addSymlink(QStringLiteral("link"), outside.path());
    archive.addFile(QStringLiteral("link/through.dll"), other);
    archive.addSymlink(QStringLiteral("linked.dll"), outside.path() + QStringLiteral("/target.dll"));
    if (format == ArchiveWriter::Tar)
        archive.addHardlink(QStringLiteral("hard.dll"), outside.path() + QStringLiteral("/target.dll"));
    // The served folder must exist before the archive file is written into it.
    QVERIFY(QDir().mkpath(QFileInfo(served(QStringLiteral("dll/k/kernel32.rar"))).absolutePath()));
    QVERIFY(archive.write(served(QStringLiteral("dll/k/kernel32.rar"))));
    // Signed after writing, so the list matches this archive.
    QVERIFY(publish());
    // The target is written after the archive, so any overwrite during the fetch would show as
    // changed contents.
    QVERIFY(ServedFiles::write(outside.path() + QStringLiteral("/target.dll"), other));

    const auto outcome = fetch(QStringLiteral("kernel32.dll"));
    QVERIFY(outcome);
    QVERIFY2(outcome->ok(), qPrintable(outcome->error));
    // Only the target file is outside, untouched; nothing escaped beside the folders either.
    QCOMPARE(filesBelow(outside.path()), QStringList{"target.dll"});
    QCOMPARE(ServedFiles::read(outside.path() + QStringLiteral("/target.dll")), other);
    QCOMPARE(filesBelow(programPath(QStringLiteral("FileRepair"))).filter(QStringLiteral("escaped")), QStringList());
    QVERIFY(!QFileInfo::exists(programPath(QStringLiteral("escaped.dll"))));
    QVERIFY(!QFileInfo::exists(programPath(QStringLiteral("escaped2.dll"))));
    // The regular file below the skipped link was written inside, as a file of its own.
    const QString entry = programPath(QStringLiteral("FileRepair/kernel32.dll"));
    QCOMPARE(describe(outcome->x86, entry),
             QStringList({"x86/v_9.9.9.9/kernel32.dll", "x86/v_6.1.7601.17514/kernel32.dll"}));
    QCOMPARE(filesBelow(entry), QStringList({"x86/v_6.1.7601.17514/kernel32.dll", "x86/v_9.9.9.9/kernel32.dll"}));
}

void TestObjFileRepair::listedArchiveIsVerified_data()
{
    // When true, the archive is altered after publish().
    QTest::addColumn<bool>("tampered");   // the archive changed after the list was signed
    QTest::addColumn<QString>("reason");

    QTest::newRow("as listed") << false << QString();
    QTest::newRow("changed after signing") << true
                                           << "The file's SHA-256 does not match the file server's list of files";
}

void TestObjFileRepair::listedArchiveIsVerified()
{
    QFETCH(bool, tampered);
    QFETCH(QString, reason);
    const QString below = QStringLiteral("dll/k/kernel32.rar");
    // A libzip archive, so this test needs no 7-Zip.
    QVERIFY(serveArchive(below, {{"x86/kernel32.dll", true, "6.1.7601.17514", 2}}, QStringLiteral("libzip")));
    QVERIFY2(publish(), "the repository builder could not sign the server's files");
    if (tampered) {
        // The same length, one byte different.
        QByteArray bytes = ServedFiles::read(served(below));
        // XOR with a non-zero constant always changes the byte.
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x55);
        QVERIFY(ServedFiles::write(served(below), bytes));
    }

    const auto outcome = fetch(QStringLiteral("kernel32.dll"));
    QVERIFY(outcome);
    QCOMPARE(outcome->error, reason);
    QCOMPARE(outcome->ok(), reason.isEmpty());
    // The version folder exists only when the hash matched, so a mismatch stops the fetch before
    // any copy is made.
    QCOMPARE(QFileInfo::exists(programPath(QStringLiteral("FileRepair/kernel32.dll/x86/v_6.1.7601.17514"))),
             !tampered);
    // With a list present, neither row is marked unverified.
    QVERIFY(!outcome->unverified);
}

void TestObjFileRepair::uncheckedArchiveIsMarked()
{
    // No list at all, the check turned off the one way there is: unpacked, and marked as not verified.
    const QString below = QStringLiteral("dll/k/kernel32.rar");
    // The archive is served, then the list and its signature are removed, so no verification is
    // possible.
    QVERIFY(serveArchive(below, {{"x86/kernel32.dll", true, "6.1.7601.17514", 2}}, QStringLiteral("libzip")));
    QVERIFY(QFile::remove(served(Manifest::kFileName)) && QFile::remove(served(Manifest::kSignatureName)));
    // cleanup() unsets this again, so it never reaches another test.
    qputenv(Manifest::kUnverifiedVariable, "1");
    // QtTest fails the test if the expected warning is never emitted, so this also requires the
    // warning to be logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unpacked without verification"));

    const auto outcome = fetch(QStringLiteral("kernel32.dll"));
    QVERIFY(outcome);
    QVERIFY2(outcome->ok(), qPrintable(outcome->error));
    QVERIFY(outcome->unverified);
    QCOMPARE(describe(outcome->x86, programPath(QStringLiteral("FileRepair/kernel32.dll"))),
             QStringList{"x86/v_6.1.7601.17514/kernel32.dll"});
}

void TestObjFileRepair::failedCopyIsNoVariant()
{
    // A copy that the disk cannot take whole (a file size limit fails the write as a full disk does).
    const QString unpack = programPath(QStringLiteral("FileRepair/kernel32.dlltmp"));
    QVERIFY(ServedFiles::write(unpack + QStringLiteral("/x86/kernel32.dll"),
                               Variant{"", true, "6.1.7601.17514", 16}.bytes()));
    FetchedFile file;
    file.name = QStringLiteral("kernel32.dll");
    file.folder = programPath(QStringLiteral("FileRepair/kernel32.dll"));

    // Saved so the exact earlier limit can be restored.
    struct rlimit previous {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &previous) == 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it
    // turns the oversized write into a plain write failure.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    // Only the soft limit is lowered, so it can be raised back to the earlier value.
    small.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    QString failure;
    const bool copied = file.copyVariantsFrom(unpack, &failure);
    // Restored right after the call and before any check, since a failing QVERIFY returns at once
    // and would otherwise leave the limit in place.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!copied);
    // The text counts the failed files. One file was prepared, so it must read "1 of".
    QVERIFY2(failure.startsWith(QStringLiteral("1 of the files of kernel32.dll could not be copied to ")),
             qPrintable(failure));
    QVERIFY(file.x86.isEmpty() && file.x64.isEmpty());
    // A variant that failed to copy leaves no partial file in the entry folder.
    QCOMPARE(filesBelow(file.folder), QStringList());
    // Only the pre-made unpack folder remains here, and it is removed so later tests start clean.
    QDir(unpack).removeRecursively();
}

void TestObjFileRepair::archiverProgramHoldsTheLimits_data()
{
    QTest::addColumn<QString>("setup");
    // When this is empty, the archive must unpack; otherwise it must fail with exactly this text.
    QTest::addColumn<QString>("reason");   // empty: unpacked

    QTest::newRow("within the limits") << "" << "";
    QTest::newRow("one file larger than a file may be")
        << "file limit 64 KiB" << "x86/kernel32.dll unpacks to more than 64 KiB, the most one file of an archive may have";
    QTest::newRow("all files larger than an archive may be")
        << "total limit 96 KiB" << "the archive unpacks to more than 96 KiB, the most an archive may unpack to";
    QTest::newRow("more than the free space") << "free space 50 KiB"
                                              << "the archive unpacks to more than the free space allows";
}

void TestObjFileRepair::archiverProgramHoldsTheLimits()
{
    // The 7-Zip program (the unpacker on Windows) is held to the same limits from the archive's listing.
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    const QString program = sevenZip();
    if (program.isEmpty())
        QSKIP("7-Zip is not installed");
    const QString below = QStringLiteral("dll/k/kernel32.rar");
    // The rows rely on the 80 entry alone crossing the per-file limit, and on 80 and 40 together
    // crossing the total.
    QVERIFY(serveArchive(below,
                         {{"x86/kernel32.dll", true, "6.1.7601.17514", 80}, {"x64/kernel32.dll", false, "6.1.7601.17514", 40}},
                         QStringLiteral("7z")));
    platform::UnpackLimits limits;
    if (setup == "file limit 64 KiB")
        limits.perFile = 64 * 1024;
    else if (setup == "total limit 96 KiB")
        limits.total = 96 * 1024;
    else if (setup == "free space 50 KiB")
        limits.freeSpace = limits.keepFree + 50 * 1024;
    // Same setup as in failedFetchLeavesNothing, applied here to the external program instead of
    // the library.
    platform::setUnpackLimitsForTests(limits);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    QString why;
    // Unpacks into the temporary folder, with a 60-second limit, and takes the failure reason
    // through why.
    const bool ok = platform::runArchiver(platform::current().shell(), program, served(below), folder.path(), 60000, &why);
    QCOMPARE(ok, reason.isEmpty());
    QCOMPARE(why, reason);
    // On success, both files come out at their archive paths. On failure, the destination is left
    // empty.
    QCOMPARE(filesBelow(folder.path()),
             reason.isEmpty() ? QStringList({"x64/kernel32.dll", "x86/kernel32.dll"}) : QStringList());
}

// A RAR archive can only be made where a RAR writer is installed; Debian's main archive has none.
void TestObjFileRepair::rarSample()
{
    // Found through PATH; without it the test is skipped, not failed.
    const QString rar = QStandardPaths::findExecutable(QStringLiteral("rar"));
    if (rar.isEmpty())
        QSKIP("no RAR writer (rar) installed to make a sample");
    QTemporaryDir source;
    QVERIFY(ServedFiles::write(source.filePath(QStringLiteral("x64/kernel32.dll")),
                               Variant{"", false, "6.1.7601.17514", 2}.bytes()));
    QVERIFY(QDir().mkpath(QFileInfo(served(QStringLiteral("dll/k/kernel32.rar"))).absolutePath()));
    QProcess tool;
    // Run from the source folder, so the archive stores the relative path x64/kernel32.dll.
    tool.setWorkingDirectory(source.path());
    // "a" adds to the archive, "-r" takes the x64 folder recursively, and the archive is written
    // straight to the served path.
    tool.start(rar, {QStringLiteral("a"), QStringLiteral("-r"), served(QStringLiteral("dll/k/kernel32.rar")),
                     QStringLiteral("x64")});
    QVERIFY(tool.waitForFinished(60000) && tool.exitCode() == 0);
    const auto outcome = fetch(QStringLiteral("kernel32.dll"));
    // A real RAR archive under the .rar name.
    QVERIFY(outcome && outcome->ok());
    QCOMPARE(describe(outcome->x64, programPath(QStringLiteral("FileRepair/kernel32.dll"))),
             QStringList{"x64/v_6.1.7601.17514/kernel32.dll"});
}

// QTEST_MAIN supplies the application object and the event loop that qWaitFor spins to deliver the
// worker's queued outcomes.
QTEST_MAIN(TestObjFileRepair)
#include "tst_objfilerepair.moc"
