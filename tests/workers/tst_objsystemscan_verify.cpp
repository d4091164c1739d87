// Restores checked against the file server's signed list of files: whatever the server sends, the system
// folder receives exactly the files whose size and SHA-256 match a line of a list signed by the trusted key.

#include "workers/sysscanfixture.h"

#include "net/manifestdownload.h"

#include <QRegularExpression>

class TestObjSystemScanVerify final : public QObject, private SysScanFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void onlyVerifiedFilesEnter_data();
    void onlyVerifiedFilesEnter();

private:
    QTemporaryDir m_otherKeyDir;
};

void TestObjSystemScanVerify::initTestCase()
{
    QVERIFY(prepareProgramFolder());
    QVERIFY(m_otherKeyDir.isValid() && makeKeyPair(m_otherKeyDir.path()));
}

void TestObjSystemScanVerify::cleanup()
{
    qunsetenv(Manifest::kUnverifiedVariable);
    tearDown();
}

void TestObjSystemScanVerify::onlyVerifiedFilesEnter_data()
{
    QTest::addColumn<QString>("change");      // what happens on the server after it was signed
    QTest::addColumn<bool>("unverified");     // started with the check turned off
    QTest::addColumn<QVector<int>>("outcomes");

    const QVector<int> all{1, 1, 1};
    const QVector<int> notB{1, 2, 1};
    const QVector<int> none{2, 2, 2};
    QTest::newRow("everything as signed") << "" << false << all;
    QTest::newRow("tampered file, same size") << "tamper b" << false << notB;
    QTest::newRow("file of another size") << "grow b" << false << notB;
    QTest::newRow("file missing from the list") << "add b after signing" << false << notB;
    QTest::newRow("list changed after signing") << "edit list" << false << none;
    QTest::newRow("signature damaged") << "damage signature" << false << none;
    QTest::newRow("list signed by another key") << "other key" << false << none;
    QTest::newRow("no signature") << "remove signature" << false << none;
    QTest::newRow("no list at all") << "remove list" << false << none;
    // An older list signed with the same key, served again after a newer one was accepted.
    QTest::newRow("list older than one accepted before") << "replay" << false << none;
    QTest::newRow("list larger than its limit") << "large list" << false << none;
    QTest::newRow("no list, check turned off") << "remove list" << true << all;
    QTest::newRow("tampered file, check turned off") << "tamper b" << true << all;
}

void TestObjSystemScanVerify::onlyVerifiedFilesEnter()
{
    QFETCH(QString, change);
    QFETCH(bool, unverified);
    QFETCH(QVector<int>, outcomes);

    QVERIFY(setUp("[System32]\na.dll\nb.dll\ndrivers\\c.sys\n"));
    const QStringList names{"System32/a.dll", "System32/b.dll", "System32/drivers/c.sys"};
    QVector<QByteArray> bytes{ServedFiles::patterned(3000), QByteArray("b original"), QByteArray("c bytes")};
    if (change == "add b after signing") {
        QVERIFY(serve(names[0], bytes[0]) && serve(names[2], bytes[2]));
        QVERIFY(publish());
        QVERIFY(serve(names[1], bytes[1]));
    } else {
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(serve(names[i], bytes[i]));
        QVERIFY(change == "other key" ? publishWith(m_otherKeyDir.path()) : publish());
    }

    const QString list = m_serverDir->path() + "/base/" + Manifest::kFileName;
    const QString signature = m_serverDir->path() + "/base/" + Manifest::kSignatureName;
    if (change == "tamper b")
        QVERIFY(serve(names[1], bytes[1] = "b TAMPERED"));
    else if (change == "grow b")
        QVERIFY(serve(names[1], bytes[1] += "!"));
    else if (change == "edit list")
        QVERIFY(ServedFiles::write(list, ServedFiles::read(list).replace("b.dll", "x.dll")));
    else if (change == "damage signature") {
        QByteArray damaged = ServedFiles::read(signature);
        damaged[100] = char(damaged.at(100) ^ 0x5a);
        QVERIFY(ServedFiles::write(signature, damaged));
    }
    else if (change == "remove signature")
        QVERIFY(QFile::remove(signature));
    else if (change == "remove list")
        QVERIFY(QFile::remove(list) && QFile::remove(signature));
    const QVector<int> none{2, 2, 2};
    quint64 serial = 0;
    {
        Manifest published;
        if (published.parse(ServedFiles::read(list)))
            serial = published.serial();
    }
    const QString serialKey = ManifestDownload::serialKey(Global::strServerUrl);
    if (change == "replay") {
        Global::writeIniData(serialKey, QString::number(serial + 1));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("list of files is not usable: .*older than one accepted "
                                                               "before \\(serial %1, dated .*serial %2 was accepted")
                                                    .arg(serial).arg(serial + 1)));
    } else if (change == "large list") {
        ManifestDownload::setListLimitForTests(ServedFiles::read(list).size() - 1);
    }
    if (unverified) {
        qputenv(Manifest::kUnverifiedVariable, "1");
        for (const QString &name : names) {
            const QString file = name.mid(name.lastIndexOf('/') + 1).replace('.', "\\.");
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("restored without verification: .*" + file));
        }
    }

    QVERIFY(scan());
    QVERIFY(repair());
    QTest::qWait(50);
    ManifestDownload::setListLimitForTests(0);

    QCOMPARE(recordStatuses(), outcomes);
    for (int i = 0; i < names.size(); ++i) {
        const QString target = "C:\\Windows\\" + QString(names[i]).replace('/', '\\');
        QCOMPARE(targetBytes(target), outcomes[i] == 1 ? bytes[i] : QByteArray("<missing>"));
        if (outcomes[i] == 2) {
            QVERIFY(!m_worker->downloadEntry(i)->errorText().isEmpty());
            // A refused download is not kept in the program's folder either.
            QVERIFY(!QFile::exists(m_programDir.filePath("SysScan/Windows/" + names[i])));
        }
    }
    if (change == "grow b") {
        // The list gives b's size: a server announcing another is not asked for the body at all.
        for (const TestFileServer::Request &request : m_server->requests(serverPath(names[1])))
            QCOMPARE(request.method, QByteArray("HEAD"));
    } else if (change == "add b after signing" && !unverified) {
        // A file the list does not name would be refused whatever came: it is not fetched.
        QVERIFY(m_server->requests(serverPath(names[1])).isEmpty());
        QCOMPARE(m_worker->downloadEntry(1)->errorText(),
                 QStringLiteral("The file is not in the file server's list of files"));
    }
    // The highest serial accepted stays in the settings; a refused list changes nothing there.
    if (!unverified && outcomes != none)
        QCOMPARE(Global::readIniData(serialKey), QString::number(serial));
    if (change == "replay")
        QCOMPARE(Global::readIniData(serialKey), QString::number(serial + 1));
    // A refused list is not left in the program folder.
    if (outcomes == none) {
        QVERIFY(!QFile::exists(m_programDir.filePath("SysScan/" + Manifest::kFileName)));
        QVERIFY(!QFile::exists(m_programDir.filePath("SysScan/" + Manifest::kSignatureName)));
    }
    if (outcomes == QVector<int>{2, 2, 2}) {
        // Without a valid list nothing is even fetched, and every file says why.
        QCOMPARE(m_page->statuses, (StatusList{{10, 3}, {12, 0}}));
        for (const QString &name : names)
            QVERIFY(m_server->requests(serverPath(name)).isEmpty());
        // The list's own reason comes after the common words, on the file and on its finding.
        const QString text = m_worker->downloadEntry(1)->errorText();
        QVERIFY2(text.startsWith(QStringLiteral("The file server's list of files is missing or not signed: ")), qPrintable(text));
        QCOMPARE(m_worker->finding(1)->failureReason(), text);
        QCOMPARE(Global::readIniData(QStringLiteral("LastFixErrorCount")), QStringLiteral("0"));
    } else {
        QCOMPARE(m_page->statuses, (StatusList{{10, 3}, {11, 1}, {11, 2}, {11, 3}, {12, 3}}));
    }
}

QTEST_GUILESS_MAIN(TestObjSystemScanVerify)
#include "tst_objsystemscan_verify.moc"
