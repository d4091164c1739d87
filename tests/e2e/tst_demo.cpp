// The whole program on the demo Windows, as a newcomer sees it: the real PC scan page (offscreen), the real
// rules and check list, a real nginx on loopback serving the demo's signed file server folder. Scan, All
// Repair, Scan again; then the target is compared with the demo built without its problems, file by file
// and registry value by registry value.

#include "demowindows.h"

#include "support/formchild.h"
#include "support/testfileserver.h"

#include "core/engine.h"
#include "core/global.h"
#include "core/machinesummary.h"
#include "util/timing.h"
#include "net/manifest.h"
#include "pages/cpage_pcscan.h"
#include "pages/cpopup_results.h"
#include "pages/cscansub_ready.h"
#include "pages/cscansub_repaired.h"
#include "pages/cscansub_scanned.h"
#include "platform/platform.h"
#include "registry/regbackup.h"
#include "registry/registerop.h"
#include "rules/cdiskscanconfig.h"
#include "workers/scanfinding.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "workers/objsystemscan.h"
#include "workers/pcscancoordinator.h"

#include <QDirIterator>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <hivex.h>

#include <memory>

#include <unistd.h>

namespace {

const char *const kHives[] = {"Windows/System32/config/SOFTWARE", "Windows/System32/config/SYSTEM",
                              "Windows/System32/config/DEFAULT", "Users/bob/NTUSER.DAT",
                              "Users/bob/AppData/Local/Microsoft/Windows/UsrClass.dat"};

bool runRepositoryTool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("python3"), QStringList{QStringLiteral(FIXWARDEN_SOURCE_DIR "/tools/make-repository")} + arguments);
    return tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every key and value of a hive file: "key path" for a key, "key path\x01value name" -> type and data.
void dumpNode(hive_h *h, hive_node_h node, const QString &path, QMap<QString, QByteArray> *out)
{
    out->insert(path, QByteArray("<key>"));
    if (hive_value_h *values = hivex_node_values(h, node)) {
        for (int i = 0; values[i]; ++i) {
            char *name = hivex_value_key(h, values[i]);
            hive_type type;
            size_t length = 0;
            char *data = hivex_value_value(h, values[i], &type, &length);
            out->insert(path + QChar(1) + QString::fromUtf8(name ? name : ""),
                        QByteArray::number(static_cast<int>(type)) + ':' + QByteArray(data, static_cast<int>(length)));
            free(name);
            free(data);
        }
        free(values);
    }
    if (hive_node_h *children = hivex_node_children(h, node)) {
        for (int i = 0; children[i]; ++i) {
            char *name = hivex_node_name(h, children[i]);
            dumpNode(h, children[i], path + QLatin1Char('\\') + QString::fromUtf8(name), out);
            free(name);
        }
        free(children);
    }
}

QMap<QString, QByteArray> dumpHive(const QString &path)
{
    QMap<QString, QByteArray> out;
    hive_h *h = hivex_open(QFile::encodeName(path).constData(), 0);
    if (!h)
        return out;
    dumpNode(h, hivex_root(h), QString(), &out);
    hivex_close(h);
    return out;
}

// Every file, folder and link below root by its relative path: bytes, "<dir>", or "-> target".
QMap<QString, QByteArray> dumpFiles(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        if (info.isSymLink()) {
            char target[4096];
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            out.insert(relative, "-> " + QByteArray(target, length > 0 ? static_cast<int>(length) : 0));
        } else if (info.isDir()) {
            out.insert(relative, "<dir>");
        } else {
            out.insert(relative, readAll(path));
        }
    }
    return out;
}

// What only one of two sets holds, for a failure message.
QByteArray difference(const QSet<QString> &a, const QSet<QString> &b)
{
    QStringList only = (a - b).values();
    QStringList missing = (b - a).values();
    only.sort();
    missing.sort();
    return ("only found: " + only.join(QLatin1String(" | ")) + "; not found: " + missing.join(QLatin1String(" | "))).toUtf8();
}

// The disk worker reports paths with '/', the others with '\\'; NTFS names ignore case.
QString sameForm(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/')).toLower();
}

QString problemText(const DemoWindows::Problem &p)
{
    return p.kind == DemoWindows::Problem::MissingFile || p.kind == DemoWindows::Problem::Junk ? p.path : p.name;
}

} // namespace

class TstDemo final : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    std::unique_ptr<LoopbackNginx> m_nginx;
    QVector<DemoWindows::Problem> m_problems;
    QString path(const char *name) const { return m_work.filePath(QLatin1String(name)); }


    // The findings of the page's last scan per category, and their outcomes.
    static QMap<QString, int> findings(PcScanCoordinator *coordinator, int category)
    {
        QMap<QString, int> out;
        for (int i = 0; ScanFinding *item = coordinator->resultItem(category, i); ++i)
            out.insert(item->name(), int(item->outcome()));
        return out;
    }

    bool buildDemo(const QString &target, std::function<bool(const DemoWindows::Problem &)> plant)
    {
        QDir().mkpath(target);
        DemoWindows demo(path("program"));
        demo.setPlant(std::move(plant));
        if (!demo.buildTarget(target)) {
            qWarning() << demo.errorText();
            return false;
        }
        m_problems = demo.problems();
        return true;
    }

private slots:
    void initTestCase()
    {
        if (!LoopbackNginx::available())
            QSKIP("nginx is not installed");
        QVERIFY(m_work.isValid());
        // A program folder of the test's own with the shipped rules and check lists.
        QVERIFY(QDir().mkpath(path("program")) && QDir().mkpath(path("data")));
        for (const char *name : {"dedazada.db", "os"})
            QVERIFY(QFile::link(QStringLiteral(FIXWARDEN_PROGRAM_DIR "/") + QLatin1String(name),
                                path("program") + QLatin1Char('/') + QLatin1String(name)));
        qputenv("FIXWARDEN_DATA_DIR", QFile::encodeName(path("data")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_work.path()));

        QVERIFY(QDir().mkpath(path("repository")));
        DemoWindows demo(path("program"));
        QVERIFY(QDir().mkpath(path("target")));
        QVERIFY2(demo.buildTarget(path("target")), qPrintable(demo.errorText()));
        QVERIFY2(demo.buildRepository(path("repository")), qPrintable(demo.errorText()));
        m_problems = demo.problems();
        QVERIFY(runRepositoryTool({QStringLiteral("--make-key"), path("key")}));
        QVERIFY(runRepositoryTool({QStringLiteral("--key"), path("key") + QStringLiteral("/manifest-private.pem"), path("repository")}));
        Manifest::setTrustedKeyForTests(readAll(path("key") + QStringLiteral("/manifest-public.pem")));
        m_nginx = std::make_unique<LoopbackNginx>(path("repository"));
        QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorText()));

        Global::resetForTests();
        Global::strServerUrl = m_nginx->url(QString());
        const Edition &edition = startEngine(path("program"));
        QVERIFY2(engineRefusal().isEmpty(), qPrintable(engineRefusal()));
        QCOMPARE(QDir::currentPath(), QDir(path("data")).absolutePath());
        QCOMPARE(edition.checkList, QStringLiteral("os\\win7\\win7_x64_pro.txt"));
        Timing::setForTests(Timing::WorkerPacing, 0);
        Timing::setForTests(Timing::ReadyPagePoll, 20);
        // The demo's files were all written a moment ago (their change times say so): junk of any age.
        Timing::setForTests(Timing::JunkMinAge, 0);
        CDiskScanConfig::releaseInstance();
    }

    void cleanupTestCase()
    {
        delete CPopup_Results::instance(nullptr);
        m_nginx.reset();
        CDiskScanConfig::releaseInstance();
        Manifest::setTrustedKeyForTests(QByteArray());
        Timing::restoreDefaults();
        Global::resetForTests();
    }

    // The home page's summary of the demo PC names its processor and display adapter.
    void homePageNamesTheDemosDevices()
    {
        QCOMPARE(MachineSummary::processorName(), QStringLiteral("Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz"));
        Timing::setForTests(Timing::GraphicsPacing, 0);
        QString adapter;
        QVERIFY(MachineSummary::graphicsAdapter(&adapter));
        QCOMPARE(adapter, QStringLiteral("Intel(R) UHD Graphics 630"));
    }

    void scanRepairScanAgainFixesExactlyThePlantedProblems()
    {
        // Every kind of trouble is planted: files, all eight registry checks, junk.
        QSet<int> checks;
        for (const auto &p : qAsConst(m_problems))
            checks.insert(p.check);
        QCOMPARE(checks, (QSet<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

        auto page = std::make_unique<CPage_PcScan>();
        page->show();
        PcScanCoordinator *coordinator = page->coordinator();
        QTest::mouseClick(formChild<QPushButton>(page->readyPage(), "button_workstep"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::ResultsView, 60000);

        // The scan finds exactly what was planted.
        QSet<QString> planted[PcScanCoordinator::CategoryCount];
        for (const auto &p : qAsConst(m_problems)) {
            const int category = p.kind == DemoWindows::Problem::MissingFile ? 0 : p.kind == DemoWindows::Problem::Junk ? 2 : 1;
            planted[category].insert(sameForm(problemText(p)));
        }
        for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
            QSet<QString> found;
            for (const QString &name : findings(coordinator, c).keys())
                found.insert(sameForm(name));
            QVERIFY2(found == planted[c], difference(found, planted[c]).constData());
        }

        QTest::mouseClick(formChild<QPushButton>(page->resultsPage(), "button_allrepair"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::RepairedView, 120000);

        // Files and values are fixed. Subkey findings are fixed where the clean says so; the comparison
        // below holds it to what it said.
        QSet<QString> keysDeleted;
        QSet<QString> notFixed;
        for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
            const QMap<QString, int> outcomes = findings(coordinator, c);
            for (auto it = outcomes.begin(); it != outcomes.end(); ++it) {
                const bool isKey = std::any_of(m_problems.begin(), m_problems.end(), [&](const DemoWindows::Problem &p) {
                    return p.kind == DemoWindows::Problem::StaleKey && p.name == it.key();
                });
                if (isKey)
                    (it.value() == 1 ? keysDeleted : notFixed).insert(it.key());
                else
                    QVERIFY2(it.value() == 1, qPrintable(it.key()));
            }
        }
        const QString backup = coordinator->registryWorker()->lastBackupPath();
        QVERIFY(!backup.isEmpty());

        // Scan again: nothing the program can fix is left.
        QTest::mouseClick(formChild<QPushButton>(page->repairedPage(), "button_dorescan"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::ResultsView, 60000);
        QSet<QString> left;
        for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
            for (const QString &name : findings(coordinator, c).keys())
                left.insert(name);
        }
        QVERIFY2(left == notFixed, difference(left, notFixed).constData());
        page.reset();

        // The target now is the demo without the problems that were fixed: nothing else changed.
        const QVector<DemoWindows::Problem> problems = m_problems;
        QVERIFY(buildDemo(path("expected"), [&](const DemoWindows::Problem &p) {
            return p.kind == DemoWindows::Problem::StaleKey && !keysDeleted.contains(p.name);
        }));
        QVERIFY(buildDemo(path("planted"), {}));
        QMap<QString, QByteArray> actual = dumpFiles(path("target"));
        const QMap<QString, QByteArray> expected = dumpFiles(path("expected"));
        const QMap<QString, QByteArray> asPlanted = dumpFiles(path("planted"));
        for (const char *hive : kHives) {
            const QString name = QLatin1String(hive);
            QVERIFY2(actual.contains(name), hive);
            QCOMPARE(dumpHive(path("target") + QLatin1Char('/') + name), dumpHive(path("expected") + QLatin1Char('/') + name));
            actual.insert(name, expected.value(name));
            // A changed hive keeps its original beside it: the demo as planted.
            const QString kept = name + QStringLiteral(".fixwarden-backup");
            if (actual.contains(kept)) {
                QCOMPARE(actual.take(kept), asPlanted.value(name));
            }
        }
        QSet<QString> keys;
        for (const QString &file : actual.keys() + expected.keys())
            keys.insert(file);
        for (const QString &file : qAsConst(keys))
            QVERIFY2(actual.value(file) == expected.value(file), qPrintable(file));

        // The registry backup holds every value the clean deleted, under its key, as the planted demo held
        // it (the demo built last, "planted", is the active target now).
        const QByteArray bytes = readAll(backup);
        QVERIFY(bytes.startsWith("\xff\xfe"));
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
        for (const auto &p : problems) {
            if (p.kind != DemoWindows::Problem::StaleValue)
                continue;
            const int section = text.indexOf(QStringLiteral("[%1\\%2]").arg(CRegisterOP::rootLongName(p.root), p.path), 0, Qt::CaseInsensitive);
            QVERIFY2(section >= 0, qPrintable(p.path));
            platform::RegKeyData planted;
            QVERIFY(platform::registry().readKey(p.root, p.path, &planted));
            const auto value = std::find_if(planted.values.begin(), planted.values.end(),
                                            [&](const platform::RegValue &v) { return v.name == p.name; });
            QVERIFY2(value != planted.values.end(), qPrintable(p.name));
            QVERIFY2(text.indexOf(RegBackup::valueLine(value->name, value->type, value->data), section) > section, qPrintable(p.name));
        }
    }

    // The demo can be a Windows 11 Pro x64 instead: the program names it so and takes 11's list, and the files
    // left out of it are 11's, with 11's build, in 11's server folder. (Last: it leaves the Windows 11 demo
    // active.)
    void windows11Demo()
    {
        QVERIFY(QDir().mkpath(path("target11")) && QDir().mkpath(path("repository11")));
        DemoWindows demo(path("program"));
        demo.setWindows(DemoWindows::Windows::Eleven);
        QVERIFY2(demo.buildTarget(path("target11")), qPrintable(demo.errorText()));
        QVERIFY2(demo.buildRepository(path("repository11")), qPrintable(demo.errorText()));
        QCOMPARE(demo.serverFolder(), QStringLiteral("win11_x64_pro"));

        const Edition edition = detectEdition();
        QCOMPARE(edition.text, QStringLiteral("Windows 11 Professional 64Bit"));
        QCOMPARE(edition.checkList, QStringLiteral("os\\win11\\win11_x64_pro.txt"));
        QCOMPARE(edition.versionCode, 1101);
        int missing = 0;
        for (const DemoWindows::Problem &p : demo.problems()) {
            if (p.kind != DemoWindows::Problem::MissingFile)
                continue;
            ++missing;
            QVERIFY2(!QFile::exists(platform::hostPath(p.path)), qPrintable(p.path));
            const QString served = path("repository11") + QStringLiteral("/win11_x64_pro/")
                                   + p.path.mid(11).replace(QLatin1Char('\\'), QLatin1Char('/'));
            QVERIFY2(QFile::exists(served), qPrintable(served));
            QCOMPARE(readAll(served), DemoWindows::systemFileBytes(p.path, DemoWindows::Windows::Eleven));
        }
        QVERIFY(missing > 0);
    }
};

QTEST_MAIN(TstDemo)
#include "tst_demo.moc"
