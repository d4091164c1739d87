// The restore sources on real media: install images made with wimcapture (two editions in one WIM, a solid
// ESD, a DVD folder), XP media with gcab cabinets in a folder and in an ISO, a second fixture installation; each bad medium refused
// with its name and reason, nothing left behind.

#include "restore/restorechain.h"
#include "restore/xpmediasource.h"

#include "restore/restorefixture.h"
#include "support/targetbuilder.h"

#include "platform/platform.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace RestoreFixture;

namespace {
// The target's paths asked for below: user32.dll is held by every fitting source, old.dll by the
// Core images and the healthy copy but at build 17763, onlythere.dll by the healthy copy alone,
// and good.sys by the Core images alone, in the drivers folder.
const QString kUser32 = QStringLiteral("C:\\Windows\\System32\\user32.dll");
const QString kOldDll = QStringLiteral("C:\\Windows\\System32\\old.dll");
const QString kOnlyThere = QStringLiteral("C:\\Windows\\System32\\onlythere.dll");
const QString kGood = QStringLiteral("C:\\Windows\\System32\\drivers\\good.sys");
} // namespace

// initTestCase builds every medium once in m_dir. Each test then asks a RestoreChain for files of
// the activated target, extracting into work(), and cleanup checks after each row that work() is
// left empty.
class TestRestoreSources : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void restoresFromImage_data();
    void restoresFromImage();
    void buildCheck_data();
    void buildCheck();
    void wrongBuildIsRefused_data();
    void wrongBuildIsRefused();
    void badInputIsRefused_data();
    void badInputIsRefused();
    void pathLeavingTheWindowsFolderIsRefused_data();
    void pathLeavingTheWindowsFolderIsRefused();
    void sourceWithoutTheFileHandsOn();
    void onePassGivesTheSameFiles_data();
    void onePassGivesTheSameFiles();
    void describesWhatASourceHolds();

    void xpMediaNewestCopyWins_data();
    void xpMediaNewestCopyWins();
    void xpCabinetLyingAboutItsSizeIsRefused_data();
    void xpCabinetLyingAboutItsSizeIsRefused();

private:
    // Every medium, good or bad, lies under the one temporary directory, named relative to it here
    // (e.g. "bad/notawim.wim").
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The folder each chain extracts into. filesBelow gives an empty list while it does not exist,
    // so cleanup passes whether or not a test created it.
    QString work() const { return m_dir.filePath(QStringLiteral("work")); }
    // A chain of one source for the engine's target: the bad and good media are tested one at a
    // time, with nothing carried over from an earlier chain.
    RestoreChain::Result restoreFrom(const QString &source, const QString &file);

    QTemporaryDir m_dir;
    // The activated target and a healthy installation of the same Windows. The second serves as a
    // source that is a folder rather than an image.
    std::unique_ptr<TargetBuilder> m_target;
    std::unique_ptr<TargetBuilder> m_healthy;
    // Same build, different tags: whichever user32.dll comes back shows which image or
    // installation it came from.
    QByteArray m_coreUser32;
    QByteArray m_proUser32;
    QByteArray m_old;
    QByteArray m_good;
};

void TestRestoreSources::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The target: Windows 10 Home 22H2 on 2004's files (kernel32.dll build 19041, the registry's 19045).
    TargetBuilder::WindowsSpec home = TargetBuilder::spec(TargetBuilder::Windows10Homex64);
    // The tests below all expect "this Windows is build 19041", the files' build, although the
    // registry says 19045.
    home.kernel32Version = QStringLiteral("10.0.19041.1");
    QVERIFY(QDir().mkpath(path(QStringLiteral("target"))));
    m_target = std::make_unique<TargetBuilder>(path(QStringLiteral("target")));
    m_target->useWindows(home);
    QVERIFY(m_target->write());
    // Paired with deactivate in cleanupTestCase; RestoreTarget::ofEngine in the tests describes
    // this target.
    m_target->activate();

    // user32.dll comes in two copies, told apart only by their tags. old.dll is of another release
    // (17763) for the build refusals, and good.sys is of revision 2 so that it differs from both
    // user32 copies.
    m_coreUser32 = program(19041, 1, 10, 0, PeWriter::Amd64, "core user32");
    m_proUser32 = program(19041, 1, 10, 0, PeWriter::Amd64, "pro user32");
    m_old = program(17763, 1, 10, 0, PeWriter::Amd64, "old build");
    m_good = program(19041, 2, 10, 0, PeWriter::Amd64, "a driver");

    // Two editions in one WIM, Professional first: only the XML can tell which one is the target's.
    const QString pro = path(QStringLiteral("capture-pro"));
    const QString core = path(QStringLiteral("capture-core"));
    QVERIFY(writeFile(pro + QStringLiteral("/Windows/System32/user32.dll"), m_proUser32));
    QVERIFY(writeFile(core + QStringLiteral("/Windows/System32/user32.dll"), m_coreUser32));
    QVERIFY(writeFile(core + QStringLiteral("/Windows/System32/old.dll"), m_old));
    QVERIFY(writeFile(core + QStringLiteral("/Windows/System32/drivers/good.sys"), m_good));
    // Only the edition is given; the rest keeps ImageProperties' defaults: arch 9 (x64), build
    // 19041, spBuild 1. This is where the expected "Core x64 build 19041.1" texts come from.
    const ImageProperties proProperties{QStringLiteral("Professional")};
    const ImageProperties coreProperties{QStringLiteral("Core")};
    // The first call finds no file and runs wimcapture, the second appends with wimappend.
    // Professional is therefore image 1 and Core image 2, hence the "image 2" labels. --check
    // gives the WIM an integrity table.
    QVERIFY(capture(pro, path(QStringLiteral("install.wim")), proProperties, {QStringLiteral("--check")}));
    QVERIFY(capture(core, path(QStringLiteral("install.wim")), coreProperties, {QStringLiteral("--check")}));
    // The same two editions as a solid archive, in the same order.
    QVERIFY(capture(pro, path(QStringLiteral("install.esd")), proProperties, {QStringLiteral("--solid")}));
    QVERIFY(capture(core, path(QStringLiteral("install.esd")), coreProperties, {QStringLiteral("--solid")}));
    // A copied DVD, its folder and file in capitals.
    QVERIFY(QDir().mkpath(path(QStringLiteral("dvd/SOURCES"))));
    // The DVD is found by the capitalised SOURCES/INSTALL.WIM, and its label names that file as it
    // is spelled.
    QVERIFY(QFile::copy(path(QStringLiteral("install.wim")), path(QStringLiteral("dvd/SOURCES/INSTALL.WIM"))));

    // Bad images.
    QVERIFY(writeFile(path(QStringLiteral("bad/notawim.wim")), QByteArray("this is no image at all\n").repeated(100)));
    // Read back after both captures, so the bad copies below start from the two-image WIM with its
    // integrity table.
    const QByteArray wim = readFile(path(QStringLiteral("install.wim")));
    QVERIFY(writeFile(path(QStringLiteral("bad/truncated.wim")), wim.left(wim.size() / 2)));
    // The integrity table covers the resources, which begin after the 208-byte header.
    QByteArray damaged = wim;
    // Byte 300 lies past the 208-byte header, inside what the integrity table covers; XOR with
    // 0x5A changes it whatever its value.
    damaged[300] = char(damaged.at(300) ^ 0x5A);
    QVERIFY(writeFile(path(QStringLiteral("bad/integrity.wim")), damaged));
    // Without an integrity table, a damaged stream is found only by its SHA-1 as it is extracted.
    QVERIFY(capture(core, path(QStringLiteral("bad/stream.wim")), coreProperties, {QStringLiteral("--compress=none")}));
    QByteArray plain = readFile(path(QStringLiteral("bad/stream.wim")));
    // The first occurrence of the tag. Its 'c' becomes 'C', which changes the stream's bytes
    // without touching the header.
    const int tag = plain.indexOf("core user32");
    QVERIFY(tag > 0);
    plain[tag] = 'C';
    QVERIFY(writeFile(path(QStringLiteral("bad/stream.wim")), plain));
    // Holds only Professional, so there is no image of the target's Core edition.
    QVERIFY(capture(pro, path(QStringLiteral("bad/pro-only.wim")), proProperties));
    // Core, but its XML claims build 17763: refused as "Core x64 build 17763.1".
    ImageProperties oldBuild = coreProperties;
    oldBuild.build = 17763;
    QVERIFY(capture(core, path(QStringLiteral("bad/other-build.wim")), oldBuild));
    QVERIFY(capture(pro, path(QStringLiteral("bad/pro-only.esd")), proProperties, {QStringLiteral("--solid")}));
    // A folder holding neither a Windows installation nor an install image.
    QVERIFY(writeFile(path(QStringLiteral("bad/neither/readme.txt")), "nothing here"));
    // Has the .iso name, but 4096 zero bytes carry no ISO 9660 volume.
    QVERIFY(writeFile(path(QStringLiteral("bad/media.iso")), QByteArray(4096, '\0')));
    // A DVD of Vista or later: UDF, its ISO 9660 side holding only a note.
    QVERIFY(writeFile(path(QStringLiteral("udf/README.TXT")), "This disc contains a UDF file system."));
    // Only the note is visible through ISO 9660; the refusal must name UDF.
    QVERIFY(isoImage(path(QStringLiteral("udf")), path(QStringLiteral("bad/vista.iso")), true));
    // An install image that ISO 9660 shows: wimlib reads it from a file only.
    QVERIFY(writeFile(path(QStringLiteral("wim-cd/sources/install.wim")), "not read"));
    QVERIFY(isoImage(path(QStringLiteral("wim-cd")), path(QStringLiteral("bad/image.iso"))));
    // An XP CD whose copy stopped halfway.
    QVERIFY(writeFile(path(QStringLiteral("xp-cd/staging/user32.dll")), program(2600, 5512, 5, 1, PeWriter::I386)));
    QVERIFY(QDir().mkpath(path(QStringLiteral("xp-cd/cd/I386"))));
    QVERIFY(
        cabinet(path(QStringLiteral("xp-cd/cd/I386/USER32.DL_")), {path(QStringLiteral("xp-cd/staging/user32.dll"))}));
    QVERIFY(isoImage(path(QStringLiteral("xp-cd/cd")), path(QStringLiteral("xp-cd/xp.iso"))));
    const QByteArray xpIso = readFile(path(QStringLiteral("xp-cd/xp.iso")));
    QVERIFY(writeFile(path(QStringLiteral("bad/truncated.iso")), xpIso.left(xpIso.size() / 2)));

    // A healthy copy of the same Windows, and one of another edition.
    QVERIFY(QDir().mkpath(path(QStringLiteral("healthy"))));
    // Same spec as the target, so it fits in edition and build; its user32.dll is the Core copy.
    m_healthy = std::make_unique<TargetBuilder>(path(QStringLiteral("healthy")));
    m_healthy->useWindows(home);
    QVERIFY(m_healthy->write());
    QVERIFY(m_healthy->addFile(kUser32, m_coreUser32));
    QVERIFY(m_healthy->addFile(kOldDll, m_old));
    // Held by no image, so sourceWithoutTheFileHandsOn can reach this source only after the WIM
    // has passed the file on.
    QVERIFY(m_healthy->addFile(kOnlyThere, m_coreUser32 + "only there"));
    // Outside the Windows folder. The path-leaving tests step up to it, and without the path check
    // the healthy copy would give it.
    QVERIFY(m_healthy->addFile(QStringLiteral("C:\\Users\\bob\\secret.dll"), m_coreUser32 + "the user's own"));
    // Differs from the target only in edition and product name, so the refusal can rest on the
    // edition alone.
    TargetBuilder::WindowsSpec proSpec = home;
    proSpec.editionId = QStringLiteral("Professional");
    proSpec.productName = QStringLiteral("Windows 10 Pro");
    QVERIFY(QDir().mkpath(path(QStringLiteral("bad/pro-installation"))));
    TargetBuilder other(path(QStringLiteral("bad/pro-installation")));
    other.useWindows(proSpec);
    QVERIFY(other.write());
    QVERIFY(other.addFile(kUser32, m_proUser32));
}

void TestRestoreSources::cleanupTestCase()
{
    // Undoes activate from initTestCase.
    TargetBuilder::deactivate();
}

void TestRestoreSources::cleanup()
{
    // Whatever a source did, nothing of it stays in the work folder.
    QCOMPARE(filesBelow(work()), QStringList());
}

RestoreChain::Result TestRestoreSources::restoreFrom(const QString &source, const QString &file)
{
    // A fresh chain per call: no file prefetched or source opened in one row is seen by the next.
    RestoreChain chain(RestoreTarget::ofEngine());
    chain.addPath(source);
    return chain.restore(file, work());
}

void TestRestoreSources::restoresFromImage_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("label");
    // Core is image 2 in both WIM and ESD. The DVD's label uses INSTALL.WIM as spelled on disk.
    // "installation " is the start of "installation <path>", the healthy copy's label.
    QTest::newRow("WIM, edition chosen by its XML")
        << QStringLiteral("install.wim") << QStringLiteral("install.wim, image 2");
    QTest::newRow("solid ESD") << QStringLiteral("install.esd") << QStringLiteral("install.esd, image 2");
    QTest::newRow("DVD folder") << QStringLiteral("dvd") << QStringLiteral("INSTALL.WIM, image 2");
    QTest::newRow("healthy installation") << QStringLiteral("healthy") << QStringLiteral("installation ");
}

void TestRestoreSources::restoresFromImage()
{
    QFETCH(QString, source);
    QFETCH(QString, label);
    const RestoreChain::Result got = restoreFrom(path(source), kUser32);
    QVERIFY2(got.restored, qPrintable(got.reason));
    // Equal to the Core copy rather than the Professional one, which proves the image was chosen
    // by edition and not taken as the first.
    QCOMPARE(got.bytes, m_coreUser32);
    QVERIFY2(got.source.contains(label), qPrintable(got.source));
}

void TestRestoreSources::buildCheck_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("targetBuild");
    // Each refusal starts with the source name given to checkBuild, here "server".
    QTest::addColumn<QString>("refusal"); // empty: taken
    // %1 is the file's build, %2 the target's; e.g. arg(17763).arg(19041) for a 1809 file on 2004.
    const QString other = QStringLiteral("server: its user32.dll is for Windows build %1; this Windows is build %2");
    // From the rows: an older file is taken within one release's service packs (7600 on 7601, 6000
    // on 6002) but not across releases (17763 on 19041, 9200 on 9600). A newer one is refused
    // (7601 on 7600), and a file without a version resource is taken.
    QTest::newRow("same build") << program(19041, 3636) << 19041 << QString();
    QTest::newRow("another release of 10") << program(17763, 1) << 19041 << other.arg(17763).arg(19041);
    QTest::newRow("7 SP1: a file SP1 left at RTM") << program(7600, 16385, 6, 1) << 7601 << QString();
    QTest::newRow("7 RTM: a file of SP1") << program(7601, 17514, 6, 1) << 7600 << other.arg(7601).arg(7600);
    QTest::newRow("Vista SP2: a file of RTM") << program(6000, 16386, 6, 0) << 6002 << QString();
    QTest::newRow("8.1: a file of 8") << program(9200, 16384, 6, 2) << 9600 << other.arg(9200).arg(9600);
    QTest::newRow("no version resource") << QByteArray("MZ no resource here") << 19041 << QString();
    // Target build 0 stands for one that cannot be read: even a file of 19041 is refused, with its
    // own wording.
    QTest::newRow("build of this Windows unknown")
        << program(19041, 1) << 0
        << QStringLiteral(
               "server: its user32.dll is for Windows build 19041, and the build of this Windows cannot be read");
}

void TestRestoreSources::buildCheck()
{
    QFETCH(QByteArray, file);
    QFETCH(int, targetBuild);
    QFETCH(QString, refusal);
    // A default target with only the build set; checkBuild is static and needs no chain.
    RestoreTarget target;
    target.build = targetBuild;
    QCOMPARE(RestoreChain::checkBuild(file, target, QStringLiteral("server"), QStringLiteral("user32.dll")), refusal);
}

void TestRestoreSources::wrongBuildIsRefused_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("install image") << QStringLiteral("install.wim");
    QTest::newRow("solid ESD") << QStringLiteral("install.esd");
    QTest::newRow("healthy installation") << QStringLiteral("healthy");
}

void TestRestoreSources::wrongBuildIsRefused()
{
    QFETCH(QString, source);
    // Every listed source holds old.dll, so the refusal comes from the build check and not from
    // the file being absent. Nothing is handed back.
    const RestoreChain::Result got = restoreFrom(path(source), kOldDll);
    QVERIFY(!got.restored);
    QVERIFY(got.bytes.isEmpty());
    QVERIFY2(got.reason.contains(QStringLiteral("its old.dll is for Windows build 17763; this Windows is build 19041")),
             qPrintable(got.reason));
}

void TestRestoreSources::badInputIsRefused_data()
{
    QTest::addColumn<QString>("source");
    // A part of the expected refusal. For the truncated WIM only the path is pinned, with no fixed
    // wording for why.
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a WIM") << QStringLiteral("bad/notawim.wim") << QStringLiteral("not a WIM or ESD file");
    QTest::newRow("truncated") << QStringLiteral("bad/truncated.wim") << QStringLiteral("bad/truncated.wim: ");
    QTest::newRow("integrity table fails")
        << QStringLiteral("bad/integrity.wim") << QStringLiteral("fails its integrity check");
    QTest::newRow("damaged stream") << QStringLiteral("bad/stream.wim")
                                    << QStringLiteral("does not match its checksum");
    QTest::newRow("other edition")
        << QStringLiteral("bad/pro-only.wim")
        << QStringLiteral("holds no image of Core x64 build 19041 (it holds: Professional x64 build 19041.1)");
    QTest::newRow("other build") << QStringLiteral("bad/other-build.wim")
                                 << QStringLiteral(
                                        "holds no image of Core x64 build 19041 (it holds: Core x64 build 17763.1)");
    QTest::newRow("ESD without a matching image")
        << QStringLiteral("bad/pro-only.esd") << QStringLiteral("holds no image of Core");
    QTest::newRow("folder that is neither") << QStringLiteral("bad/neither") << QStringLiteral("holds neither");
    QTest::newRow("file named .iso that is none")
        << QStringLiteral("bad/media.iso") << QStringLiteral("it is not an ISO image");
    QTest::newRow("ISO of Vista or later (UDF)")
        << QStringLiteral("bad/vista.iso")
        << QStringLiteral("this ISO is UDF (Windows Vista or later): mount the ISO and point at the mounted folder");
    QTest::newRow("ISO holding an install image")
        << QStringLiteral("bad/image.iso") << QStringLiteral("mount the ISO and point at the mounted folder");
    QTest::newRow("truncated ISO") << QStringLiteral("bad/truncated.iso") << QStringLiteral("the ISO is cut short");
    QTest::newRow("installation of another edition")
        << QStringLiteral("bad/pro-installation")
        << QStringLiteral("it is Windows 10 Professional 64Bit build 19041 (x64); this Windows is Windows 10 Home "
                          "64Bit build 19041 (x64)");
    // Pointing at the target itself is refused, although its edition and build fit.
    QTest::newRow("the Windows being repaired")
        << QStringLiteral("target") << QStringLiteral("it is the Windows being repaired");
    // Never created, standing for media that is gone.
    QTest::newRow("unreadable media") << QStringLiteral("bad/unplugged") << QStringLiteral("no such file or folder");
}

void TestRestoreSources::badInputIsRefused()
{
    QFETCH(QString, source);
    QFETCH(QString, reason);
    // Refused when it is opened, with a warning for the log; a damaged stream is found only as it is read.
    if (QByteArray(QTest::currentDataTag()) != "damaged stream")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^restore source not used: ")));
    const RestoreChain::Result got = restoreFrom(path(source), kUser32);
    QVERIFY(!got.restored);
    QVERIFY(got.bytes.isEmpty());
    // Named by the path the user gave, and why.
    QVERIFY2(got.reason.contains(QDir::toNativeSeparators(path(source)).section(QLatin1Char('/'), 0, -2)),
             qPrintable(got.reason));
    QVERIFY2(got.reason.contains(reason), qPrintable(got.reason));
}

void TestRestoreSources::pathLeavingTheWindowsFolderIsRefused_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("file");
    // Two ".." steps from System32 lead to C:\Users\bob\secret.dll, which the healthy copy does
    // hold.
    const QString up = QStringLiteral("C:\\Windows\\System32\\..\\..\\Users\\bob\\secret.dll");
    QTest::newRow("healthy installation") << QStringLiteral("healthy") << up;
    QTest::newRow("install image") << QStringLiteral("install.wim") << up;
    // A component of two dots and a space must be refused just as ".." is.
    QTest::newRow("dots with a space") << QStringLiteral("healthy")
                                       << QStringLiteral("C:\\Windows\\.. \\Users\\bob\\secret.dll");
}

void TestRestoreSources::pathLeavingTheWindowsFolderIsRefused()
{
    QFETCH(QString, source);
    QFETCH(QString, file);
    // Only files of the Windows folder are restored: a path that steps out of it takes nothing from anywhere.
    const RestoreChain::Result got = restoreFrom(path(source), file);
    QVERIFY(!got.restored);
    QVERIFY(got.bytes.isEmpty());
    QVERIFY2(got.reason.contains(QStringLiteral("is not a plain path below the Windows folder")),
             qPrintable(got.reason));
}

void TestRestoreSources::sourceWithoutTheFileHandsOn()
{
    // Sources are tried in the order added. A source refused when added stays in the chain only as
    // its reason.
    RestoreChain chain(RestoreTarget::ofEngine());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^restore source not used: .*pro-only.wim")));
    chain.addPath(path(QStringLiteral("bad/pro-only.wim"))); // does not fit: passed over with its reason
    chain.addPath(path(QStringLiteral("install.wim")));      // fits, but lacks the file
    chain.addPath(path(QStringLiteral("healthy")));          // has it
    // The WIM fits but lacks onlythere.dll and passes it on; the healthy copy then gives it.
    const RestoreChain::Result got = chain.restore(kOnlyThere, work());
    QVERIFY2(got.restored, qPrintable(got.reason));
    QCOMPARE(got.bytes, m_coreUser32 + "only there");
    QCOMPARE(got.source, QStringLiteral("installation %1").arg(path(QStringLiteral("healthy"))));

    // No source holds it: the reason gathers each source's part in chain order, from the refused
    // WIM through the WIM without it to the installation.
    const RestoreChain::Result none = chain.restore(QStringLiteral("C:\\Windows\\System32\\nowhere.dll"), work());
    QVERIFY(!none.restored);
    QVERIFY2(none.reason.contains(QStringLiteral("holds no image of Core")), qPrintable(none.reason));
    QVERIFY2(none.reason.contains(QStringLiteral("the image does not hold C:\\Windows\\System32\\nowhere.dll")),
             qPrintable(none.reason));
    QVERIFY2(none.reason.contains(QStringLiteral("it does not hold C:\\Windows\\System32\\nowhere.dll either")),
             qPrintable(none.reason));
}

void TestRestoreSources::onePassGivesTheSameFiles_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("user32"); // empty: given; else the reason it is not
    // Empty means user32.dll is given; otherwise the column holds part of the reason it is not.
    QTest::newRow("solid ESD") << QStringLiteral("install.esd") << QString();
    QTest::newRow("WIM") << QStringLiteral("install.wim") << QString();
    // One damaged stream fails the pass; each file is then read on its own, and only the damaged one fails.
    QTest::newRow("damaged stream") << QStringLiteral("bad/stream.wim")
                                    << QStringLiteral("does not match its checksum");
}

void TestRestoreSources::onePassGivesTheSameFiles()
{
    QFETCH(QString, source);
    QFETCH(QString, user32);
    RestoreChain chain(RestoreTarget::ofEngine());
    chain.addPath(path(source));
    const QString nowhere = QStringLiteral("C:\\Windows\\System32\\nowhere.dll");
    // Four files asked for ahead, with a callable that here returns false every time. nowhere.dll
    // is in no image.
    chain.prefetch({kUser32, kGood, kOldDll, nowhere}, work(), [] { return false; });
    // The three files the image holds wait in the work folder; a failed pass leaves none.
    QCOMPARE(filesBelow(work()).size(), user32.isEmpty() ? 3 : 0);

    // good.sys is read on its own after a failed pass, so it is restored even from the damaged
    // WIM.
    const RestoreChain::Result good = chain.restore(kGood, work());
    QVERIFY2(good.restored, qPrintable(good.reason));
    QCOMPARE(good.bytes, m_good);
    const RestoreChain::Result first = chain.restore(kUser32, work());
    if (user32.isEmpty()) {
        QVERIFY2(first.restored, qPrintable(first.reason));
        QCOMPARE(first.bytes, m_coreUser32);
    } else {
        QVERIFY(!first.restored);
        QVERIFY2(first.reason.contains(user32), qPrintable(first.reason));
    }
    // Extracted ahead or not, another build is refused and a file the image lacks is not found.
    const RestoreChain::Result old = chain.restore(kOldDll, work());
    QVERIFY(!old.restored);
    QVERIFY2(old.reason.contains(QStringLiteral("is for Windows build 17763")), qPrintable(old.reason));
    QVERIFY(!chain.restore(nowhere, work()).restored);
}

void TestRestoreSources::describesWhatASourceHolds()
{
    const RestoreTarget target = RestoreTarget::ofEngine();
    // One entry per image in image order, joined by "; ": Professional first, as captured. An
    // empty reason means the source fits.
    const RestoreChain::Description wim = RestoreChain::describe(path(QStringLiteral("install.wim")), target);
    QCOMPARE(wim.holds, QStringLiteral("Professional x64 build 19041.1; Core x64 build 19041.1"));
    QCOMPARE(wim.reason, QString());
    const RestoreChain::Description other = RestoreChain::describe(path(QStringLiteral("bad/pro-installation")),
                                                                   target);
    // An installation is described by its product text rather than by image entries, and is
    // refused for its edition.
    QCOMPARE(other.holds, QStringLiteral("Windows 10 Professional 64Bit build 19041 (x64)"));
    QVERIFY(!other.reason.isEmpty());
}

void TestRestoreSources::xpMediaNewestCopyWins_data()
{
    // "plain" writes I386/USER32.DLL and "packed" the one-file cabinet USER32.DL_. Any other name
    // becomes a cabinet WHERE.CAB holding user32.dll.
    QTest::addColumn<QStringList>("layout"); // "where:revision" per copy: plain, packed, SP2, SP3, DRIVER
    QTest::addColumn<int>("expected");       // the revision restored
    QTest::addColumn<bool>("iso");           // the media given as the CD's ISO file rather than a folder
    // Each case twice, as the CD folder and as its ISO: 10 rows.
    for (const bool iso : {false, true}) {
        const char *medium = iso ? ", in an ISO" : "";
        QTest::addRow("plain file%s", medium) << QStringList{QStringLiteral("plain:5512")} << 5512 << iso;
        QTest::addRow("one-file cabinet%s", medium) << QStringList{QStringLiteral("packed:5512")} << 5512 << iso;
        QTest::addRow("service pack over base cabinet%s", medium)
            << QStringList{QStringLiteral("DRIVER:0"), QStringLiteral("SP3:5512")} << 5512 << iso;
        // The newest copy wins across service-pack cabinets: SP3's 5512 over SP2's 2180.
        QTest::addRow("newest service pack%s", medium)
            << QStringList{QStringLiteral("SP2:2180"), QStringLiteral("SP3:5512")} << 5512 << iso;
        // A plain file beats a cabinet when it is newer: revision 5512 over SP2's 2180.
        QTest::addRow("slipstreamed base newer than cabinet%s", medium)
            << QStringList{QStringLiteral("plain:5512"), QStringLiteral("SP2:2180")} << 5512 << iso;
    }
}

void TestRestoreSources::xpMediaNewestCopyWins()
{
    QFETCH(QStringList, layout);
    QFETCH(int, expected);
    QFETCH(bool, iso);
    QTemporaryDir media;
    const QString cd = media.filePath(QStringLiteral("cd"));
    const QString i386 = cd + QStringLiteral("/I386");
    QVERIFY(QDir().mkpath(i386));
    const QString staging = media.filePath(QStringLiteral("staging"));
    for (const QString &copy : layout) {
        const QString where = copy.section(QLatin1Char(':'), 0, 0);
        // The fourth version part, e.g. "SP2:2180" gives 2180 and "DRIVER:0" gives 0.
        const quint16 revision = quint16(copy.section(QLatin1Char(':'), 1, 1).toUInt());
        const QByteArray bytes = program(2600, revision, 5, 1, PeWriter::I386);
        if (where == QLatin1String("plain")) {
            QVERIFY(writeFile(i386 + QStringLiteral("/USER32.DLL"), bytes));
            continue;
        }
        // A staging folder per cabinet, so that each cabinet holds a file named user32.dll without
        // overwriting the others.
        const QString file = QStringLiteral("%1/%2/user32.dll").arg(staging, where);
        QVERIFY(writeFile(file, bytes));
        const QString cab = where == QLatin1String("packed") ? QStringLiteral("USER32.DL_")
                                                             : where + QStringLiteral(".CAB");
        QVERIFY(cabinet(i386 + QLatin1Char('/') + cab, {file}));
    }
    // A file of another build on the same media.
    QVERIFY(writeFile(i386 + QStringLiteral("/OLD.DLL"), program(2195, 1, 5, 0, PeWriter::I386)));
    const QString given = iso ? media.filePath(QStringLiteral("xp.iso")) : cd;
    if (iso)
        QVERIFY(isoImage(cd, given));

    // Set by hand rather than from the engine, since the activated target is Windows 10.
    RestoreTarget xp;
    xp.text = QStringLiteral("Windows XP Home Edition Service Pack 3");
    xp.arch = QStringLiteral("x86");
    xp.build = 2600;
    xp.windowsFolder = QStringLiteral("C:\\WINDOWS");
    RestoreChain chain(xp);
    chain.addPath(given);
    // Nothing refused when added: the folder and the ISO are both accepted as XP media.
    QCOMPARE(chain.unusable(), QStringList());
    const RestoreChain::Result got = chain.restore(QStringLiteral("C:\\WINDOWS\\system32\\user32.dll"), work());
    QVERIFY2(got.restored, qPrintable(got.reason));
    QCOMPARE(got.bytes, program(2600, quint16(expected), 5, 1, PeWriter::I386));
    // The label names the ISO file, or for a folder the I386 folder the copy was found in.
    QCOMPARE(got.source, QStringLiteral("XP install media %1").arg(QDir::toNativeSeparators(iso ? given : i386)));

    // The file of another build is refused.
    const RestoreChain::Result old = chain.restore(QStringLiteral("C:\\WINDOWS\\system32\\old.dll"), work());
    QVERIFY(!old.restored);
    QVERIFY2(old.reason.contains(QStringLiteral("its old.dll is for Windows build 2195; this Windows is build 2600")),
             qPrintable(old.reason));
}

void TestRestoreSources::xpCabinetLyingAboutItsSizeIsRefused_data()
{
    QTest::addColumn<bool>("iso");
    QTest::newRow("in a folder") << false;
    QTest::newRow("in an ISO") << true;
}

void TestRestoreSources::xpCabinetLyingAboutItsSizeIsRefused()
{
    QFETCH(bool, iso);
    QTemporaryDir media;
    const QString i386 = media.filePath(QStringLiteral("cd/I386"));
    const QString file = media.filePath(QStringLiteral("staging/user32.dll"));
    QVERIFY(writeFile(file, program(2600, 5512, 5, 1, PeWriter::I386)));
    QVERIFY(QDir().mkpath(i386));
    const QString cab = i386 + QStringLiteral("/USER32.DL_");
    // Left uncompressed (false), so the cabinet's data is stored as it is.
    QVERIFY(cabinet(cab, {file}, false));
    // The first file entry's size (CFHEADER's coffFiles at byte 16 points at it) is made larger than the
    // data the cabinet holds.
    QByteArray bytes = readFile(cab);
    // The first file entry begins with its uncompressed size, a 32-bit little-endian value.
    const quint32 entry = qFromLittleEndian<quint32>(bytes.constData() + 16);
    // The entry offset must leave 4 bytes inside the file before the size is read or written.
    QVERIFY(int(entry) + 4 <= bytes.size());
    const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + entry);
    // The size grows by 4096 bytes, more than the stored data the cabinet holds.
    qToLittleEndian<quint32>(size + 4096, bytes.data() + entry);
    QVERIFY(writeFile(cab, bytes));
    const QString given = iso ? media.filePath(QStringLiteral("xp.iso")) : media.filePath(QStringLiteral("cd"));
    if (iso)
        QVERIFY(isoImage(media.filePath(QStringLiteral("cd")), given));

    RestoreTarget xp;
    xp.build = 2600;
    xp.arch = QStringLiteral("x86");
    xp.windowsFolder = QStringLiteral("C:\\WINDOWS");
    RestoreChain chain(xp);
    chain.addPath(given);
    const RestoreChain::Result got = chain.restore(QStringLiteral("C:\\WINDOWS\\system32\\user32.dll"), work());
    QVERIFY(!got.restored);
    // Inside an ISO the cabinet is named by its path on the disc, with the platform's separator;
    // in a folder by its full path.
    const QString shown = iso ? QStringLiteral("I386%1USER32.DL_ in the ISO").arg(QDir::separator())
                              : QDir::toNativeSeparators(cab);
    QVERIFY2(got.reason.contains(QStringLiteral("the cabinet %1 is damaged").arg(shown)), qPrintable(got.reason));
    // The reason must also name the media as the user gave it.
    QVERIFY2(got.reason.contains(QDir::toNativeSeparators(given)), qPrintable(got.reason));
}

QTEST_GUILESS_MAIN(TestRestoreSources)
#include "tst_restoresources.moc"
