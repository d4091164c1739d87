// The download of one missing system file: where it is fetched from, where it is kept, and what it tells
// its worker.

#include "core/global.h"
#include "util/timing.h"
#include "net/systemfiledownload.h"
#include "support/testfileserver.h"
#include "support/testedition.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each test gets fresh globals and a fresh TestFileServer from init(), while initTestCase writes
// the served files and shortens the download timers once.
class TestSystemFileDownload final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void paths_data();
    void paths();
    void downloadLandsInSysScan_data();
    void downloadLandsInSysScan();
    void secondDownloadReportsEachSignalOnce();
    void failedDownloadLeavesNoFile();
    void pathThatClimbsOutIsRefused_data();
    void pathThatClimbsOutIsRefused();

private:
    QTemporaryDir m_serverRoot;
    QTemporaryDir m_program;
    // Replaced in each init(), so the request log and rules start empty; the empty-log check and
    // the 403 rule depend on that.
    QScopedPointer<TestFileServer> m_server;
};

void TestSystemFileDownload::initTestCase()
{
    QVERIFY(m_serverRoot.isValid() && m_program.isValid());
    QVERIFY(ServedFiles::write(m_serverRoot.path() + "/win7_x64_pro/System32/kernel32.dll", "kernel32 bytes"));
    QVERIFY(ServedFiles::write(m_serverRoot.path() + "/win7_x64_pro/System32/drivers/etc/hosts.sys", "hosts bytes"));
    QVERIFY(ServedFiles::write(m_serverRoot.path() + "/win7_x64_pro/System32/ver..2.dll", "dotted bytes"));
    // A 50 ms tick and a 600 ms stall limit keep the tests short; cleanupTestCase restores the
    // defaults.
    Timing::setForTests(Timing::DownloadTick, 50);
    Timing::setForTests(Timing::DownloadStall, 600);
}

void TestSystemFileDownload::init()
{
    Global::resetForTests();
    Global::strCurrentPath = m_program.path();
    Global::setDataFolder(m_program.path());
    m_server.reset(new TestFileServer(m_serverRoot.path()));
    QVERIFY(m_server->start());
    TestEdition::change([&](Edition &edition) { edition.serverUrl = m_server->url("/win7_x64_pro/"); });
    // Removing SysScan keeps one test's downloads from showing up in the next.
    QDir(m_program.path() + "/SysScan").removeRecursively();
}

void TestSystemFileDownload::cleanupTestCase()
{
    m_server.reset();
    Timing::restoreDefaults();
    Global::resetForTests();
}

void TestSystemFileDownload::paths_data()
{
    QTest::addColumn<QString>("systemPath");
    QTest::addColumn<QString>("fileName");
    // urlTail follows the edition URL with the Windows folder dropped and slashes turned forward;
    // localTail keeps "Windows" and backslashes under SysScan.
    QTest::addColumn<QString>("urlTail");
    QTest::addColumn<QString>("localTail");

    QTest::newRow("system folder") << "C:\\Windows\\System32\\kernel32.dll" << "kernel32.dll"
                                   << "System32/kernel32.dll" << "Windows\\System32\\kernel32.dll";
    QTest::newRow("deeper folder keeps every level")
            << "C:\\Windows\\System32\\drivers\\etc\\hosts.sys" << "hosts.sys"
            << "System32/drivers/etc/hosts.sys" << "Windows\\System32\\drivers\\etc\\hosts.sys";
    QTest::newRow("file right in the Windows folder") << "C:\\Windows\\notepad.exe" << "notepad.exe"
                                                      << "notepad.exe" << "Windows\\notepad.exe";
}

void TestSystemFileDownload::paths()
{
    QFETCH(QString, systemPath);
    QFETCH(QString, fileName);
    QFETCH(QString, urlTail);
    QFETCH(QString, localTail);

    // A data folder given with forward slashes comes back from downloadFolder() with backslashes
    // and a trailing "SysScan\".
    Global::setDataFolder(QStringLiteral("/opt/fixwarden"));
    TestEdition::change([](Edition &edition) { edition.serverUrl = QStringLiteral("http://files.example/win7_x64_pro/"); });
    QCOMPARE(SystemFileDownload::downloadFolder(), QStringLiteral("\\opt\\fixwarden\\SysScan\\"));
    QCOMPARE(SystemFileDownload::urlFor(systemPath), "http://files.example/win7_x64_pro/" + urlTail);
    QCOMPARE(SystemFileDownload::localPathFor(systemPath, fileName), "\\opt\\fixwarden\\SysScan\\" + localTail);
}

void TestSystemFileDownload::downloadLandsInSysScan_data()
{
    QTest::addColumn<QString>("systemPath");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("hostTail");
    // hostTail is where the file must appear under the program folder on the machine running the
    // test.
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("system folder") << "C:\\Windows\\System32\\kernel32.dll" << "kernel32.dll"
                                   << "/win7_x64_pro/System32/kernel32.dll"
                                   << "/SysScan/Windows/System32/kernel32.dll" << QByteArray("kernel32 bytes");
    QTest::newRow("deeper folder") << "C:\\Windows\\System32\\drivers\\etc\\hosts.sys" << "hosts.sys"
                                   << "/win7_x64_pro/System32/drivers/etc/hosts.sys"
                                   << "/SysScan/Windows/System32/drivers/etc/hosts.sys" << QByteArray("hosts bytes");
    // Only a whole ".." part counts as a step up, so "ver..2.dll" must download normally.
    QTest::newRow("two dots inside a name are no step up") << "C:\\Windows\\System32\\ver..2.dll" << "ver..2.dll"
                                   << "/win7_x64_pro/System32/ver..2.dll"
                                   << "/SysScan/Windows/System32/ver..2.dll" << QByteArray("dotted bytes");
}

void TestSystemFileDownload::downloadLandsInSysScan()
{
    QFETCH(QString, systemPath);
    QFETCH(QString, fileName);
    QFETCH(QString, serverPath);
    QFETCH(QString, hostTail);
    QFETCH(QByteArray, content);

    SystemFileDownload item;
    item.setFileName(fileName);
    item.setFilePath(systemPath);
    QCOMPARE(item.index(), -1);
    QSignalSpy finished(&item, &SystemFileDownload::finished);
    item.downloadFile();
    QVERIFY(finished.size() == 1 || finished.wait(30000));

    // finished carries the item's own pointer, then the success flag.
    QCOMPARE(finished.first().at(0).value<SystemFileDownload *>(), &item);
    QCOMPARE(finished.first().at(1).toBool(), true);
    QCOMPARE(item.state(), int(SystemFileDownload::Downloaded));
    QCOMPARE(item.url(), m_server->url(serverPath));
    // The server's last logged request must be exactly this path, so the URL mapping reached the
    // server unchanged.
    QCOMPARE(m_server->requests().last().path, serverPath);
    QCOMPARE(ServedFiles::read(m_program.path() + hostTail), content);
}

// Both a file the server has and one it lacks are downloaded twice with the same object; after
// each run the finished count must equal the run number.
void TestSystemFileDownload::secondDownloadReportsEachSignalOnce()
{
    // A second repair run without a new scan downloads the same items again.
    for (const bool onServer : {true, false}) {
        SystemFileDownload item;
        item.setFileName(onServer ? "kernel32.dll" : "absent.dll");
        item.setFilePath(onServer ? "C:\\Windows\\System32\\kernel32.dll" : "C:\\Windows\\System32\\absent.dll");
        QSignalSpy finished(&item, &SystemFileDownload::finished);
        QSignalSpy progress(&item, &SystemFileDownload::progressChanged);
        for (int run = 1; run <= 2; ++run) {
            item.downloadFile();
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), run, 30000);
            // A short wait after the expected signal catches a duplicate emitted late.
            QTest::qWait(100);
            QCOMPARE(finished.size(), run);
            QCOMPARE(finished.last().at(1).toBool(), onServer);
            // A found file may report several progress steps, so exact counts are checked only for
            // the missing one.
            if (!onServer) {
                // A file the server lacks reports exactly one progress step, 100, per download.
                QCOMPARE(progress.size(), run);
                QCOMPARE(progress.last().at(1).toInt(), 100);
                QCOMPARE(progress.last().at(0).value<SystemFileDownload *>(), &item);
            }
        }
    }
}

void TestSystemFileDownload::failedDownloadLeavesNoFile()
{
    TestFileServer::Rule forbidden;
    forbidden.status = 403;
    m_server->setRule("/win7_x64_pro/System32/kernel32.dll", forbidden);
    const QString host = m_program.path() + "/SysScan/Windows/System32/kernel32.dll";
    // A stale copy at the target must be gone after the failure, so an earlier file cannot pass
    // for this download.
    QVERIFY(ServedFiles::write(host, "left from an earlier run"));

    SystemFileDownload item;
    item.setFileName("kernel32.dll");
    item.setFilePath("C:\\Windows\\System32\\kernel32.dll");
    QSignalSpy finished(&item, &SystemFileDownload::finished);
    item.downloadFile();
    QVERIFY(finished.size() == 1 || finished.wait(30000));

    QCOMPARE(finished.first().at(1).toBool(), false);
    QCOMPARE(item.state(), int(SystemFileDownload::NotDownloaded));
    // A 403 maps to InvalidName with the same text the nginx test expects.
    QCOMPARE(item.errorText(), QStringLiteral("The file name is invalid"));
    QCOMPARE(item.errorKind(), DownloadError::InvalidName);
    QVERIFY(!QFile::exists(host));
    QVERIFY(!QFile::exists(host + ".tmp"));
}

void TestSystemFileDownload::pathThatClimbsOutIsRefused_data()
{
    QTest::addColumn<QString>("systemPath");
    QTest::addColumn<QString>("fileName");

    // Four steps up from SysScan\Windows\System32 lead out of the program folder.
    QTest::newRow("file name with backslash steps")
            << "C:\\Windows\\System32\\kernel32.dll" << "..\\..\\..\\..\\kernel32.dll";
    QTest::newRow("file name with slash steps") << "C:\\Windows\\System32\\kernel32.dll" << "../../../../kernel32.dll";
    QTest::newRow("steps in the checked path") << "C:\\Windows\\System32\\..\\..\\..\\..\\kernel32.dll"
                                               << "kernel32.dll";
}

void TestSystemFileDownload::pathThatClimbsOutIsRefused()
{
    QFETCH(QString, systemPath);
    QFETCH(QString, fileName);

    // The data folder sits one folder deeper, so a download that climbs out lands where the test can see it.
    Global::setDataFolder(m_program.path() + "/prog");
    // An earlier download leaves the folders in place; with them the steps up resolve on any system.
    QVERIFY(QDir().mkpath(Global::dataFolder() + "/SysScan/Windows/System32"));
    const QString escaped = m_program.path() + "/kernel32.dll";
    QFile::remove(escaped);

    SystemFileDownload item;
    item.setFileName(fileName);
    item.setFilePath(systemPath);
    QSignalSpy finished(&item, &SystemFileDownload::finished);
    QSignalSpy progress(&item, &SystemFileDownload::progressChanged);
    item.downloadFile();
    QVERIFY(finished.size() == 1 || finished.wait(30000));
    QTest::qWait(100);
    // The file is looked for and removed before the checks, so a failing row leaves nothing for
    // the next one.
    const bool wroteOutside = QFile::exists(escaped) || QFile::exists(escaped + ".tmp");
    QFile::remove(escaped);

    QVERIFY(!wroteOutside);
    // The path is refused before any request is made, so the server log stays empty.
    QVERIFY(m_server->requests().isEmpty());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).value<SystemFileDownload *>(), &item);
    QCOMPARE(finished.first().at(1).toBool(), false);
    // Even a refusal emits one progress step, 100.
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.first().at(1).toInt(), 100);
    QCOMPARE(item.state(), int(SystemFileDownload::NotDownloaded));
    QCOMPARE(item.errorText(), QStringLiteral("The file name is invalid"));
}

QTEST_MAIN(TestSystemFileDownload)
#include "tst_systemfiledownload.moc"
