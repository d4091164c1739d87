// The check of the restore source the PC scan page makes before a repair, against a real HTTP server on
// 127.0.0.1: a signed list says system files can be restored; a server without a list, a list signed by
// another key, or no server at all says up front that they cannot, with the reason; with the check turned
// off by the administrator, that is said instead.
#include "net/manifest.h"
#include "pages/restorecheck.h"
#include "support/repositorybuilder.h"
#include "support/testedition.h"
#include "support/testfileserver.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRestoreCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        TestEdition::useDataPath(m_dir.filePath(QStringLiteral("data")));
        QVERIFY(runRepositoryBuilder({QStringLiteral("--make-key"), m_dir.filePath(QStringLiteral("key"))}));
        QVERIFY(runRepositoryBuilder({QStringLiteral("--make-key"), m_dir.filePath(QStringLiteral("otherkey"))}));
        // Two server folders: one signed by the trusted key, one by another.
        for (const char *folder : {"signed", "foreign", "empty"})
            QVERIFY(QDir().mkpath(
                m_dir.filePath(QLatin1String("served/") + QLatin1String(folder) + QStringLiteral("/win7"))));
        QFile file(m_dir.filePath(QStringLiteral("served/signed/win7/a.dll")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("MZ") == 2);
        file.close();
        QVERIFY(QFile::copy(file.fileName(), m_dir.filePath(QStringLiteral("served/foreign/win7/a.dll"))));
        QVERIFY(
            runRepositoryBuilder({QStringLiteral("--key"), m_dir.filePath(QStringLiteral("key/manifest-private.pem")),
                                  m_dir.filePath(QStringLiteral("served/signed"))}));
        QVERIFY(runRepositoryBuilder({QStringLiteral("--key"),
                                      m_dir.filePath(QStringLiteral("otherkey/manifest-private.pem")),
                                      m_dir.filePath(QStringLiteral("served/foreign"))}));
        Manifest::setTrustedKeyForTests(readAll(m_dir.filePath(QStringLiteral("key/manifest-public.pem"))));
        m_server = std::make_unique<TestFileServer>(m_dir.filePath(QStringLiteral("served")));
        QVERIFY(m_server->start());
    }
    void cleanupTestCase()
    {
        Manifest::setTrustedKeyForTests(QByteArray());
        m_server.reset();
    }

    void saysUpFront_data()
    {
        QTest::addColumn<QString>("folder"); // below the server; empty: a server that refuses connections
        QTest::addColumn<bool>("unverified");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text"); // a pattern of what the page is told
        QTest::addColumn<QStringList>("warnings");
        const QString unusable = QStringLiteral("list of files is not usable");
        const QString failed = QStringLiteral("download of .* failed");
        QTest::newRow("signed list") << "signed" << false << true << "^System files can be restored: .* answers"
                                     << QStringList();
        QTest::newRow("no list")
            << "empty" << false << false
            << "^Missing system files cannot be restored now: Cannot download fixwarden-manifest.txt"
            << QStringList{failed, unusable};
        QTest::newRow("signed by another key") << "foreign" << false << false
                                               << "^Missing system files cannot be restored now: The list of files is "
                                                  "not signed by the trusted key"
                                               << QStringList{unusable};
        QTest::newRow("no server")
            << "" << false << false
            << "^Missing system files cannot be restored now: Cannot download .* connection refused"
            << QStringList{failed, unusable};
        QTest::newRow("check turned off")
            << "empty" << true << true << "without checking its list of files" << QStringList();
    }
    void saysUpFront()
    {
        QFETCH(QString, folder);
        QFETCH(bool, unverified);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(QStringList, warnings);
        for (const QString &warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        if (unverified)
            qputenv(Manifest::kUnverifiedVariable, "1");
        const QString url = folder.isEmpty() ? TestFileServer::refusedUrl(QString())
                                             : m_server->url(QLatin1Char('/') + folder);
        if (!ok)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("restore source check")));
        RestoreCheck check;
        QSignalSpy checked(&check, &RestoreCheck::checked);
        check.start(url);
        if (checked.isEmpty())
            QVERIFY(checked.wait(60000));
        qunsetenv(Manifest::kUnverifiedVariable);
        QCOMPARE(checked.size(), 1);
        QCOMPARE(checked.at(0).at(0).toBool(), ok);
        const QString said = checked.at(0).at(1).toString();
        QVERIFY2(said.contains(QRegularExpression(text)), qPrintable(said));
        QVERIFY(!check.isRunning());
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestFileServer> m_server;
};

QTEST_MAIN(TestRestoreCheck)
#include "tst_restorecheck.moc"
