// End to end against a real static web server (nginx) on loopback: the downloads and answers the file
// server contract relies on, as a stock server gives them.

#include "core/global.h"
#include "net/filedownload.h"
#include "net/systemfiledownload.h"
#include "support/testfileserver.h"
#include "support/testedition.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// 1048583 bytes: the file spans many reads, and the 4000-byte offset of the range test leaves a
// long tail.
const int kSize = 1024 * 1024 + 7;

} // namespace

// One LoopbackNginx serves m_root to every test, and m_program serves as both program folder and
// data folder.
class TestNginxDownload final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void systemFileDownload();
    void failures_data();
    void failures();
    void redirectOnTheSameServerIsFollowed();
    void rangeFormAcceptedByStockServer();
    void httpsKeepsCertificateVerification();

private:
    QTemporaryDir m_root;
    QTemporaryDir m_program;
    // Created only after the checks in initTestCase pass; resetting it in cleanupTestCase stops
    // the server.
    QScopedPointer<LoopbackNginx> m_nginx;
};

void TestNginxDownload::initTestCase()
{
    // A skip in initTestCase skips every test of the class.
    if (!LoopbackNginx::available())
        QSKIP("nginx is not installed");
    QVERIFY(m_root.isValid() && m_program.isValid());
    // The file is placed under the edition folder that the server URL set below points at.
    QVERIFY(ServedFiles::write(m_root.path() + "/win7_x64_pro/System32/drivers/big.sys", ServedFiles::patterned(kSize)));
    m_nginx.reset(new LoopbackNginx(m_root.path()));
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorText()));
    // Global state is reset before the folders are set, so nothing carries over from earlier
    // tests.
    Global::resetForTests();
    Global::strCurrentPath = m_program.path();
    Global::setDataFolder(m_program.path()); // the fixture's program folder is its data folder too
    TestEdition::change([&](Edition &edition) { edition.serverUrl = m_nginx->url("/win7_x64_pro/"); });
}

void TestNginxDownload::cleanupTestCase()
{
    m_nginx.reset();
    Global::resetForTests();
}

// The Windows path maps to SysScan/Windows/System32/drivers/big.sys under the program folder. The
// bytes must match exactly, no .tmp may remain, and the last progress value must be 100.
void TestNginxDownload::systemFileDownload()
{
    SystemFileDownload item;
    item.setFileName("big.sys");
    item.setFilePath("C:\\Windows\\System32\\drivers\\big.sys");
    QSignalSpy finished(&item, &SystemFileDownload::finished);
    QSignalSpy progress(&item, &SystemFileDownload::progressChanged);
    item.downloadFile();
    // Checking size() first covers a finished signal that came before wait() began.
    QVERIFY(finished.size() == 1 || finished.wait(60000));

    // Argument 1 of finished is the success flag.
    QCOMPARE(finished.first().at(1).toBool(), true);
    QCOMPARE(item.state(), int(SystemFileDownload::Downloaded));
    const QString host = m_program.path() + "/SysScan/Windows/System32/drivers/big.sys";
    QVERIFY(ServedFiles::read(host) == ServedFiles::patterned(kSize));
    QVERIFY(!QFile::exists(host + ".tmp"));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(1).toInt(), 100);
}

void TestNginxDownload::failures_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("expectedText");

    // Each row gives a remote path and the exact text the result must carry; a 403 reads as an
    // invalid file name.
    QTest::newRow("404") << "/win7_x64_pro/System32/absent.dll" << "server replied: Not Found";
    QTest::newRow("403") << "/forbidden/x.dll" << "The file name is invalid";
    QTest::newRow("redirect to another host") << "/elsewhere/x.dll" << "The file server redirected to another place";
}

void TestNginxDownload::failures()
{
    QFETCH(QString, remote);
    QFETCH(QString, expectedText);

    FileDownload download;
    QSignalSpy finished(&download, &FileDownload::finished);
    QSignalSpy progress(&download, &FileDownload::progressChanged);
    const QString path = m_program.path() + "/out/" + QFileInfo(remote).fileName();
    download.start(m_nginx->url(remote), path);
    QVERIFY(finished.size() == 1 || finished.wait(60000));

    const DownloadResult result = finished.first().at(0).value<DownloadResult>();
    QCOMPARE(result.text, expectedText);
    QVERIFY(!result.ok());
    // A failed download still emits exactly one progress step, 100.
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.first().at(0).toInt(), 100);
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + ".tmp"));
}

void TestNginxDownload::redirectOnTheSameServerIsFollowed()
{
    FileDownload download;
    QSignalSpy finished(&download, &FileDownload::finished);
    const QString path = m_program.path() + "/redirected/big.sys";
    // A redirect that stays on the same server is followed through to the full file.
    download.start(m_nginx->url("/redirect/win7_x64_pro/System32/drivers/big.sys"), path);
    QVERIFY(finished.size() == 1 || finished.wait(60000));

    QVERIFY(finished.first().at(0).value<DownloadResult>().ok());
    QVERIFY(ServedFiles::read(path) == ServedFiles::patterned(kSize));
}

void TestNginxDownload::rangeFormAcceptedByStockServer()
{
    // A resumed request names the length itself as the last byte; a stock server must still send the tail.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_nginx->url("/win7_x64_pro/System32/drivers/big.sys")));
    const int offset = 4000;
    // The range runs from 4000 to kSize, 1048583, one past the last index; the server must answer
    // 206 with bytes 4000 to the end, 1044583 of them.
    request.setRawHeader("Range", QStringLiteral("bytes=%1-%2").arg(offset).arg(kSize).toLatin1());
    QNetworkReply *reply = manager.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(30000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    QVERIFY(reply->readAll() == ServedFiles::patterned(kSize).mid(offset));
    reply->deleteLater();
}

void TestNginxDownload::httpsKeepsCertificateVerification()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("this Qt has no TLS backend");
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        QSKIP("openssl is not installed");
    QTemporaryDir tls;
    QVERIFY(tls.isValid());
    const QString cert = tls.path() + "/cert.pem";
    const QString key = tls.path() + "/key.pem";
    QProcess make;
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);

    LoopbackNginx secure(m_root.path());
    secure.setTls(cert, key);
    QVERIFY2(secure.start(), qPrintable(secure.errorText()));
    const QString url = secure.url("/win7_x64_pro/System32/drivers/big.sys");
    const QString path = m_program.path() + "/tls/big.sys";

    // A certificate nobody vouches for: the download fails and nothing is written.
    {
        FileDownload download;
        QSignalSpy finished(&download, &FileDownload::finished);
        download.start(url, path);
        QVERIFY(finished.size() == 1 || finished.wait(60000));
        const DownloadResult result = finished.first().at(0).value<DownloadResult>();
        QVERIFY(!result.ok());
        // An untrusted certificate counts as Unreachable, with a text naming the secure
        // connection.
        QCOMPARE(result.text, QStringLiteral("Cannot reach the file server: secure connection failed"));
        QCOMPARE(result.error, DownloadError::Unreachable);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + ".tmp"));
    }

    // The same server once its certificate is trusted: HTTPS itself works.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.setCaCertificates(QSslCertificate::fromPath(cert));
    QSslConfiguration::setDefaultConfiguration(trusting);
    {
        FileDownload download;
        QSignalSpy finished(&download, &FileDownload::finished);
        download.start(url, path);
        QVERIFY(finished.size() == 1 || finished.wait(60000));
        // The original configuration is restored before the checks, so a failing check cannot
        // leave every later connection trusting this certificate.
        QSslConfiguration::setDefaultConfiguration(original);
        QVERIFY(finished.first().at(0).value<DownloadResult>().ok());
        QVERIFY(ServedFiles::read(path) == ServedFiles::patterned(kSize));
    }
}

QTEST_MAIN(TestNginxDownload)
#include "tst_nginxdownload.moc"
