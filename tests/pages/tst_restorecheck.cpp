// The check of the restore sources the PC scan page makes before a repair, against a real HTTP server on
// 127.0.0.1: a signed list says system files can be restored; a server without a list, a list signed by
// another key, or no server at all says up front that they cannot, with the reason; with the check turned
// off by the administrator, that is said instead. The user's local sources, real install images, XP media
// and another installation, are opened against a Windows 10 Home target: the one that fits is named as the
// source a repair takes files from, each that does not is told with why.
#include "core/global.h"
#include "net/manifest.h"
#include "pages/restorecheck.h"
#include "restore/restorefixture.h"
#include "restore/restoresettings.h"
#include "support/repositorybuilder.h"
#include "support/targetbuilder.h"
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
        // All of the test's files live below this temporary folder, and it is made the working
        // folder as well, so that nothing is written beside the test binary.
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        TestEdition::useDataPath(m_dir.filePath(QStringLiteral("data")));
        // Two key pairs are made, in the folders key and otherkey; both private keys sign a folder
        // further down, but only key's public key is trusted.
        QVERIFY(runRepositoryBuilder({QStringLiteral("--make-key"), m_dir.filePath(QStringLiteral("key"))}));
        QVERIFY(runRepositoryBuilder({QStringLiteral("--make-key"), m_dir.filePath(QStringLiteral("otherkey"))}));
        // Two server folders: one signed by the trusted key, one by another.
        for (const char *folder : {"signed", "foreign", "empty"})
            QVERIFY(QDir().mkpath(
                m_dir.filePath(QLatin1String("served/") + QLatin1String(folder) + QStringLiteral("/win7"))));
        // The folder named empty gets no file and no list; it backs the rows where the server has
        // no list of files.
        QFile file(m_dir.filePath(QStringLiteral("served/signed/win7/a.dll")));
        // The two-byte file is written, and the write count is checked, before it is copied. As a
        // result, signed and foreign serve the same content and differ only in the key that signed
        // their lists.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("MZ") == 2);
        file.close();
        QVERIFY(QFile::copy(file.fileName(), m_dir.filePath(QStringLiteral("served/foreign/win7/a.dll"))));
        // Signs served/signed with the private key whose public half becomes the trusted key.
        QVERIFY(
            runRepositoryBuilder({QStringLiteral("--key"), m_dir.filePath(QStringLiteral("key/manifest-private.pem")),
                                  m_dir.filePath(QStringLiteral("served/signed"))}));
        // Signs served/foreign with the other key, so its list is present but its signature is not
        // the trusted one.
        QVERIFY(runRepositoryBuilder({QStringLiteral("--key"),
                                      m_dir.filePath(QStringLiteral("otherkey/manifest-private.pem")),
                                      m_dir.filePath(QStringLiteral("served/foreign"))}));
        // Only key's public key is trusted; cleanupTestCase clears it again so that no other test
        // sees it.
        Manifest::setTrustedKeyForTests(readAll(m_dir.filePath(QStringLiteral("key/manifest-public.pem"))));
        // The server serves the served folder, so /signed, /foreign and /empty are the URLs the
        // rows ask for.
        m_server = std::make_unique<TestFileServer>(m_dir.filePath(QStringLiteral("served")));
        QVERIFY(m_server->start());

        // This Windows: 10 Home x64, build 19041. Beside it the local sources: images of Home (Core) and of
        // Pro only, XP media, and a Windows 7 installation.
        using namespace RestoreFixture;
        TargetBuilder::WindowsSpec home = TargetBuilder::spec(TargetBuilder::Windows10Homex64);
        // The kernel32 version is what makes this target read as build 19041 in every expected
        // text.
        home.kernel32Version = QStringLiteral("10.0.19041.1");
        m_target = std::make_unique<TargetBuilder>(m_dir.filePath(QStringLiteral("target")));
        m_target->useWindows(home);
        QVERIFY(m_target->write());
        // Activating the target makes it the Windows the check compares the sources with, until
        // deactivate in cleanupTestCase.
        m_target->activate();
        const QString capture = m_dir.filePath(QStringLiteral("capture"));
        // The one file captured into both images is built with 19041 and 1, which shows up as
        // build 19041.1 when the texts list what an image holds.
        QVERIFY(writeFile(capture + QStringLiteral("/Windows/System32/user32.dll"), program(19041, 1)));
        // home.wim holds one image, Core; pro.wim holds one, Professional. Only Core fits the Home
        // target in the expected texts.
        QVERIFY(RestoreFixture::capture(capture, m_dir.filePath(QStringLiteral("home.wim")), {QStringLiteral("Core")}));
        QVERIFY(RestoreFixture::capture(capture, m_dir.filePath(QStringLiteral("pro.wim")),
                                        {QStringLiteral("Professional")}));
        // A single file in an I386 folder is enough for this folder to be reported as XP install
        // media.
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("xp/I386/USER32.DL_")), QByteArray("MSCF")));
        // A Windows 7 Pro SP1 installation in its own folder; it is written but never activated,
        // so it only serves as a source that does not fit.
        TargetBuilder seven(m_dir.filePath(QStringLiteral("seven")));
        seven.useWindows(TargetBuilder::Windows7ProSP1x64);
        QVERIFY(seven.write());
    }
    void cleanupTestCase()
    {
        // Undoes the global state that initTestCase set: the trusted key, the server and the
        // active target.
        Manifest::setTrustedKeyForTests(QByteArray());
        m_server.reset();
        TargetBuilder::deactivate();
    }

    void saysUpFront_data()
    {
        QTest::addColumn<QString>("folder"); // below the server; empty: a server that refuses connections
        // When true, the variable that turns the list check off is set for the duration of the
        // check.
        QTest::addColumn<bool>("unverified");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text"); // a pattern of what the page is told
        QTest::addColumn<QStringList>("warnings");
        // The warning patterns are passed to ignoreMessage. QTest then also fails the row if an
        // expected warning never arrives, so each listed warning must really be emitted.
        const QString unusable = QStringLiteral("list of files is not usable");
        const QString failed = QStringLiteral("download of .* failed");
        QTest::newRow("signed list") << "signed" << false << true << "^System files can be restored: .* answers"
                                     << QStringList();
        // The folder exists but has no list: downloading it fails, which brings both a download
        // warning and an unusable-list warning.
        QTest::newRow("no list")
            << "empty" << false << false
            << "^Missing system files cannot be restored now: Cannot download fixwarden-manifest.txt"
            << QStringList{failed, unusable};
        // The list downloads but its signature fails, so only the unusable-list warning is
        // expected.
        QTest::newRow("signed by another key") << "foreign" << false << false
                                               << "^Missing system files cannot be restored now: The list of files is "
                                                  "not signed by the trusted key"
                                               << QStringList{unusable};
        QTest::newRow("no server")
            << "" << false << false
            << "^Missing system files cannot be restored now: Cannot download .* connection refused"
            << QStringList{failed, unusable};
        // Same empty folder as "no list", yet ok is true, because the administrator's variable
        // skips the list and the text says so.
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
        // The variable is set before start and unset only after the answer, so it holds for the
        // whole check.
        if (unverified)
            qputenv(Manifest::kUnverifiedVariable, "1");
        const QString url = folder.isEmpty() ? TestFileServer::refusedUrl(QString())
                                             : m_server->url(QLatin1Char('/') + folder);
        // Every failing row also expects one warning that names the restore source check.
        if (!ok)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("restore source check")));
        RestoreCheck check;
        QSignalSpy checked(&check, &RestoreCheck::checked);
        check.start(url);
        // The answer may already have come during start; waiting then would miss it and time out,
        // so the wait happens only while the spy is empty.
        if (checked.isEmpty())
            QVERIFY(checked.wait(60000));
        qunsetenv(Manifest::kUnverifiedVariable);
        // Exactly one answer: the first argument says whether a restore is possible, the second is
        // the text for the page.
        QCOMPARE(checked.size(), 1);
        QCOMPARE(checked.at(0).at(0).toBool(), ok);
        const QString said = checked.at(0).at(1).toString();
        QVERIFY2(said.contains(QRegularExpression(text)), qPrintable(said));
        // Once it has answered, the check no longer reports itself running.
        QVERIFY(!check.isRunning());
    }

    // Local sources in the user's order (names below the test's folder), then at most one server.
    void localSourcesSaidUpFront_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("server"); // "": none; "refused": one that refuses connections
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text"); // a pattern of the whole text
        QTest::addColumn<QStringList>("warnings");
        const QString check = QStringLiteral("restore source check");
        // A regular expression: the dots and parentheses taken literally are escaped, and [^ ]*
        // stands for the folder part of the image's path.
        const QString fits = QStringLiteral("System files will be restored from install image [^ ]*home\\.wim, "
                                            "image 1, which fits this Windows \\(Windows 10 Home 64Bit build 19041\\)");
        const QString proUnfit = QStringLiteral("install image [^ ]*pro\\.wim: it holds no image of Core x64 build "
                                                "19041 \\(it holds: Professional x64 build 19041\\.1\\)");
        const QString home = QStringLiteral("This Windows is Windows 10 Home 64Bit build 19041\\.");
        const QString repairable = QStringLiteral("The registry and junk can still be repaired\\.");
        QTest::newRow("an image that fits")
            << QStringList{"home.wim"} << "" << true << "^" + fits + "\\.$" << QStringList();
        QTest::newRow("an image of another edition")
            << QStringList{"pro.wim"} << "" << false
            << "^Missing system files cannot be restored now: " + proUnfit + "\\. " + home + " " + repairable + "$"
            << QStringList{check};
        // The fitting image is named first and the unfitting one follows under "Not used". Its
        // warning is still expected, because pro.wim was opened before home.wim.
        QTest::newRow("the first does not fit, the second does")
            << QStringList{"pro.wim", "home.wim"} << "" << true
            << "^" + fits + "\\. Not used: " + proUnfit + "\\. " + home + "$" << QStringList{check};
        // The missing path comes after an image that fits, so no warning is expected for it: it is
        // never looked at.
        QTest::newRow("a fitting image comes first: the others are not opened")
            << QStringList{"home.wim", "nowhere"} << "" << true << "^" + fits + "\\.$" << QStringList();
        // One warning per source: each of the three is opened, and each is refused with its reason
        // in the user's order.
        QTest::newRow("XP media, another installation, a path that is not there")
            << QStringList{"xp", "seven", "nowhere"} << "" << false
            << "^Missing system files cannot be restored now: XP install media [^ ]*I386: XP install media serve "
               "Windows XP only; this Windows is Windows 10 Home 64Bit build 19041; installation [^ ]*seven: it is "
               "Windows 7 [^;]* build 7601 \\(x64\\); this Windows is Windows 10 Home 64Bit build 19041 "
               "\\(x64\\); [^ ]*nowhere: there is no such file or folder[^.]*\\. "
                   + home + " " + repairable + "$"
            << QStringList{check, check, check};
        // With no local image that fits, the server carries the restore, and the unfit image is
        // still reported under "Not used".
        QTest::newRow("no image fits, the server does")
            << QStringList{"pro.wim"} << "signed" << true
            << "^System files can be restored: http://127\\.0\\.0\\.1:\\d+/signed answers and its list of files "
               "is signed\\. Not used: "
                   + proUnfit + "\\. " + home + "$"
            << QStringList{check};
        QTest::newRow("an image fits, the server says what it lacks")
            << QStringList{"home.wim"} << "signed" << true
            << "^" + fits + "; what it lacks, from http://[^ ]*/signed answers and its list of files is signed\\.$"
            << QStringList();
        // The image alone suffices, so ok stays true. The server's failure is added to the text,
        // and its three warnings are still expected.
        QTest::newRow("an image fits, the server cannot be reached")
            << QStringList{"home.wim"} << "refused" << true
            << "^" + fits + "; what it lacks cannot come from a file server now: Cannot download .*\\.$"
            << QStringList{QStringLiteral("download of .* failed"), QStringLiteral("list of files is not usable"),
                           check};
        // Two check warnings: one for the unfit image, one for the unreachable server, with the
        // download warnings in between in the order they are emitted.
        QTest::newRow("nothing fits and the server cannot be reached")
            << QStringList{"pro.wim"} << "refused" << false
            << "^Missing system files cannot be restored now: " + proUnfit + "; Cannot download .*\\. " + home + " "
                   + repairable + "$"
            << QStringList{check, QStringLiteral("download of .* failed"),
                           QStringLiteral("list of files is not usable"), check};
    }
    void localSourcesSaidUpFront()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, server);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(QStringList, warnings);
        for (const QString &warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QStringList paths;
        for (const QString &name : sources)
            paths << m_dir.filePath(name);
        QStringList servers;
        // "refused" maps to a URL where nothing answers, and any other non-empty name maps to a
        // folder below the test server.
        if (server == QLatin1String("refused"))
            servers << TestFileServer::refusedUrl(QString());
        else if (!server.isEmpty())
            servers << m_server->url(QLatin1Char('/') + server);
        RestoreCheck check;
        QSignalSpy checked(&check, &RestoreCheck::checked);
        check.start(paths, servers);
        // Unlike a server-only start, a start with local sources always returns before the answer,
        // so the check is still running here.
        QVERIFY(check.isRunning()); // the sources are opened on a thread of the check's own
        QVERIFY(checked.wait(60000));
        QCOMPARE(checked.size(), 1);
        const QString said = checked.at(0).at(1).toString();
        QVERIFY2(said.contains(QRegularExpression(text)), qPrintable(said));
        QCOMPARE(checked.at(0).at(0).toBool(), ok);
        QVERIFY(!check.isRunning());
    }

    // The check the page starts takes the user's settings as the repair does: the local sources, then
    // their servers; with local sources and no server of the user's, no built-in server is asked.
    void settingsAreWhatIsChecked()
    {
        // The built-in server is pointed at a refused URL. If it were asked, the text would end
        // with a download failure instead of the fitting image.
        Global::strServerUrl = TestFileServer::refusedUrl(QString());
        RestoreSettings::setSources({m_dir.filePath(QStringLiteral("home.wim"))});
        RestoreSettings::setServers({});
        RestoreCheck check;
        QSignalSpy checked(&check, &RestoreCheck::checked);
        // startWithSettings reads RestoreSettings, so the expected text is the same one a start
        // with home.wim and no server gives.
        check.startWithSettings();
        QVERIFY(checked.wait(60000));
        QVERIFY2(checked.at(0).at(1).toString().endsWith(QStringLiteral("(Windows 10 Home 64Bit build 19041).")),
                 qPrintable(checked.at(0).at(1).toString()));

        // The same check object is started again; its second answer lands at index 1 of the same
        // spy.
        RestoreSettings::setServers({m_server->url(QStringLiteral("/signed"))});
        check.startWithSettings();
        QVERIFY(checked.wait(60000));
        QVERIFY2(checked.at(1).at(1).toString().contains(QStringLiteral("/signed answers")),
                 qPrintable(checked.at(1).at(1).toString()));
        // Settings are global, so they are emptied again before the next test.
        RestoreSettings::setSources({});
        RestoreSettings::setServers({});
    }

    // A second start while the first is still opening its sources: only the second is answered.
    void aNewStartDropsTheOneBefore()
    {
        RestoreCheck check;
        QSignalSpy checked(&check, &RestoreCheck::checked);
        // Alone, this start would answer false, because pro.wim does not fit.
        check.start({m_dir.filePath(QStringLiteral("pro.wim"))}, {});
        check.start({m_dir.filePath(QStringLiteral("home.wim"))}, {});
        QVERIFY(checked.wait(60000));
        // Only one answer comes, and it is true and names home.wim, so the pro.wim start was
        // dropped without a signal.
        QCOMPARE(checked.size(), 1);
        QVERIFY2(checked.at(0).at(1).toString().contains(QStringLiteral("home.wim")),
                 qPrintable(checked.at(0).at(1).toString()));
        QCOMPARE(checked.at(0).at(0).toBool(), true);
    }

private:
    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir m_dir;
    // Released in cleanupTestCase, which stops the server before the temporary folder goes.
    std::unique_ptr<TestFileServer> m_server;
    std::unique_ptr<TargetBuilder> m_target;
};

QTEST_MAIN(TestRestoreCheck)
#include "tst_restorecheck.moc"
