// The system-file worker's repair from the user's sources: an install image with no file server running, the
// build check on what a source and a server give, and a list of servers where one that lacks a file hands it
// on to the next. Fixture: the 64-bit Windows 7 target of the worker tests (build 7601, Professional).

#include "restore/restorefixture.h"
#include "workers/sysscanfixture.h"

#include "restore/restoresettings.h"

using namespace RestoreFixture;

class TestRestoreRepair final : public QObject, private SysScanFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void repairsFromInstallImageWithoutServer();
    void serversAfterSourcesEachHandOn();
    void serverFileOfAnotherBuildIsRefused();
    void alteredFileIsFoundAndReplacedFromTheImage();

private:
    QString image() const { return m_media.filePath(QStringLiteral("install.wim")); }
    // A second signed server beside the fixture's, with the same key.
    bool startSecondServer(const QString &belowWindows, const QByteArray &bytes);

    QTemporaryDir m_media;
    QTemporaryDir m_secondDir;
    std::unique_ptr<TestFileServer> m_second;
    QByteArray m_a;
};

void TestRestoreRepair::initTestCase()
{
    QVERIFY(prepareProgramFolder());
    QVERIFY(m_media.isValid());
    // Windows 7 Professional SP1 x64 in the image's XML; a.dll of the target's build, b.dll of Windows 8's.
    m_a = program(7601, 17514, 6, 1, PeWriter::Amd64, "a from the image");
    const QString folder = m_media.filePath(QStringLiteral("capture"));
    QVERIFY(writeFile(folder + QStringLiteral("/Windows/System32/a.dll"), m_a));
    QVERIFY(writeFile(folder + QStringLiteral("/Windows/System32/b.dll"), program(9200, 16384, 6, 2)));
    ImageProperties properties{QStringLiteral("Professional"), QStringLiteral("9"), 7601, 17514};
    QVERIFY(capture(folder, image(), properties, {QStringLiteral("--solid")}));
}

void TestRestoreRepair::init()
{
    m_second.reset();
}

void TestRestoreRepair::cleanup()
{
    RestoreSettings::setSources({});
    RestoreSettings::setServers({});
    m_second.reset();
    tearDown();
}

bool TestRestoreRepair::startSecondServer(const QString &belowWindows, const QByteArray &bytes)
{
    if (!m_secondDir.isValid()
        || !ServedFiles::write(m_secondDir.filePath(QStringLiteral("base/win7_x64_pro/") + belowWindows), bytes)
        || !runRepositoryBuilder({QStringLiteral("--key"), m_keyDir.filePath(QStringLiteral("manifest-private.pem")),
                                  m_secondDir.filePath(QStringLiteral("base"))}))
        return false;
    m_second = std::make_unique<TestFileServer>(m_secondDir.path());
    return m_second->start();
}

void TestRestoreRepair::repairsFromInstallImageWithoutServer()
{
    QVERIFY(setUp("[System32]\na.dll\nb.dll\nc.dll\n"));
    // No server at all: the fixture's is stopped, and none is set.
    m_server.reset();
    RestoreSettings::setSources({image()});
    RestoreSettings::setServers({});
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 3);
    QVERIFY(repair());

    QCOMPARE(recordStatuses(), (QVector<int>{1, 2, 2}));
    QCOMPARE(targetBytes("C:\\Windows\\System32\\a.dll"), m_a);
    QCOMPARE(m_worker->finding(0)->restoredFrom(),
             QStringLiteral("install image %1, image 1").arg(QDir::toNativeSeparators(image())));
    // Another build's file is refused and not written.
    QCOMPARE(targetBytes("C:\\Windows\\System32\\b.dll"), QByteArray("<missing>"));
    QVERIFY2(m_worker->finding(1)->failureReason().contains(
                 QStringLiteral("its b.dll is for Windows build 9200; this Windows is build 7601")),
             qPrintable(m_worker->finding(1)->failureReason()));
    QVERIFY(m_worker->finding(1)->restoredFrom().isEmpty());
    QVERIFY2(m_worker->finding(2)->failureReason().contains(
                 QStringLiteral("the image does not hold C:\\Windows\\System32\\c.dll")),
             qPrintable(m_worker->finding(2)->failureReason()));
    QCOMPARE(m_page->statuses, (StatusList{{10, 3}, {11, 1}, {11, 2}, {11, 3}, {12, 3}}));
    QCOMPARE(Global::readIniData(QStringLiteral("LastFixErrorCount")), QStringLiteral("1"));
}

void TestRestoreRepair::serversAfterSourcesEachHandOn()
{
    QVERIFY(setUp("[System32]\nc.dll\n"));
    // The image lacks c.dll, the first server lacks it too (its list is signed all the same), the second has it.
    QVERIFY(serve("System32/other.dll", "other"));
    QVERIFY(publish());
    QVERIFY(startSecondServer(QStringLiteral("System32/c.dll"), "c from the second server"));
    const QString second = m_second->url(QStringLiteral("/base"));
    RestoreSettings::setSources({image()});
    RestoreSettings::setServers({Global::strServerUrl.value(), second});
    QVERIFY(scan());
    QVERIFY(repair());

    QCOMPARE(recordStatuses(), (QVector<int>{1}));
    QCOMPARE(targetBytes("C:\\Windows\\System32\\c.dll"), QByteArray("c from the second server"));
    QCOMPARE(m_worker->finding(0)->restoredFrom(), QStringLiteral("file server %1").arg(second));
    QCOMPARE(m_page->statuses, (StatusList{{10, 1}, {11, 1}, {12, 1}}));
}

// The user's install image is also what a file in place is compared with: a.dll at the image's version with
// other bytes is found changed, kept aside and replaced with the image's copy.
void TestRestoreRepair::alteredFileIsFoundAndReplacedFromTheImage()
{
    QVERIFY(setUp("[System32]\na.dll\n"));
    m_server.reset();
    const QByteArray altered = program(7601, 17514, 6, 1, PeWriter::Amd64, "patched in place");
    QVERIFY(m_target->addFile(QStringLiteral("C:\\Windows\\System32\\a.dll"), altered));
    RestoreSettings::setSources({image()});
    RestoreSettings::setServers({});
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 1);
    QCOMPARE(m_worker->finding(0)->details().state, SystemFileState::Changed);

    QVERIFY(repair());
    QCOMPARE(recordStatuses(), (QVector<int>{1}));
    QCOMPARE(targetBytes("C:\\Windows\\System32\\a.dll"), m_a);
    QCOMPARE(readFile(ObjSystemScan::damagedFolder() + QStringLiteral("/Windows/System32/a.dll")), altered);
    QVERIFY(m_worker->finding(0)->restoredFrom().startsWith(QStringLiteral("install image ")));
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 0);
}

void TestRestoreRepair::serverFileOfAnotherBuildIsRefused()
{
    QVERIFY(setUp("[System32]\nuser32.dll\n"));
    QVERIFY(serve("System32/user32.dll", program(17763, 1)));
    QVERIFY(publish());
    QVERIFY(scan());
    QVERIFY(repair());

    QCOMPARE(recordStatuses(), (QVector<int>{2}));
    QCOMPARE(targetBytes("C:\\Windows\\System32\\user32.dll"), QByteArray("<missing>"));
    const QString reason = m_worker->finding(0)->failureReason();
    QVERIFY2(
        reason
            == QStringLiteral("file server %1: its user32.dll is for Windows build 17763; this Windows is build 7601")
                   .arg(Global::strServerUrl.value()),
        qPrintable(reason));
    // Not kept in the program's folder either.
    for (const QString &kept : filesBelow(m_programDir.filePath(QStringLiteral("SysScan"))))
        QVERIFY2(!kept.endsWith(QStringLiteral("user32.dll"), Qt::CaseInsensitive), qPrintable(kept));
}

QTEST_GUILESS_MAIN(TestRestoreRepair)
#include "tst_restorerepair.moc"
