// The demo Windows repaired from an install image alone, with no file server running: once through the PC
// scan page and its coordinator, once through fixwarden-cli with --source. Every missing system file comes
// back from the image, byte for byte, and the result names the image it came from.

#include "demowindows.h"

#include "restore/restorefixture.h"
#include "support/formchild.h"

#include "core/engine.h"
#include "core/global.h"
#include "pages/cpage_pcscan.h"
#include "pages/cpopup_results.h"
#include "pages/cscansub_ready.h"
#include "pages/cscansub_scanned.h"
#include "restore/restoresettings.h"
#include "rules/cdiskscanconfig.h"
#include "util/timing.h"
#include "workers/pcscancoordinator.h"
#include "workers/scanfinding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace RestoreFixture;

// Both tests share m_work, so each builds its own target folder, while the capture folder and
// install.esd are rebuilt on every call to buildDemoAndImage.
class TstDemoRestore final : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    // Set once in initTestCase and used as the server URL by both the page and the command line,
    // so a restored file can only have come from the image.
    QString m_closedServer; // a loopback URL where nothing listens
    QString path(const char *name) const { return m_work.filePath(QLatin1String(name)); }

    // The demo planted at target, and an install image of its edition holding every file it lacks.
    bool buildDemoAndImage(const QString &target, QStringList *missing)
    {
        QDir().mkpath(target);
        DemoWindows demo(path("program"));
        if (!demo.buildTarget(target)) {
            qWarning() << demo.errorText();
            return false;
        }
        // The folder is emptied first so that a second call doesn't carry the previous test's
        // files into the new image.
        const QString folder = m_work.filePath(QStringLiteral("capture"));
        QDir(folder).removeRecursively();
        for (const DemoWindows::Problem &p : demo.problems()) {
            if (p.kind != DemoWindows::Problem::MissingFile)
                continue;
            missing->append(p.path);
            // The first three characters (a drive prefix such as C:\) are dropped and the
            // separators turned, so the file is placed at the same relative spot inside the image
            // tree.
            const QString below = p.path.mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
            // The image holds exactly the bytes that systemFileBytes gives, and both tests later
            // compare restored files against those same bytes.
            if (!writeFile(folder + QLatin1Char('/') + below, DemoWindows::systemFileBytes(p.path)))
                return false;
        }
        // The old image is removed so the capture starts with no file at that path.
        QFile::remove(path("install.esd"));
        ImageProperties properties{QStringLiteral("Professional"), QStringLiteral("9"), 7601, 17514};
        // This is false when no missing file was planted, so neither test can pass on an empty
        // list that compares equal to an empty result.
        return !missing->isEmpty() && capture(folder, path("install.esd"), properties, {QStringLiteral("--solid")});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(QDir().mkpath(path("program")) && QDir().mkpath(path("data")));
        // The program folder links to the built database and os folder rather than copying them.
        for (const char *name : {"dedazada.db", "os"})
            QVERIFY(QFile::link(QStringLiteral(FIXWARDEN_PROGRAM_DIR "/") + QLatin1String(name),
                                path("program") + QLatin1Char('/') + QLatin1String(name)));
        // Data and runtime folders point inside the temporary directory, so settings, history and
        // sockets from this run stay there.
        qputenv("FIXWARDEN_DATA_DIR", QFile::encodeName(path("data")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_work.path()));
        // A port that was free a moment ago: any request there is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        m_closedServer = QStringLiteral("http://127.0.0.1:%1/base").arg(probe.serverPort());
        probe.close();
        // No pause between worker steps and a 20 ms ready-page poll keep the runs short.
        Timing::setForTests(Timing::WorkerPacing, 0);
        Timing::setForTests(Timing::ReadyPagePoll, 20);
    }

    void cleanupTestCase()
    {
        // The results popup is a shared instance, so it is deleted here, after the tests' pages
        // are gone.
        delete CPopup_Results::instance(nullptr);
        CDiskScanConfig::releaseInstance();
        Timing::restoreDefaults();
        Global::resetForTests();
    }

    void pcScanPageRepairsFromTheImage()
    {
        QStringList missing;
        QVERIFY(buildDemoAndImage(path("target"), &missing));
        // Globals are reset before the server URL is set, so the closed server is the only one the
        // engine sees.
        Global::resetForTests();
        Global::strServerUrl = m_closedServer;
        startEngine(path("program"));
        // The cached disk scan config is dropped so the next user builds it again after
        // startEngine.
        CDiskScanConfig::releaseInstance();
        // The image is the only restore source, and the server list is empty.
        RestoreSettings::setSources({path("install.esd")});
        RestoreSettings::setServers({});

        auto page = std::make_unique<CPage_PcScan>();
        page->show();
        PcScanCoordinator *coordinator = page->coordinator();
        // Clicking Scan runs the scan. The test waits up to a minute for results, then up to two
        // minutes for All Repair to finish.
        QTest::mouseClick(formChild<QPushButton>(page->readyPage(), "button_workstep"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::ResultsView, 60000);
        QTest::mouseClick(formChild<QPushButton>(page->resultsPage(), "button_allrepair"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::RepairedView, 120000);

        QStringList restored;
        const QString image = QStringLiteral("install image %1, image 1")
                                  .arg(QDir::toNativeSeparators(path("install.esd")));
        // resultItem returns null past the last system-file finding, which ends the loop.
        for (int i = 0; ScanFinding *item = coordinator->resultItem(PcScanCoordinator::SysFiles, i); ++i) {
            QVERIFY2(item->isFixed(), qPrintable(item->name() + QStringLiteral(": ") + item->failureReason()));
            QCOMPARE(item->restoredFrom(), image);
            restored << item->name();
            // The Windows name is mapped to its host path the same way buildDemoAndImage mapped it
            // into the image.
            const QString host = path("target") + QLatin1Char('/')
                                 + item->name().mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
            QCOMPARE(readFile(host), DemoWindows::systemFileBytes(item->name()));
        }
        // Both lists are sorted before the compare, so finding order doesn't matter. An extra or a
        // missing restore still fails.
        restored.sort(Qt::CaseInsensitive);
        missing.sort(Qt::CaseInsensitive);
        QCOMPARE(restored, missing);
        // The page is destroyed here, before cleanupTestCase deletes the popup.
        page.reset();
    }

    void commandLineRepairsFromTheImage()
    {
        QStringList missing;
        QVERIFY(buildDemoAndImage(path("cli-target"), &missing));
        // The command line gets its own copy of the binary, with the database and os folder linked
        // beside it as in initTestCase.
        QTemporaryDir program;
        QVERIFY(program.isValid());
        QVERIFY(QFile::copy(QStringLiteral(FIXWARDEN_PROGRAM_DIR "/fixwarden-cli"),
                            program.filePath(QStringLiteral("fixwarden-cli"))));
        for (const char *name : {"dedazada.db", "os"})
            QVERIFY(QFile::link(QStringLiteral(FIXWARDEN_PROGRAM_DIR "/") + QLatin1String(name),
                                program.filePath(QLatin1String(name))));

        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These are removed so values from the calling environment cannot change the target or the
        // restore behaviour of this run.
        env.remove(QStringLiteral("FIXWARDEN_TARGET"));
        env.remove(QStringLiteral("FIXWARDEN_UNVERIFIED_RESTORES"));
        env.insert(QStringLiteral("FIXWARDEN_SERVER_URL"), m_closedServer);
        env.insert(QStringLiteral("FIXWARDEN_DATA_DIR"), path("cli-data"));
        cli.setProcessEnvironment(env);
        cli.start(program.filePath(QStringLiteral("fixwarden-cli")),
                  {QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"),
                   QStringLiteral("system"), QStringLiteral("--json"), QStringLiteral("--target"), path("cli-target"),
                   QStringLiteral("--source"), path("install.esd")});
        // The wait is up to five minutes. A timeout fails here, before the output is read.
        QVERIFY(cli.waitForFinished(300000));
        const QByteArray out = cli.readAllStandardOutput();
        const QJsonObject json = QJsonDocument::fromJson(out).object();
        // An empty object means the output was not JSON, so stdout and stderr are shown together.
        QVERIFY2(!json.isEmpty(), (out + cli.readAllStandardError()).constData());

        QJsonArray findings;
        for (const QJsonValue &category : json.value(QStringLiteral("categories")).toArray()) {
            // Only the system category is kept. Findings from other categories are ignored.
            if (category.toObject().value(QStringLiteral("category")).toString() == QLatin1String("system"))
                findings = category.toObject().value(QStringLiteral("findings")).toArray();
        }
        QCOMPARE(findings.size(), missing.size());
        const QString image = QStringLiteral("install image %1, image 1")
                                  .arg(QDir::toNativeSeparators(path("install.esd")));
        for (const QJsonValue &value : findings) {
            const QJsonObject finding = value.toObject();
            const QString name = finding.value(QStringLiteral("name")).toString();
            QVERIFY2(finding.value(QStringLiteral("status")).toString() == QLatin1String("fixed"), qPrintable(name));
            QCOMPARE(finding.value(QStringLiteral("restoredFrom")).toString(), image);
            const QString host = path("cli-target") + QLatin1Char('/')
                                 + QString(name).mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
            QCOMPARE(readFile(host), DemoWindows::systemFileBytes(name));
        }
        // The exit code is checked last, so a failing finding is reported by name first.
        QCOMPARE(cli.exitCode(), 0);
    }
};

QTEST_MAIN(TstDemoRestore)
#include "tst_demorestore.moc"
