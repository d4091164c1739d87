// Damaged system files, not only missing ones: the check of one file in place against a fixture 64-bit
// Windows 7 SP1 target (kernel32.dll build 7601), the scan that records each kind of damage with its state,
// the repair that keeps the damaged file and puts a verified copy of the target's build over it, and the
// comparison with a trusted copy of the same version.

#include "workers/sysscanfixture.h"

#include "support/notafile.h"

#include "core/tool.h"
#include "workers/systemfilecheck.h"

#include <QCryptographicHash>
#include <QDate>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSystem = QStringLiteral("C:\\Windows\\System32\\");

// One file planted in the fixture target, and what the check must make of it.
struct Planting {
    // Joined directly onto kSystem, so it may hold a subfolder, and trustedHost and the repair
    // test both take it back off that prefix.
    QString name; // below System32
    // Chooses the branch in plant(); any other text makes plant() return false, so the QVERIFY
    // around it fails instead of planting nothing.
    QString kind; // "bytes", "missing", "folder", "fifo", "link outside", "link inside"
    // Used only by the "bytes" kind; the repair test also expects exactly these bytes in the
    // Damaged folder once the file has been replaced.
    QByteArray bytes;
    // At -1 the file must be judged sound, it is not served for the repair, and no scan may record
    // it.
    int state; // a SystemFileState, or -1 for a sound file
};

// Drops the last 16 bytes of the image: a 4096-byte image comes back as 4080 bytes.
QByteArray truncatedProgram()
{
    // Cut inside its last section, as a copy or a write that stopped half-way leaves it.
    const QByteArray whole = programImage();
    return whole.left(whole.size() - 16);
}

} // namespace

// Runs SystemFileCheck on single files and on bare bytes, then the worker's scan and repair over a
// mixed set of plantings, and finally Tool::writeFileReplacing by itself.
class TestObjSystemScanDamage final : public QObject, private SysScanFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { tearDown(); }

    void checkOneFile_data();
    void checkOneFile();
    void changedOnlyAgainstTheSameVersion_data();
    void changedOnlyAgainstTheSameVersion();
    void fileChangingWhileRead();
    void fileTooLargeToKeep_data();
    void fileTooLargeToKeep();
    void unreadableFileIsNotChecked();
    void copiesOfBytes_data();
    void copiesOfBytes();

    void scanFindsExactlyTheDamaged();
    void repairKeepsTheDamagedAndReplacesThem();
    void copyOfAnotherBuildIsRefused_data();
    void copyOfAnotherBuildIsRefused();
    void damagedKernelLeavesTheRegistrysBuild();
    void replacingWriteIsWholeOrNothing_data();
    void replacingWriteIsWholeOrNothing();
    void replacementKeepsAccessRules_data();
    void replacementKeepsAccessRules();

private:
    // Built afresh on each call. The order matters: checkOneFile picks a row by its index, and the
    // scan test expects findings in this order.
    static QVector<Planting> plantings();
    bool plant(const Planting &p);
    QString trustedHost(const QString &path) const;
    TrustedCopyLookup trustedLookup() const;
    // Set by plant() for the "link outside" kind only; checkOneFile and the repair test read it
    // back.
    QString m_outside;
    // Created only by the tests that compare with a trusted copy; trustedHost and trustedLookup
    // need it in place first.
    std::unique_ptr<QTemporaryDir> m_trustedDir;
};

QVector<Planting> TestObjSystemScanDamage::plantings()
{
    // The same -1 as Planting::state.
    const int sound = -1;
    return {
        {"sound.dll", "bytes", programImage(), sound},
        // Updates are mixed: a newer or older revision of the build is not damage, nor is a file the
        // service pack left at the release's first build, nor a component numbered on its own.
        {"newer.dll", "bytes", programImage(6, 1, 7601, 24214), sound},
        {"older.dll", "bytes", programImage(6, 1, 7601, 17000), sound},
        {"rtm.dll", "bytes", programImage(6, 1, 7600, 16385), sound},
        {"browser.dll", "bytes", programImage(11, 0, 9600, 19000), sound},
        {"locale.nls", "bytes", QByteArray("locale data, not a program"), sound},
        {"link inside.dll", "link inside", QByteArray(), sound},
        {"missing.dll", "missing", QByteArray(), int(SystemFileState::Missing)},
        {"empty.dll", "bytes", QByteArray(""), int(SystemFileState::Empty)},
        {"zeroed.dll", "bytes", QByteArray(8192, '\0'), int(SystemFileState::ZeroFilled)},
        {"zeroed.nls", "bytes", QByteArray(100, '\0'), int(SystemFileState::ZeroFilled)},
        {"truncated.dll", "bytes", truncatedProgram(), int(SystemFileState::NotAProgram)},
        {"text.exe", "bytes",
         QByteArray("This is not a program at all, but long enough to hold a header.....").repeated(2),
         int(SystemFileState::NotAProgram)},
        {"windows8.dll", "bytes", programImage(6, 2, 9200, 16384), int(SystemFileState::OtherBuild)},
        {"vista.sys", "bytes", programImage(6, 0, 6002, 18005), int(SystemFileState::OtherBuild)},
        {"folder.dll", "folder", QByteArray(), int(SystemFileState::NotAFile)},
        {"pipe.dll", "fifo", QByteArray(), int(SystemFileState::NotAFile)},
        {"outside.dll", "link outside", QByteArray(), int(SystemFileState::NotAFile)},
    };
}

// Runs once before every test function; each test then calls setUp itself, and cleanup() undoes
// it.
void TestObjSystemScanDamage::initTestCase()
{
    QVERIFY(prepareProgramFolder());
}

bool TestObjSystemScanDamage::plant(const Planting &p)
{
    const QString path = kSystem + p.name;
    // The real location on disk, needed for the kinds that addFile cannot make: a folder, a pipe
    // or a link.
    const QString host = m_target->hostPath(path);
    if (p.kind == QLatin1String("bytes"))
        return m_target->addFile(path, p.bytes);
    // The absence is the planting: nothing is written.
    if (p.kind == QLatin1String("missing"))
        return true;
    // A user's file goes inside so the repair test can see that the folder and its contents are
    // left where they are.
    if (p.kind == QLatin1String("folder"))
        return NotAFile::make(QStringLiteral("folder"), host)
               && ServedFiles::write(host + QStringLiteral("/inside.txt"), "a user's file");
    if (p.kind == QLatin1String("fifo"))
        return NotAFile::make(QStringLiteral("fifo"), host);
    // The link points into the server folder, outside the target tree, and checkOneFile expects
    // the verdict's reason to name that path.
    if (p.kind == QLatin1String("link outside")) {
        m_outside = m_serverDir->path() + QStringLiteral("/outside.dll");
        return ServedFiles::write(m_outside, programImage()) && QFile::link(m_outside, host);
    }
    // The link target is relative, so it resolves to linked-target.dll in the same System32
    // folder; checkOneFile expects this to be sound.
    if (p.kind == QLatin1String("link inside")) {
        return m_target->addFile(kSystem + QStringLiteral("linked-target.dll"), programImage())
               && QFile::link(QStringLiteral("linked-target.dll"), host);
    }
    // An unknown kind plants nothing and reports failure.
    return false;
}

// Each row carries only an index, named after its planting; checkOneFile rebuilds the list and
// takes that entry.
void TestObjSystemScanDamage::checkOneFile_data()
{
    QTest::addColumn<int>("index");
    const QVector<Planting> all = plantings();
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(qPrintable(all.at(i).name)) << i;
}

void TestObjSystemScanDamage::checkOneFile()
{
    QFETCH(int, index);
    const Planting p = plantings().at(index);
    // Listing kernel32.dll is what makes the fixture's target able to report its build, which is
    // checked just below.
    QVERIFY(setUp("[System32]\nkernel32.dll\n"));
    QVERIFY(plant(p));

    // Every OtherBuild expectation depends on the target reading as build 7601.
    QCOMPARE(SystemFileCheck::readTargetBuild(), 7601);
    const SystemFileVerdict verdict = SystemFileCheck(7601).check(kSystem + p.name);
    if (p.state < 0) {
        QVERIFY2(verdict.sound, qPrintable(verdict.reason));
        // No trusted lookup is set here, so a sound file has nothing to be compared with.
        QCOMPARE(verdict.comparison, SystemFileVerdict::Comparison::NoSource);
        return;
    }
    QVERIFY(!verdict.sound);
    QCOMPARE(int(verdict.state), p.state);
    QVERIFY(!verdict.reason.isEmpty());
    // Only OtherBuild reasons must name the target's build; the other states need just a non-empty
    // reason.
    if (p.state == int(SystemFileState::OtherBuild))
        QVERIFY2(verdict.reason.contains("this Windows is build 7601"), qPrintable(verdict.reason));
    if (p.kind == QLatin1String("link outside"))
        QVERIFY2(verdict.reason.contains(m_outside), qPrintable(verdict.reason));

    // Without the target's build (an unreadable kernel32.dll) nothing is called another build.
    const SystemFileVerdict unknownBuild = SystemFileCheck(0).check(kSystem + p.name);
    // With build 0, only the build comparison goes away: OtherBuild plantings turn sound and every
    // other state stays the same.
    if (p.state == int(SystemFileState::OtherBuild))
        QVERIFY(unknownBuild.sound);
    else
        QCOMPARE(int(unknownBuild.state), p.state);
}

// mid(3) drops "C:\" and the backslashes become slashes, so "C:\Windows\System32\a.dll" maps to
// "<trusted>/Windows/System32/a.dll".
QString TestObjSystemScanDamage::trustedHost(const QString &path) const
{
    // "C:\\Windows\\System32\\a.dll" below the healthy installation's root.
    return m_trustedDir->path() + QLatin1Char('/') + path.mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The lambda captures this, so it is valid only while this test object and m_trustedDir exist.
TrustedCopyLookup TestObjSystemScanDamage::trustedLookup() const
{
    // A second installation of the same Windows: each file's hash and version read from it.
    return [this](const QString &path, TrustedCopy *copy) {
        QFile file(trustedHost(path));
        // A file the trusted folder lacks returns false, and the data rows expect that to give
        // NoCopy.
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        // The hash covers the whole file, so a single flipped byte is enough to make two copies
        // differ.
        copy->sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        // Build 0 is passed so that no build rule can reject the copy; only its version is taken
        // from the verdict.
        copy->version = SystemFileCheck::checkContent(path, bytes, 0).version;
        return true;
    };
}

void TestObjSystemScanDamage::changedOnlyAgainstTheSameVersion_data()
{
    QTest::addColumn<QByteArray>("inPlace");
    QTest::addColumn<QByteArray>("trusted"); // "<none>": the source does not hold the file
    QTest::addColumn<int>("comparison");

    using C = SystemFileVerdict::Comparison;
    // The same version with a different fifth argument gives other bytes, as
    // scanFindsExactlyTheDamaged relies on.
    const QByteArray good = programImage(6, 1, 7601, 17514, 6000);
    QByteArray patched = good;
    // XOR with the nonzero 0x5a always changes the byte 100 from the end, while the version stays
    // the same.
    patched[patched.size() - 100] = char(patched.at(patched.size() - 100) ^ 0x5a);
    QTest::newRow("same version, same bytes") << good << good << int(C::Same);
    QTest::newRow("same version, one byte patched") << patched << good << int(C::Differs);
    // Updates change files: another revision in place says nothing about its content.
    QTest::newRow("newer revision than the source's")
        << programImage(6, 1, 7601, 24214, 6000) << good << int(C::NotCompared);
    QTest::newRow("the source lacks the file") << good << QByteArray("<none>") << int(C::NoCopy);
    PeWriter unversioned;
    unversioned.machine = PeWriter::Amd64;
    QByteArray otherUnversioned = unversioned.image() + "other bytes behind it";
    // The bytes differ, yet with no version on either side nothing is compared.
    QTest::newRow("no version to match") << unversioned.image() << otherUnversioned << int(C::NotCompared);
}

void TestObjSystemScanDamage::changedOnlyAgainstTheSameVersion()
{
    QFETCH(QByteArray, inPlace);
    QFETCH(QByteArray, trusted);
    QFETCH(int, comparison);

    QVERIFY(setUp("[System32]\nkernel32.dll\n"));
    m_trustedDir = std::make_unique<QTemporaryDir>();
    const QString path = kSystem + QStringLiteral("user32.dll");
    QVERIFY(m_target->addFile(path, inPlace));
    // Comparing with the sentinel works because QByteArray compares directly with a C string.
    if (trusted != "<none>")
        QVERIFY(ServedFiles::write(trustedHost(path), trusted));

    SystemFileCheck check(7601);
    check.setTrustedCopies(trustedLookup());
    const SystemFileVerdict verdict = check.check(path);
    QCOMPARE(int(verdict.comparison), comparison);
    // Only Differs makes a file unsound; NotCompared and NoCopy leave it sound.
    QCOMPARE(verdict.sound, comparison != int(SystemFileVerdict::Comparison::Differs));
    if (!verdict.sound) {
        QCOMPARE(verdict.state, SystemFileState::Changed);
        // The reason names the version the two copies share, the one programImage was given above.
        QVERIFY(verdict.reason.contains("6.1.7601.17514"));
    }
    // The hash is of the bytes in place, whether or not the file is sound.
    QCOMPARE(verdict.sha256, QCryptographicHash::hash(inPlace, QCryptographicHash::Sha256));
}

void TestObjSystemScanDamage::fileChangingWhileRead()
{
    QVERIFY(setUp("[System32]\nkernel32.dll\n"));
    const QString path = kSystem + QStringLiteral("busy.dll");
    const QString host = m_target->hostPath(path);
    QVERIFY(m_target->addFile(path, programImage()));

    // Changed during the first read only: the second read judges the file as it now is.
    SystemFileCheck check(7601);
    QVector<int> attempts;
    // The observer is called once for each read attempt, with the host path and a count that
    // starts at 1.
    check.setReadObserver([&](const QString &readHost, int attempt) {
        attempts.append(attempt);
        // Only the first attempt rewrites the file, so the second read sees 5000 zero bytes and
        // the verdict is built from that read.
        if (attempt == 1)
            QVERIFY(ServedFiles::write(readHost, QByteArray(5000, '\0')));
    });
    SystemFileVerdict verdict = check.check(path);
    QCOMPARE(attempts, (QVector<int>{1, 2}));
    QCOMPARE(verdict.state, SystemFileState::ZeroFilled);
    QCOMPARE(verdict.sha256, QCryptographicHash::hash(QByteArray(5000, '\0'), QCryptographicHash::Sha256));

    // Changed during both: not judged, and said so.
    QVERIFY(m_target->addFile(path, programImage()));
    attempts.clear();
    check.setReadObserver([&](const QString &readHost, int attempt) {
        attempts.append(attempt);
        // Each attempt writes a different image (3000 for attempt 1, 6000 for attempt 2), so both
        // reads see a change; after two attempts the check gives up.
        QVERIFY(ServedFiles::write(readHost, programImage(6, 1, 7601, 17514, 3000 * attempt)));
    });
    verdict = check.check(path);
    QCOMPARE(attempts, (QVector<int>{1, 2}));
    QVERIFY(!verdict.sound);
    QCOMPARE(verdict.state, SystemFileState::NotChecked);
    QVERIFY2(verdict.reason.contains("changed while it was read"), qPrintable(verdict.reason));
    // A file that could not be judged is left where it is, still a file.
    QVERIFY(QFileInfo(host).isFile());
}

void TestObjSystemScanDamage::fileTooLargeToKeep_data()
{
    // Files past what the check keeps in memory after its read (sparse here: the holes cost no disk):
    // their headers are read again from the disk, and the verdict is the same as for a small one.
    QTest::addColumn<QByteArray>("head");
    // -1 means a sound verdict is expected.
    QTest::addColumn<int>("state");
    QTest::newRow("whole program with a long tail") << programImage() << -1;
    // An empty head that is then resized holds only zeros.
    QTest::newRow("all zeros") << QByteArray() << int(SystemFileState::ZeroFilled);
    QTest::newRow("another build") << programImage(6, 2, 9200, 16384) << int(SystemFileState::OtherBuild);
}

void TestObjSystemScanDamage::fileTooLargeToKeep()
{
    QFETCH(QByteArray, head);
    QFETCH(int, state);
    QVERIFY(setUp("[System32]\nkernel32.dll\n"));
    const QString path = kSystem + QStringLiteral("large.dll");
    QVERIFY(m_target->addFile(path, head));
    QFile file(m_target->hostPath(path));
    // 256 MiB plus 4096 bytes, which is 268439552 bytes; resize fills the added length with zeros.
    const qint64 size = (qint64(256) << 20) + 4096;
    QVERIFY(file.resize(size));

    const SystemFileVerdict verdict = SystemFileCheck(7601).check(path);
    QCOMPARE(verdict.sound, state < 0);
    if (state >= 0)
        QCOMPARE(int(verdict.state), state);
    else
        QCOMPARE(verdict.version, QStringLiteral("6.1.7601.17514"));
    // A SHA-256 digest is 32 bytes long: the hash is produced even when the content is not kept.
    QCOMPARE(verdict.sha256.size(), 32);
}

void TestObjSystemScanDamage::unreadableFileIsNotChecked()
{
    // Root would read the file anyway, and the verdict would no longer be NotChecked.
    if (::geteuid() == 0)
        QSKIP("runs as root, who may read a file without read permission");
    QVERIFY(setUp("[System32]\nkernel32.dll\n"));
    const QString path = kSystem + QStringLiteral("locked.dll");
    QVERIFY(m_target->addFile(path, QByteArray(64, '\0')));
    // An empty permission set removes every read, write and execute bit.
    QVERIFY(QFile::setPermissions(m_target->hostPath(path), QFileDevice::Permissions()));
    const SystemFileVerdict verdict = SystemFileCheck(7601).check(path);
    // Permissions are restored before any assertion, because a failing QVERIFY returns at once and
    // tearDown must still be able to remove the file.
    QFile::setPermissions(m_target->hostPath(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(!verdict.sound);
    QCOMPARE(verdict.state, SystemFileState::NotChecked);
    QVERIFY2(verdict.reason.startsWith("The file cannot be opened"), qPrintable(verdict.reason));
}

void TestObjSystemScanDamage::copiesOfBytes_data()
{
    // Copies meant for the system folder (a download) are judged as files in place are, and so is each
    // way an image can be cut or broken.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state");

    const QByteArray good = programImage();
    QByteArray noPeSignature = good;
    // e_lfanew is read little-endian from offsets 60 and 61; bytes 0x80 and 0x00, for example,
    // give 128.
    const int lfanew = quint8(good[60]) | (quint8(good[61]) << 8);
    // Overwrites the first byte of the signature at that offset.
    noPeSignature[lfanew] = 'X';
    QByteArray farHeader = good;
    // Offset 62 is the third byte of e_lfanew, so 0x7f adds 0x7f0000 (8323072) to the offset.
    farHeader[62] = char(0x7f); // e_lfanew far past the end
    // "NE" takes the place of the signature; the row expects such a 16-bit image to pass.
    QByteArray sixteenBit = good.left(lfanew + 64);
    sixteenBit[lfanew] = 'N';
    sixteenBit[lfanew + 1] = 'E';
    QTest::newRow("whole image") << "a.dll" << good << -1;
    QTest::newRow("16-bit program") << "comm.drv" << sixteenBit << -1;
    // 24 bytes are the 4-byte signature and the 20-byte file header; only 40 bytes of the optional
    // header follow.
    QTest::newRow("headers only") << "a.dll" << good.left(lfanew + 24 + 40) << int(SystemFileState::NotAProgram);
    QTest::newRow("DOS header only") << "a.dll" << good.left(64) << int(SystemFileState::NotAProgram);
    QTest::newRow("shorter than a DOS header") << "a.dll" << good.left(40) << int(SystemFileState::NotAProgram);
    QTest::newRow("cut in its last section") << "a.dll" << truncatedProgram() << int(SystemFileState::NotAProgram);
    QTest::newRow("no PE signature") << "a.ocx" << noPeSignature << int(SystemFileState::NotAProgram);
    QTest::newRow("PE header past the end") << "a.cpl" << farHeader << int(SystemFileState::NotAProgram);
    // The same cut image is expected to pass under a .mui name, while under .dll it does not.
    QTest::newRow("cut image, not a program name") << "a.mui" << truncatedProgram() << -1;
    QTest::newRow("another build") << "a.drv" << programImage(6, 3, 9600, 17031) << int(SystemFileState::OtherBuild);
    QTest::newRow("empty") << "a.exe" << QByteArray() << int(SystemFileState::Empty);
    // Three zero bytes count as ZeroFilled; zero length counts as Empty.
    QTest::newRow("zeros") << "a.exe" << QByteArray(3, '\0') << int(SystemFileState::ZeroFilled);
}

void TestObjSystemScanDamage::copiesOfBytes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    // Judges the bytes alone, with no file on disk, against build 7601.
    const SystemFileVerdict verdict = SystemFileCheck::checkContent(name, bytes, 7601);
    QCOMPARE(verdict.sound, state < 0);
    if (state >= 0) {
        QCOMPARE(int(verdict.state), state);
        QVERIFY(!verdict.reason.isEmpty());
    }
}

void TestObjSystemScanDamage::scanFindsExactlyTheDamaged()
{
    const QVector<Planting> all = plantings();
    // The D: path comes first, and the test expects it to end up among the unchecked files, not
    // the findings.
    QByteArray list = "D:\\Windows\\System32\\elsewhere.dll\n[System32]\nkernel32.dll\n";
    for (const Planting &p : all)
        list += p.name.toUtf8() + '\n';
    // altered.dll comes last, so its Changed finding closes the expected list.
    list += "altered.dll\n";
    QVERIFY(setUp(list));
    for (const Planting &p : all)
        QVERIFY2(plant(p), qPrintable(p.name));
    // A healthy installation holds altered.dll at the same version as the target, with other bytes.
    m_trustedDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_target->addFile(kSystem + "altered.dll", programImage(6, 1, 7601, 17514, 5000)));
    // The same version as the copy in place, with a different fifth argument, so only the hashes
    // differ.
    QVERIFY(ServedFiles::write(trustedHost(kSystem + "altered.dll"), programImage(6, 1, 7601, 17514, 5001)));
    // sound.dll's trusted copy matches the file in place, so it must not be recorded.
    QVERIFY(ServedFiles::write(trustedHost(kSystem + "sound.dll"), programImage()));
    m_worker->setTrustedCopies(trustedLookup());

    QVERIFY(scan());

    QStringList expected;
    QVector<int> states;
    // Expected findings follow the list's order: the damaged plantings, then altered.dll.
    for (const Planting &p : all) {
        if (p.state >= 0) {
            expected << kSystem + p.name;
            states << p.state;
        }
    }
    expected << kSystem + "altered.dll";
    states << int(SystemFileState::Changed);
    QCOMPARE(recordedPaths(), expected);
    for (int i = 0; i < expected.size(); ++i) {
        const ScanFinding *finding = m_worker->finding(i);
        QCOMPARE(finding->category(), ScanCategory::SystemFiles);
        QCOMPARE(int(finding->details().state), states.at(i));
        QVERIFY(!finding->reason().isEmpty());
    }
    QCOMPARE(Global::readIniData(QStringLiteral("LastScanErrorCount")), QString::number(expected.size()));

    // The path the door cannot settle is listed with its reason and counted once; it is not a finding.
    const QVector<ObjSystemScan::UncheckedFile> unchecked = m_worker->uncheckedFiles();
    QCOMPARE(unchecked.size(), 1);
    QCOMPARE(unchecked.at(0).path, QStringLiteral("D:\\Windows\\System32\\elsewhere.dll"));
    QVERIFY(!unchecked.at(0).reason.isEmpty());
    QCOMPARE(m_worker->uncheckedCount(), 1);
}

void TestObjSystemScanDamage::repairKeepsTheDamagedAndReplacesThem()
{
    const QVector<Planting> all = plantings();
    QByteArray list = "[System32]\nkernel32.dll\n";
    for (const Planting &p : all)
        list += p.name.toUtf8() + '\n';
    QVERIFY(setUp(list));
    QHash<QString, QByteArray> served;
    for (int i = 0; i < all.size(); ++i) {
        const Planting &p = all.at(i);
        QVERIFY2(plant(p), qPrintable(p.name));
        if (p.state < 0)
            continue;
        // Each served copy differs from every other: .nls files get "locale table " plus the
        // index, and the rest get revision 17514+i.
        const QByteArray good = p.name.endsWith(".nls") ? QByteArray("locale table ") + QByteArray::number(i)
                                                        : programImage(6, 1, 7601, quint16(17514 + i), 3000 + i);
        served.insert(p.name, good);
        QVERIFY(serve("System32/" + p.name, good));
    }
    QVERIFY(publish());
    QVERIFY(scan());
    const QStringList found = recordedPaths();
    // Each NotAFile planting must log this warning; ignoreMessage fails the test if the warning
    // never appears.
    for (const char *name : {"folder.dll", "pipe.dll", "outside.dll"}) {
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(
                QStringLiteral("system file not restored: .*%1.* \"Not replaced: ").arg(QLatin1String(name))));
    }
    QVERIFY(repair());

    // The folder is named after today's date, so a run that crosses midnight would compute another
    // folder.
    const QString kept = m_programDir.path() + "/Damaged/" + QDate::currentDate().toString("yyyy-MM-dd")
                         + "/Windows/System32/";
    QCOMPARE(ObjSystemScan::damagedFolder() + "/Windows/System32/", kept);
    QStringList secondExpected;
    int fixed = 0;
    for (int i = 0; i < found.size(); ++i) {
        const ScanFinding *finding = m_worker->finding(i);
        const QString name = finding->name().mid(kSystem.size());
        // Dereferenced without checking, since every recorded name came from the plantings.
        const Planting p = *std::find_if(all.begin(), all.end(), [&](const Planting &x) { return x.name == name; });
        if (p.state == int(SystemFileState::NotAFile)) {
            // Nothing but a file is moved aside: a folder (with a user's file in it), a pipe or a link stays,
            // and says why.
            QCOMPARE(finding->outcome(), FindingOutcome::Failed);
            QVERIFY2(finding->failureReason().startsWith("Not replaced"), qPrintable(finding->failureReason()));
            // Checked through both calls because exists() follows links, and a link moved into the
            // folder would otherwise go unseen.
            QVERIFY(!QFileInfo::exists(kept + name) && !QFileInfo(kept + name).isSymLink());
            secondExpected << finding->name();
            continue;
        }
        QVERIFY2(finding->outcome() == FindingOutcome::Fixed, qPrintable(name + ": " + finding->failureReason()));
        ++fixed;
        QCOMPARE(targetBytes(finding->name()), served.value(name));
        // No part file may be left beside a replaced file.
        QVERIFY(!QFileInfo::exists(m_target->hostPath(finding->name()) + Tool::kPartSuffix));
        // A missing file has nothing to keep aside; every other fixed file must be kept with its
        // original bytes.
        if (p.state == int(SystemFileState::Missing))
            QVERIFY(!QFileInfo::exists(kept + name));
        else
            QCOMPARE(ServedFiles::read(kept + name), p.bytes);
    }
    // Every finding is either fixed or one of the NotAFile failures; there is no third outcome.
    QCOMPARE(fixed, found.size() - secondExpected.size());
    QVERIFY(QFileInfo(m_target->hostPath(kSystem + "folder.dll") + "/inside.txt").isFile());
    QVERIFY(QFileInfo(m_target->hostPath(kSystem + "outside.dll")).isSymLink());
    // The file outside the target, reached through the link, must still hold its original image.
    QCOMPARE(ServedFiles::read(m_outside), programImage());

    // The second scan finds only what was left with its reason.
    QVERIFY(scan());
    // Only the three NotAFile paths remain, in the same order.
    QCOMPARE(recordedPaths(), secondExpected);
}

void TestObjSystemScanDamage::copyOfAnotherBuildIsRefused_data()
{
    // Signed, listed and whole, but not seen to fit: the list proves where a copy came from, not that it
    // fits this Windows.
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("why");
    QTest::newRow("Windows 8's copy") << programImage(6, 2, 9200, 16384) << "this Windows is build 7601";
    PeWriter unversioned;
    unversioned.machine = PeWriter::Amd64;
    // A valid image with no version is expected to be refused with its own reason.
    QTest::newRow("a copy without a version") << unversioned.image() << "it carries no version";
}

void TestObjSystemScanDamage::copyOfAnotherBuildIsRefused()
{
    QFETCH(QByteArray, served);
    QFETCH(QString, why);
    QVERIFY(setUp("[System32]\nzeroed.dll\n"));
    const QByteArray zeros(4096, '\0');
    // 4096 zero bytes: the scan records this as ZeroFilled, and the repair has a served copy to
    // try.
    QVERIFY(m_target->addFile(kSystem + "zeroed.dll", zeros));
    QVERIFY(serve("System32/zeroed.dll", served));
    QVERIFY(publish());
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 1);
    // The expected warning carries the reason from the row, escaped so that its text is matched
    // literally.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("system file not restored: .*" + QRegularExpression::escape(why)));
    QVERIFY(repair());

    // 2 is the failed outcome, as in the other tests.
    QCOMPARE(m_page->outcomes, QVector<int>{2});
    QVERIFY2(m_worker->finding(0)->failureReason().contains(why),
             qPrintable(m_worker->finding(0)->failureReason()));
    QCOMPARE(targetBytes(kSystem + "zeroed.dll"), zeros);
    // Nothing was replaced, so nothing may have been kept aside.
    QVERIFY(!QFileInfo::exists(ObjSystemScan::damagedFolder() + "/Windows/System32/zeroed.dll"));
}

void TestObjSystemScanDamage::damagedKernelLeavesTheRegistrysBuild()
{
    // kernel32.dll itself zeroed: it is damage, and the build other files are held to comes from the
    // registry instead, so another build's file is still told apart.
    QVERIFY(setUp("[System32]\nkernel32.dll\nwindows8.dll\nsound.dll\n"));
    // kernel32.dll itself is the damaged file here, so the build can no longer be read from it.
    QVERIFY(m_target->addFile(kSystem + "kernel32.dll", QByteArray(4096, '\0')));
    QVERIFY(m_target->addFile(kSystem + "windows8.dll", programImage(6, 2, 9200, 16384)));
    QVERIFY(m_target->addFile(kSystem + "sound.dll", programImage()));
    // The build is still 7601, so windows8.dll is still told apart while sound.dll passes.
    QCOMPARE(SystemFileCheck::readTargetBuild(), 7601);
    QVERIFY(scan());
    QCOMPARE(recordedPaths(), (QStringList{kSystem + "kernel32.dll", kSystem + "windows8.dll"}));
    QCOMPARE(m_worker->finding(0)->details().state, SystemFileState::ZeroFilled);
    QCOMPARE(m_worker->finding(1)->details().state, SystemFileState::OtherBuild);
}

void TestObjSystemScanDamage::replacingWriteIsWholeOrNothing_data()
{
    QTest::addColumn<QString>("inPlace"); // "file" or "folder"
    QTest::addColumn<bool>("written");
    QTest::newRow("over a file") << "file" << true;
    QTest::newRow("over a folder") << "folder" << false;
}

void TestObjSystemScanDamage::replacingWriteIsWholeOrNothing()
{
    QFETCH(QString, inPlace);
    QFETCH(bool, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString host = dir.filePath("a.dll");
    // The journal's folder does not exist yet; the call must create what it needs and remove the
    // file afterwards.
    const QString journal = dir.filePath("journal/restoring.txt");
    if (inPlace == "file")
        QVERIFY(ServedFiles::write(host, "old bytes"));
    else
        QVERIFY(ServedFiles::write(host + "/kept.txt", "a user's file"));

    QString reason;
    // Starts true so the test can see the call set it to false.
    bool deferred = true;
    // Over a folder, the call must return false and leave the folder and its contents as they
    // were.
    QCOMPARE(Tool::writeFileReplacing(host, "new bytes", journal, &reason, &deferred), written);
    QVERIFY(!deferred);
    // Neither outcome may leave a part file or a journal behind.
    QVERIFY(!QFileInfo::exists(host + Tool::kPartSuffix));
    QVERIFY(!QFileInfo::exists(journal));
    if (written) {
        QVERIFY(reason.isEmpty());
        QCOMPARE(ServedFiles::read(host), QByteArray("new bytes"));
    } else {
        QVERIFY(!reason.isEmpty());
        QCOMPARE(ServedFiles::read(host + "/kept.txt"), QByteArray("a user's file"));
    }
}

void TestObjSystemScanDamage::replacementKeepsAccessRules_data()
{
    QTest::addColumn<uint>("mode");
    // A row with true is skipped when the test does not run as root.
    QTest::addColumn<bool>("otherOwner"); // owned by another account: only root may give a file away
    QTest::newRow("mode 0640") << 0640u << false;
    QTest::newRow("read-only 0444") << 0444u << false;
    QTest::newRow("executable 0750") << 0750u << false;
    QTest::newRow("another owner, 0640") << 0640u << true;
}

// The file put over a damaged one has the access rules of the one it replaces, not this process's defaults.
void TestObjSystemScanDamage::replacementKeepsAccessRules()
{
    QFETCH(uint, mode);
    QFETCH(bool, otherOwner);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("only root can give a file to another account");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString host = dir.filePath("a.dll");
    QVERIFY(ServedFiles::write(host, "old bytes"));
    const QByteArray name = QFile::encodeName(host);
    // Any ids other than the process's will do; chown to them needs root.
    const uid_t owner = otherOwner ? 4321 : ::geteuid();
    const gid_t group = otherOwner ? 4322 : ::getegid();
    if (otherOwner)
        QVERIFY(::chown(name.constData(), owner, group) == 0);
    QVERIFY(::chmod(name.constData(), mode) == 0);

    QString reason;
    bool deferred = true;
    // An empty journal path: the write must still succeed and leave deferred false.
    QVERIFY2(Tool::writeFileReplacing(host, "new bytes", QString(), &reason, &deferred), qPrintable(reason));
    QCOMPARE(ServedFiles::read(host), QByteArray("new bytes"));
    struct stat now {};
    QVERIFY(::stat(name.constData(), &now) == 0);
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits:
    // 0100640 becomes 0640.
    QCOMPARE(uint(now.st_mode & 07777), mode);
    QCOMPARE(now.st_uid, owner);
    QCOMPARE(now.st_gid, group);
}

QTEST_GUILESS_MAIN(TestObjSystemScanDamage)
#include "tst_objsystemscan_damage.moc"
