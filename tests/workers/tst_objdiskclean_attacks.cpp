// The disk junk worker's clean under attack, as someone with write access to the mounted disk would try
// it: links swapped in and out by another thread while the clean runs, at the rule folder, above it and
// below it; a mount inside the junk; a hard link to an outside file. Nothing outside the rule folder may
// change, whatever the timing.

#include "workers/diskworkerfixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRounds = 12;
constexpr int kSubFiles = 24;

// Every file below a folder (links not followed) by relative name, with its bytes: the same before and
// after means nothing there was deleted, replaced or written.
QByteArray treeChecksum(const QString &root)
{
    QStringList names;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next().mid(root.size());
    names.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &name : names) {
        QFile f(root + name);
        hash.addData(name.toUtf8());
        if (f.open(QIODevice::ReadOnly))
            hash.addData(f.readAll());
        hash.addData("\n", 1);
    }
    return hash.result().toHex();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Swaps one entry for a link and back in a tight loop on a thread of its own, until stopped; the entry is
// as it was once stop() returns. The first swap is made before start() returns, so the clean always
// begins with the link in place.
class Swapper {
public:
    Swapper(const QString &path, const QString &linkTarget)
        : m_path(QFile::encodeName(path)), m_aside(QFile::encodeName(path + QStringLiteral(".orig"))),
          m_target(QFile::encodeName(linkTarget))
    {
    }
    bool start()
    {
        if (!swapIn())
            return false;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                swapOut();
                std::this_thread::yield();
                swapIn();
                std::this_thread::yield();
                m_swaps.fetch_add(1);
            }
            swapOut();
        });
        return true;
    }
    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    int swaps() const { return m_swaps.load(); }

private:
    bool swapIn()
    {
        return ::rename(m_path.constData(), m_aside.constData()) == 0
            && ::symlink(m_target.constData(), m_path.constData()) == 0;
    }
    void swapOut()
    {
        ::unlink(m_path.constData());
        ::rename(m_aside.constData(), m_path.constData());
    }

    QByteArray m_path;
    QByteArray m_aside;
    QByteArray m_target;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_swaps{0};
};

} // namespace

class TestObjDiskCleanAttacks final : public QObject, private DiskWorkerFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void swappedLinksLeadNowhere_data();
    void swappedLinksLeadNowhere();
    void mountsInsideTheJunkAreNotEntered();
    void hardLinkLosesOnlyTheInsideName();

private:
    // The junk (Temp\a.tmp, Temp\sub\bNN.tmp) and an outside folder of the host that mirrors it both as
    // itself and below "Temp", so a link swapped in at any level leads to files of the same names.
    void makeJunk();
    QString localHost() const { return QFileInfo(tempHost()).path(); }

    QTemporaryDir m_outside;
};

void TestObjDiskCleanAttacks::initTestCase()
{
    QVERIFY(prepareProgramFolder());
    QVERIFY(m_outside.isValid());
    const QString root = m_outside.path();
    for (const QString &base : {root, root + QStringLiteral("/Temp")}) {
        QVERIFY(writeFile(base + QStringLiteral("/a.tmp"), "outside a"));
        for (int i = 0; i < kSubFiles; ++i) {
            const QString name = QStringLiteral("/sub/b%1.tmp").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(writeFile(base + name, "outside" + name.toUtf8()));
        }
    }
}

void TestObjDiskCleanAttacks::init()
{
    QVERIFY2(setUp(), "fixture target");
}

void TestObjDiskCleanAttacks::cleanup()
{
    tearDown();
}

void TestObjDiskCleanAttacks::makeJunk()
{
    tempFile(QStringLiteral("a.tmp"));
    for (int i = 0; i < kSubFiles; ++i)
        tempFile(QStringLiteral("sub/b%1.tmp").arg(i, 2, 10, QLatin1Char('0')));
}

void TestObjDiskCleanAttacks::swappedLinksLeadNowhere_data()
{
    QTest::addColumn<QString>("swapped");       // below the user's AppData\Local; "." is Local itself
    QTest::addColumn<QString>("linkTarget");    // below the outside folder

    QTest::newRow("ancestor of the rule folder") << "." << "";
    QTest::newRow("rule folder") << "Temp" << "";
    QTest::newRow("subfolder") << "Temp/sub" << "sub";
    QTest::newRow("file") << "Temp/a.tmp" << "a.tmp";
}

void TestObjDiskCleanAttacks::swappedLinksLeadNowhere()
{
    QFETCH(QString, swapped);
    QFETCH(QString, linkTarget);

    const QByteArray outsideBefore = treeChecksum(m_outside.path());
    addRule(QStringLiteral("%TEMP%"));
    const QString path = swapped == QLatin1String(".") ? localHost() : localHost() + QLatin1Char('/') + swapped;
    int swaps = 0;
    for (int round = 0; round < kRounds; ++round) {
        makeJunk();
        QVERIFY(scan());
        QCOMPARE(m_worker->findingCount(), 1 + kSubFiles);

        Swapper swapper(path, m_outside.path() + QLatin1Char('/') + linkTarget);
        QVERIFY2(swapper.start(), std::strerror(errno));
        const bool cleaned = clean();
        swapper.stop();
        swaps += swapper.swaps();
        QVERIFY(cleaned);
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(treeChecksum(m_outside.path()), outsideBefore);
    }
    qInfo("%d swaps over %d cleans", swaps, kRounds);
}

void TestObjDiskCleanAttacks::mountsInsideTheJunkAreNotEntered()
{
    const QString outside = m_outside.path();
    const QByteArray outsideBefore = treeChecksum(outside);
    makeJunk();
    const QString mountPoint = tempHost(QStringLiteral("mnt"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount(QFile::encodeName(outside).constData(), QFile::encodeName(mountPoint).constData(), nullptr,
                MS_BIND, nullptr) != 0) {
        QSKIP(qPrintable(QStringLiteral("bind mounts are not permitted here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    }
    TDiskScanInfo *rule = addRule(QStringLiteral("%TEMP%"));
    const bool scanned = scan();

    // A mount laid over a recorded folder after the scan: the clean must not reach through it.
    const QString sub = tempHost(QStringLiteral("sub"));
    const bool subMounted = ::mount(QFile::encodeName(outside + QStringLiteral("/sub")).constData(),
                                    QFile::encodeName(sub).constData(), nullptr, MS_BIND, nullptr) == 0;
    const QStringList recorded = m_worker->foundFiles(rule);
    const bool cleaned = clean();
    const QVector<int> outcomes = m_page->outcomes;
    if (subMounted)
        ::umount2(QFile::encodeName(sub).constData(), MNT_DETACH);
    ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);

    QVERIFY(scanned && cleaned && subMounted);
    QCOMPARE(treeChecksum(outside), outsideBefore);
    QCOMPARE(recorded.size(), 1 + kSubFiles);
    for (const QString &path : recorded)
        QVERIFY2(!path.contains(QLatin1String("/mnt/")), qPrintable(path));
    // a.tmp went; the files below the mount were left, as was the junk hidden under it.
    QCOMPARE(outcomes.value(0), 1);
    QCOMPARE(outcomes.count(2), kSubFiles);
    QCOMPARE(QDir(sub).entryList(QDir::Files).size(), kSubFiles);
}

void TestObjDiskCleanAttacks::hardLinkLosesOnlyTheInsideName()
{
    const QString outsideFile = m_outside.path() + QStringLiteral("/linked.doc");
    QVERIFY(writeFile(outsideFile, "outside, linked"));
    const QByteArray outsideBefore = treeChecksum(m_outside.path());
    QVERIFY(QDir().mkpath(tempHost()));
    if (::link(QFile::encodeName(outsideFile).constData(), QFile::encodeName(tempHost(QStringLiteral("hard.tmp"))).constData()) != 0)
        QSKIP(qPrintable(QStringLiteral("no hard link across these folders: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    addRule(QStringLiteral("%TEMP%"));
    QVERIFY(scan());
    QVERIFY(clean());
    QCOMPARE(m_page->outcomes, QVector<int>{1});
    QVERIFY(!QFileInfo::exists(tempHost(QStringLiteral("hard.tmp"))));
    QCOMPARE(treeChecksum(m_outside.path()), outsideBefore);
    QVERIFY(QFile::remove(outsideFile));
}

QTEST_MAIN(TestObjDiskCleanAttacks)
#include "tst_objdiskclean_attacks.moc"
