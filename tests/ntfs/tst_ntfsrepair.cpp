// The whole repair on a real NTFS volume, as a rescue stick mounts the internal disk: mkntfs on an image,
// ntfs-3g in the test's own mount namespace, the demo Windows on it with what Windows itself puts there
// and a folder copy lacks: junctions (the profile's old names, Documents and Settings), a directory
// symbolic link in the user's Temp, and WinSxS sharing files with System32 through hard links.
//
// The command line and the window's coordinator scan and repair it; what they find is what was planted;
// nothing behind a reparse point is touched, no hard-linked copy is changed, the hives written are read
// back by hivex after a fresh mount, and ntfsfix finds the volume clean afterwards. Names are found in any
// case, and two names differing only in case are refused rather than guessed between.

#include "demowindows.h"

#include "support/formchild.h"
#include "support/ntfsvolume.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "support/testfileserver.h"

#include "core/engine.h"
#include "core/global.h"
#include "core/targetstate.h"
#include "net/manifest.h"
#include "pages/cpage_pcscan.h"
#include "pages/cpopup_results.h"
#include "pages/cscansub_ready.h"
#include "pages/cscansub_scanned.h"
#include "platform/platform.h"
#include "rules/cdiskscanconfig.h"
#include "util/timing.h"
#include "workers/pcscancoordinator.h"
#include "workers/scanfinding.h"

#include <QApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <hivex.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kWinSxS = QStringLiteral(
    "Windows/WinSxS/amd64_microsoft-windows-fwtest_31bf3856ad364e35_6.1.7601.17514_none_5b0c7b3b2b2a1c0e");
const QByteArray kSideBySideBytes = QByteArray("MZ the component store's own copy");

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json;
};

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every entry below root, links not followed: bytes, "<dir>" or "-> target".
QMap<QString, QByteArray> dumpTree(const QString &root)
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
            out.insert(relative, "-> " + QByteArray(target, length > 0 ? int(length) : 0));
        } else if (info.isDir()) {
            out.insert(relative, "<dir>");
        } else {
            out.insert(relative, ServedFiles::read(path));
        }
    }
    return out;
}

QString linkTarget(const QString &path)
{
    char target[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return length > 0 ? QFile::decodeName(QByteArray(target, int(length))) : QString();
}

struct Identity {
    ino_t inode = 0;
    nlink_t links = 0;
};

Identity identity(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, st.st_nlink};
}

// Every value of a hive by key path and name, or an empty map when hivex cannot open it.
void dumpNode(hive_h *h, hive_node_h node, const QString &path, QMap<QString, QByteArray> *out)
{
    out->insert(path, QByteArray("<key>"));
    if (hive_value_h *values = hivex_node_values(h, node)) {
        for (int i = 0; values[i]; ++i) {
            char *name = hivex_value_key(h, values[i]);
            hive_type type;
            size_t length = 0;
            char *data = hivex_value_value(h, values[i], &type, &length);
            out->insert(path + QChar(1) + QString::fromUtf8(name ? name : ""), QByteArray(data, int(length)));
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

QStringList names(const QJsonObject &json, const QString &category, const QString &status = QString())
{
    QStringList out;
    for (const QJsonValue &c : json.value(QStringLiteral("categories")).toArray()) {
        if (c.toObject().value(QStringLiteral("category")).toString() != category)
            continue;
        for (const QJsonValue &f : c.toObject().value(QStringLiteral("findings")).toArray()) {
            if (status.isEmpty() || f.toObject().value(QStringLiteral("status")).toString() == status)
                out << f.toObject().value(QStringLiteral("name")).toString();
        }
    }
    return out;
}

// The disk worker names paths with '/', the others with '\\'; NTFS names ignore case.
QSet<QString> sameForm(const QStringList &list)
{
    QSet<QString> out;
    for (QString name : list)
        out.insert(name.replace(QLatin1Char('\\'), QLatin1Char('/')).toLower());
    return out;
}

QByteArray difference(const QSet<QString> &a, const QSet<QString> &b)
{
    QStringList only = (a - b).values();
    QStringList missing = (b - a).values();
    only.sort();
    missing.sort();
    return ("only found: " + only.join(QLatin1String(" | ")) + "; not found: " + missing.join(QLatin1String(" | ")))
        .toUtf8();
}

const char *const kHives[] = {"Windows/System32/config/SOFTWARE", "Windows/System32/config/SYSTEM",
                              "Users/bob/NTUSER.DAT", "Users/bob/AppData/Local/Microsoft/Windows/UsrClass.dat"};

} // namespace

class TstNtfsRepair final : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    QTemporaryDir m_runtime;
    std::unique_ptr<TestFileServer> m_server;
    QString path(const char *name) const { return m_work.filePath(QLatin1String(name)); }
    QString cliProgram() const { return path("program/fixwarden-cli"); }

    Run cli(const QString &root, const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FIXWARDEN_TARGET"));
        env.remove(QStringLiteral("FIXWARDEN_TARGET_USER"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("FIXWARDEN_DATA_DIR"), path("data"));
        // The demo's files are dated long ago, but were written a moment ago: junk of any age.
        env.insert(QStringLiteral("FIXWARDEN_JUNK_MIN_AGE"), QStringLiteral("0"));
        // The demo's file server folder is not signed here; what it serves is checked by the comparison.
        env.insert(QString::fromLatin1(Manifest::kUnverifiedVariable), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.start(cliProgram(), arguments
                                        + QStringList{QStringLiteral("--json"), QStringLiteral("--target"), root,
                                                      QStringLiteral("--server"), m_server->url(QString())});
        Run run;
        if (!process.waitForFinished(600000))
            return run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        run.json = QJsonDocument::fromJson(run.out).object();
        return run;
    }

    static QByteArray describe(const Run &run)
    {
        return "exit " + QByteArray::number(run.exitCode) + "\n" + run.out.left(4000) + run.err.left(4000);
    }

    // The demo on the volume (or a folder of it) with Windows' own reparse points and hard links. Returns
    // the planted problems; *firstMissing is a system file the demo lacks whose WinSxS copy stays.
    bool plantDemo(NtfsVolume &volume, const QString &root, QVector<DemoWindows::Problem> *problems,
                   QString *firstMissing)
    {
        QDir().mkpath(root);
        DemoWindows demo(path("program"));
        if (!demo.buildTarget(root)) {
            qWarning() << demo.errorText();
            return false;
        }
        *problems = demo.problems();
        if (!QFileInfo::exists(path("repository/win7_x64_pro")) && !demo.buildRepository(path("repository"))) {
            qWarning() << demo.errorText();
            return false;
        }
        const QString profile = root + QStringLiteral("/Users/bob");
        // The profile's names from before Vista, and the old profiles folder: junctions, as Windows makes them.
        const struct {
            const char *at;
            const char *target;
        } junctions[] = {
            {"/Users/bob/Application Data", "C:\\Users\\bob\\AppData\\Roaming"},
            {"/Users/bob/Local Settings", "C:\\Users\\bob\\AppData\\Local"},
            {"/Users/bob/My Documents", "C:\\Users\\bob\\Documents"},
            {"/Documents and Settings", "C:\\Users"},
        };
        for (const auto &j : junctions) {
            if (!NtfsVolume::makeJunction(root + QLatin1String(j.at), QLatin1String(j.target)))
                return false;
        }
        // What lies behind them, old enough to look like junk to a rule that would follow them.
        if (!writeFile(profile + QStringLiteral("/AppData/Roaming/Editor/recent.tmp"), "the user's own")
            || !writeFile(profile + QStringLiteral("/Documents/draft.tmp"), "the user's draft"))
            return false;
        // A directory symbolic link (reparse point) in the user's Temp, pointing at Documents.
        if (!NtfsVolume::makeDirectorySymlink(profile + QStringLiteral("/AppData/Local/Temp/Linked Documents"),
                                              QStringLiteral("..\\..\\..\\Documents")))
            return false;
        // The component store shares System32's files: one hard link, and the store's copy of a file
        // whose System32 name is gone (the one a restore puts back).
        const QString sideBySide = root + QLatin1Char('/') + kWinSxS;
        QDir().mkpath(sideBySide);
        if (::link(QFile::encodeName(root + QStringLiteral("/Windows/System32/kernel32.dll")).constData(),
                   QFile::encodeName(sideBySide + QStringLiteral("/kernel32.dll")).constData())
            != 0)
            return false;
        for (const DemoWindows::Problem &p : qAsConst(*problems)) {
            if (p.kind == DemoWindows::Problem::MissingFile
                && p.path.startsWith(QLatin1String("C:\\Windows\\System32\\"), Qt::CaseInsensitive)
                && p.path.count(QLatin1Char('\\')) == 3) {
                *firstMissing = p.path.mid(p.path.lastIndexOf(QLatin1Char('\\')) + 1);
                break;
            }
        }
        if (firstMissing->isEmpty() || !writeFile(sideBySide + QLatin1Char('/') + *firstMissing, kSideBySideBytes))
            return false;
        // ntfs-3g shows reparse points set a moment ago only after a fresh mount.
        return volume.remount();
    }

    static QSet<QString> planted(const QVector<DemoWindows::Problem> &problems, int category)
    {
        QStringList out;
        for (const DemoWindows::Problem &p : problems) {
            const int c = p.kind == DemoWindows::Problem::MissingFile ? 0
                          : p.kind == DemoWindows::Problem::Junk      ? 2
                                                                      : 1;
            if (c == category)
                out << (p.kind == DemoWindows::Problem::MissingFile || p.kind == DemoWindows::Problem::Junk ? p.path
                                                                                                            : p.name);
        }
        return sameForm(out);
    }

    // What the reparse points and hard links are, and what lies behind them.
    struct Kept {
        QMap<QString, QString> links;
        QMap<QString, QByteArray> behind;
        Identity kernel32;
    };

    static Kept kept(const QString &root)
    {
        Kept k;
        for (const char *at : {"Users/bob/Application Data", "Users/bob/Local Settings", "Users/bob/My Documents",
                               "Documents and Settings", "Users/bob/AppData/Local/Temp/Linked Documents"})
            k.links.insert(QLatin1String(at), linkTarget(root + QLatin1Char('/') + QLatin1String(at)));
        k.behind = dumpTree(root + QStringLiteral("/Users/bob/Documents"));
        const QMap<QString, QByteArray> roaming = dumpTree(root + QStringLiteral("/Users/bob/AppData/Roaming"));
        for (auto it = roaming.begin(); it != roaming.end(); ++it)
            k.behind.insert(QStringLiteral("Roaming/") + it.key(), it.value());
        k.kernel32 = identity(root + QStringLiteral("/Windows/System32/kernel32.dll"));
        return k;
    }

    void expectKept(const QString &root, const Kept &before, const QString &firstMissing)
    {
        const Kept after = kept(root);
        for (auto it = before.links.begin(); it != before.links.end(); ++it) {
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
            QCOMPARE(after.links.value(it.key()), it.value());
        }
        QCOMPARE(after.behind, before.behind);
        QVERIFY(before.behind.contains(QStringLiteral("draft.tmp")));
        QCOMPARE(after.kernel32.inode, before.kernel32.inode);
        QCOMPARE(after.kernel32.links, nlink_t(2));
        QCOMPARE(identity(root + QLatin1Char('/') + kWinSxS + QStringLiteral("/kernel32.dll")).inode,
                 before.kernel32.inode);
        // The store's copy of the restored file is its own, untouched.
        const QString sideBySide = root + QLatin1Char('/') + kWinSxS + QLatin1Char('/') + firstMissing;
        QCOMPARE(ServedFiles::read(sideBySide), kSideBySideBytes);
        QCOMPARE(identity(sideBySide).links, nlink_t(1));
        const QString restored = root + QStringLiteral("/Windows/System32/") + firstMissing;
        QCOMPARE(ServedFiles::read(restored),
                 DemoWindows::systemFileBytes(QStringLiteral("C:\\Windows\\System32\\") + firstMissing));
        QVERIFY(identity(restored).inode != identity(sideBySide).inode);
    }

private slots:
    void initTestCase()
    {
        const QString unavailable = NtfsVolume::unavailableReason();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(m_work.isValid() && m_runtime.isValid());
        QVERIFY(QDir().mkpath(path("program")) && QDir().mkpath(path("data")) && QDir().mkpath(path("repository")));
        const QString built = QStringLiteral(FIXWARDEN_PROGRAM_DIR);
        QVERIFY(QFile::copy(built + QStringLiteral("/fixwarden-cli"), cliProgram()));
        QVERIFY(QFile::copy(built + QStringLiteral("/dedazada.db"), path("program/dedazada.db")));
        QVERIFY(copyTree(built + QStringLiteral("/os"), path("program/os")));
        m_server = std::make_unique<TestFileServer>(path("repository"));
        QVERIFY(m_server->start());
        qputenv("FIXWARDEN_DATA_DIR", QFile::encodeName(path("data")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void cleanupTestCase()
    {
        delete CPopup_Results::instance(nullptr);
        CDiskScanConfig::releaseInstance();
        TargetBuilder::deactivate();
    }

    // The command line: scan finds what was planted, repair --yes fixes it, and the volume keeps its
    // reparse points, hard links and consistency; the hives are whole after a fresh mount.
    void commandLineRepairsTheDemo()
    {
        QTemporaryDir dir;
        NtfsVolume volume(dir.path());
        QVERIFY2(volume.create() && volume.mount(), qPrintable(volume.errorText()));
        const QString root = volume.mountPoint();
        QVector<DemoWindows::Problem> problems;
        QString firstMissing;
        QVERIFY2(plantDemo(volume, root, &problems, &firstMissing), qPrintable(volume.errorText()));
        TargetBuilder::deactivate();
        const Kept before = kept(root);

        const Run scan = cli(root, {QStringLiteral("scan")});
        QVERIFY2(scan.exitCode == 1, describe(scan).constData());
        const char *const categories[] = {"system", "registry", "disk"};
        for (int c = 0; c < 3; ++c) {
            const QSet<QString> found = sameForm(names(scan.json, QLatin1String(categories[c])));
            const QSet<QString> wanted = planted(problems, c);
            QVERIFY2(found == wanted, difference(found, wanted).constData());
        }

        const Run repair = cli(root, {QStringLiteral("repair"), QStringLiteral("--yes")});
        QVERIFY2(repair.exitCode == 0 || repair.exitCode == 1, describe(repair).constData());
        QCOMPARE(names(repair.json, QStringLiteral("system"), QStringLiteral("failed")), QStringList());
        QCOMPARE(names(repair.json, QStringLiteral("disk"), QStringLiteral("failed")), QStringList());
        QCOMPARE(names(repair.json, QStringLiteral("system"), QStringLiteral("fixed")).size(),
                 planted(problems, 0).size());
        QCOMPARE(names(repair.json, QStringLiteral("disk"), QStringLiteral("fixed")).size(),
                 planted(problems, 2).size());
        // Registry values all go; a stale key the clean leaves is reported so, and found again below.
        const QStringList regLeft = names(repair.json, QStringLiteral("registry"), QStringLiteral("left"))
                                    + names(repair.json, QStringLiteral("registry"), QStringLiteral("failed"));
        for (const DemoWindows::Problem &p : qAsConst(problems)) {
            if (p.kind == DemoWindows::Problem::StaleValue)
                QVERIFY2(!regLeft.contains(p.name), qPrintable(p.name));
        }
        expectKept(root, before, firstMissing);
        // No leftovers of the writes: no part files, no new hives beside the old.
        const QMap<QString, QByteArray> tree = dumpTree(root);
        for (const QString &name : tree.keys())
            QVERIFY2(!name.contains(QLatin1String(".fixwarden-part")) && !name.contains(QLatin1String(".fixwarden-new"))
                         && !name.contains(QLatin1String(".fixwarden-old")),
                     qPrintable(name));

        // Consistent on the disk: unmounted, ntfsfix finds nothing; ntfsls lists the restored file.
        QMap<QString, QMap<QString, QByteArray>> hives;
        for (const char *hive : kHives)
            hives.insert(QLatin1String(hive), dumpHive(root + QLatin1Char('/') + QLatin1String(hive)));
        QVERIFY2(volume.unmount(), qPrintable(volume.errorText()));
        QString report;
        QVERIFY2(volume.check(&report), qPrintable(report));
        QVERIFY2(volume.list(QStringLiteral("/Windows/System32")).contains(firstMissing), qPrintable(firstMissing));
        QVERIFY2(volume.mount(), qPrintable(volume.errorText()));
        for (const char *hive : kHives) {
            const QMap<QString, QByteArray> read = dumpHive(root + QLatin1Char('/') + QLatin1String(hive));
            QVERIFY2(!read.isEmpty(), hive);
            QCOMPARE(read, hives.value(QLatin1String(hive)));
        }
        expectKept(root, before, firstMissing);

        // Scan again: what the repair fixed is gone; only what it said it left is found.
        const Run again = cli(root, {QStringLiteral("scan")});
        QVERIFY2(again.exitCode == 0 || again.exitCode == 1, describe(again).constData());
        QCOMPARE(names(again.json, QStringLiteral("system")), QStringList());
        QCOMPARE(names(again.json, QStringLiteral("disk")), QStringList());
        QCOMPARE(sameForm(names(again.json, QStringLiteral("registry"))), sameForm(regLeft));
        QVERIFY(volume.unmount());
        QVERIFY2(volume.check(&report), qPrintable(report));
    }

    // The window's coordinator, as the PC scan page drives it, on a second demo on the volume: the same
    // findings, All Repair fixes the files and the junk, the links stay.
    void windowRepairsTheDemo()
    {
        QTemporaryDir dir;
        NtfsVolume volume(dir.path());
        QVERIFY2(volume.create() && volume.mount(), qPrintable(volume.errorText()));
        const QString root = volume.mountPoint();
        QVector<DemoWindows::Problem> problems;
        QString firstMissing;
        QVERIFY2(plantDemo(volume, root, &problems, &firstMissing), qPrintable(volume.errorText()));
        const Kept before = kept(root);

        TargetBuilder::deactivate();
        qputenv("FIXWARDEN_TARGET", QFile::encodeName(root));
        platform::resetCurrent();
        Global::resetForTests();
        Global::strServerUrl = m_server->url(QString());
        startEngine(path("program"));
        QCOMPARE(TargetState::writeRefusal(), QString());
        Timing::setForTests(Timing::WorkerPacing, 0);
        Timing::setForTests(Timing::ReadyPagePoll, 20);
        Timing::setForTests(Timing::JunkMinAge, 0);
        qputenv(Manifest::kUnverifiedVariable, "1");
        CDiskScanConfig::releaseInstance();
        {
            CPage_PcScan page;
            page.show();
            PcScanCoordinator *coordinator = page.coordinator();
            QTest::mouseClick(formChild<QPushButton>(page.readyPage(), "button_workstep"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::ResultsView, 120000);
            for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
                QStringList found;
                for (int i = 0; ScanFinding *item = coordinator->resultItem(c, i); ++i)
                    found << item->name();
                QVERIFY2(sameForm(found) == planted(problems, c),
                         difference(sameForm(found), planted(problems, c)).constData());
            }
            // The demo's server folder is not signed here: each restore says so.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("restored without checking")));
            for (const DemoWindows::Problem &p : qAsConst(problems)) {
                if (p.kind == DemoWindows::Problem::MissingFile)
                    QTest::ignoreMessage(
                        QtWarningMsg,
                        QRegularExpression(QStringLiteral("restored without verification: .*")
                                           + QRegularExpression::escape(p.path.section(QLatin1Char('\\'), -1))));
            }
            QTest::mouseClick(formChild<QPushButton>(page.resultsPage(), "button_allrepair"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::RepairedView, 300000);
            QTRY_COMPARE_WITH_TIMEOUT(coordinator->fixedCount(PcScanCoordinator::SysFiles), planted(problems, 0).size(),
                                      60000);
            QTRY_COMPARE_WITH_TIMEOUT(coordinator->fixedCount(PcScanCoordinator::Disk), planted(problems, 2).size(),
                                      60000);
            QCOMPARE(coordinator->failedCount(PcScanCoordinator::SysFiles), 0);
            QCOMPARE(coordinator->failedCount(PcScanCoordinator::Disk), 0);
            coordinator->releaseWorkers();
        }
        delete CPopup_Results::instance(nullptr);
        qunsetenv(Manifest::kUnverifiedVariable);
        qunsetenv("FIXWARDEN_TARGET");
        platform::resetCurrent();
        Timing::restoreDefaults();
        Global::resetForTests();
        expectKept(root, before, firstMissing);
        QVERIFY(volume.unmount());
        QString report;
        QVERIFY2(volume.check(&report), qPrintable(report));
    }

    // ntfs-3g looks names up exactly; the Windows in any spelling of its folders and hives is found and
    // repaired in place, under the names it has.
    void namesAreFoundInAnyCase()
    {
        QTemporaryDir dir;
        NtfsVolume volume(dir.path());
        QVERIFY2(volume.create() && volume.mount(), qPrintable(volume.errorText()));
        const QString root = volume.mountPoint();
        {
            TargetBuilder b(root);
            b.useWindows(TargetBuilder::Windows7ProSP1x64);
            QVERIFY(
                b.setString(platform::RegRoot::LocalMachine,
                            QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers"),
                            QStringLiteral("C:\\Program Files\\Gone\\old.exe"), QStringLiteral("WINXPSP3")));
            QVERIFY(b.write());
        }
        TargetBuilder::deactivate();
        for (const auto &rename :
             {std::make_pair("Windows", "windows"), std::make_pair("windows/System32", "windows/system32"),
              std::make_pair("windows/system32/config", "windows/system32/Config"),
              std::make_pair("windows/system32/Config/SOFTWARE", "windows/system32/Config/software")})
            QVERIFY(QDir(root).rename(QLatin1String(rename.first), QLatin1String(rename.second)));
        const Run detect = cli(root, {QStringLiteral("detect")});
        QVERIFY2(detect.exitCode == 0, describe(detect).constData());
        QCOMPARE(detect.json.value(QStringLiteral("detect")).toObject().value(QStringLiteral("edition")).toString(),
                 QStringLiteral("Windows 7 Professional Service Pack 1 64Bit"));
        const Run repair = cli(root, {QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"),
                                      QStringLiteral("registry")});
        QVERIFY2(repair.exitCode == 0, describe(repair).constData());
        QVERIFY(names(repair.json, QStringLiteral("registry"), QStringLiteral("fixed"))
                    .contains(QStringLiteral("C:\\Program Files\\Gone\\old.exe")));
        // Written under its own name; no second spelling appeared.
        const QStringList config = QDir(root + QStringLiteral("/windows/system32/Config")).entryList(QDir::Files);
        QVERIFY2(config.contains(QStringLiteral("software")) && !config.contains(QStringLiteral("SOFTWARE")),
                 qPrintable(config.join(' ')));
        QVERIFY(!dumpHive(root + QStringLiteral("/windows/system32/Config/software")).isEmpty());
        QVERIFY(volume.unmount());
        QString report;
        QVERIFY2(volume.check(&report), qPrintable(report));
    }

    // Two names that differ only in case (POSIX names, which ntfs-3g creates): neither is taken, whatever
    // the spelling asked.
    void namesDifferingOnlyInCaseAreRefused()
    {
        QTemporaryDir dir;
        NtfsVolume volume(dir.path());
        QVERIFY2(volume.create() && volume.mount(), qPrintable(volume.errorText()));
        const QString root = volume.mountPoint();
        TargetBuilder b(root);
        b.useWindows(TargetBuilder::Windows7ProSP1x64);
        QVERIFY(b.write());
        QVERIFY(writeFile(root + QStringLiteral("/Windows/System32/fwtwin.dll"), "MZ one"));
        QVERIFY(writeFile(root + QStringLiteral("/Windows/System32/FWTWIN.DLL"), "MZ two"));
        b.activate();
        for (const char *asked : {"C:\\Windows\\System32\\fwtwin.dll", "C:\\Windows\\System32\\FWTWIN.DLL",
                                  "C:\\Windows\\System32\\FwTwin.dll"}) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("differ only in case")));
            QCOMPARE(platform::files().state(QLatin1String(asked)), platform::PathState::Unknown);
        }
        // A name with one spelling is found in any.
        QCOMPARE(platform::files().state(QStringLiteral("C:\\WINDOWS\\system32\\KERNEL32.DLL")),
                 platform::PathState::Present);
        TargetBuilder::deactivate();
        QVERIFY(volume.unmount());
    }

    // A hive in two spellings: every write is refused with the reason, and nothing changes.
    void hiveInTwoSpellingsIsNotWritten()
    {
        QTemporaryDir dir;
        NtfsVolume volume(dir.path());
        QVERIFY2(volume.create() && volume.mount(), qPrintable(volume.errorText()));
        const QString root = volume.mountPoint();
        {
            TargetBuilder b(root);
            b.useWindows(TargetBuilder::Windows7ProSP1x64);
            QVERIFY(
                b.setString(platform::RegRoot::LocalMachine,
                            QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers"),
                            QStringLiteral("C:\\Program Files\\Gone\\old.exe"), QStringLiteral("WINXPSP3")));
            QVERIFY(b.write());
        }
        TargetBuilder::deactivate();
        QVERIFY(QFile::copy(root + QStringLiteral("/Windows/System32/config/SOFTWARE"),
                            root + QStringLiteral("/Windows/System32/config/software")));
        const QMap<QString, QByteArray> before = dumpTree(root);
        const Run repair = cli(root, {QStringLiteral("repair"), QStringLiteral("--yes")});
        QVERIFY2(repair.exitCode == 3, describe(repair).constData());
        QVERIFY2(repair.json.value(QStringLiteral("error")).toString().contains(QStringLiteral("differ only in case")),
                 describe(repair).constData());
        QCOMPARE(dumpTree(root), before);
        QVERIFY(volume.unmount());
    }
};

int main(int argc, char *argv[])
{
    // Before Qt starts a thread: the volumes the tests mount stay in this process's namespace.
    NtfsVolume::enterPrivateMountNamespace();
    QApplication app(argc, argv);
    TstNtfsRepair test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ntfsrepair.moc"
