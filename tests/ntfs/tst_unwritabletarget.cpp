// Targets that must not be written: a Windows hibernated or shut down with Fast Startup, a volume mounted
// read-only, a volume with no space left. Start-up tells the first two; scans work, and every repair is
// refused before anything is written, by the command line (exit 3 with the reason) and by the window
// (repair buttons off, the reason shown). A full volume fails each write with the volume named and leaves
// no partial file.
//
// The read-only volume is a real NTFS volume mounted read-only with ntfs-3g; the full one a tmpfs of a few
// megabytes. Both are mounted in the test's own mount namespace and skipped where that cannot be had.

#include "support/formchild.h"
#include "support/ntfsvolume.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "support/testfileserver.h"

#include "core/global.h"
#include "core/targetstate.h"
#include "net/manifest.h"
#include "pages/cpage_pcscan.h"
#include "pages/cpopup_results.h"
#include "pages/cscansub_ready.h"
#include "pages/cscansub_scanned.h"
#include "platform/offline/targetwritability.h"
#include "platform/platform.h"
#include "rules/tscaninfo.h"
#include "util/timing.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "workers/pcscancoordinator.h"
#include "workers/scanfinding.h"

#include <QApplication>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLayers = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers");
const QString kGoneProgram = QStringLiteral("C:\\Program Files\\Gone\\old.exe");
const QString kKeptProgram = QStringLiteral("C:\\Program Files\\Kept\\app.exe");
const QString kRunKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kJunk = QStringLiteral("C:\\Windows\\Temp\\setup-left.tmp");
const QString kMissing = QStringLiteral("C:\\Windows\\System32\\fwfull1.dll");
const QString kMissing2 = QStringLiteral("C:\\Windows\\System32\\fwfull2.dll");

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

// Every entry below root: a file's bytes, "<dir>" for a folder, "-> target" for a link.
QMap<QString, QByteArray> dumpTree(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        if (info.isSymLink())
            out.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            out.insert(relative, "<dir>");
        else
            out.insert(relative, ServedFiles::read(path));
    }
    return out;
}

// A Windows 7 target with one finding of the registry and disk scans each, and a startup entry.
bool buildTarget(TargetBuilder &b)
{
    b.useWindows(TargetBuilder::Windows7ProSP1x64);
    return b.addFile(kKeptProgram)
           && b.setString(platform::RegRoot::LocalMachine, kLayers, kGoneProgram, QStringLiteral("WINXPSP3"))
           && b.setString(platform::RegRoot::LocalMachine, kRunKey, QStringLiteral("KeptApp"), kKeptProgram)
           && b.write() && b.addFile(kJunk, QByteArray(4096, 'j'));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TstUnwritableTarget final : public QObject {
    Q_OBJECT

    QTemporaryDir m_program;
    QTemporaryDir m_runtime;
    QTemporaryDir m_data;
    QTemporaryDir m_served;
    std::unique_ptr<TestFileServer> m_server;

    QString cliProgram() const { return m_program.filePath(QStringLiteral("fixwarden-cli")); }

    Run cli(const QString &root, const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FIXWARDEN_TARGET"));
        env.remove(QStringLiteral("FIXWARDEN_TARGET_USER"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("FIXWARDEN_DATA_DIR"), m_data.path());
        env.insert(QStringLiteral("FIXWARDEN_JUNK_MIN_AGE"), QStringLiteral("0"));
        process.setProcessEnvironment(env);
        process.start(cliProgram(),
                      arguments
                          + QStringList{QStringLiteral("--json"), QStringLiteral("--target"), root,
                                        QStringLiteral("--server"), m_server->url(QStringLiteral("/base"))});
        Run run;
        if (!process.waitForFinished(300000))
            return run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        run.json = QJsonDocument::fromJson(run.out).object();
        return run;
    }

    static QByteArray describe(const Run &run)
    {
        return "exit " + QByteArray::number(run.exitCode) + "\n" + run.out + run.err;
    }

    // The .reg backups a registry clean left in the program folder.
    QStringList registryBackups() const
    {
        return QDir(m_program.path()).entryList(QStringList{QStringLiteral("*.reg")}, QDir::Files);
    }

    // Scans on the target (exit 1, the finding listed); then repair, a startup change and a registry
    // restore, each refused with exit 3 and the reason, the target unchanged to the byte.
    void expectScanButNoWrites(const QString &root, const QString &reason)
    {
        const QMap<QString, QByteArray> before = dumpTree(root);
        const Run scan = cli(root, {QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry,disk")});
        QVERIFY2(scan.exitCode == 1, describe(scan).constData());
        QVERIFY2(scan.out.contains("old.exe") && scan.out.contains("setup-left.tmp"), describe(scan).constData());

        QFile backup(m_program.filePath(QStringLiteral("kept.reg")));
        QVERIFY(backup.open(QIODevice::WriteOnly));
        backup.write("Windows Registry Editor Version 5.00\r\n");
        backup.close();
        const QStringList commands[] = {
            {QStringLiteral("repair"), QStringLiteral("--yes")},
            {QStringLiteral("startup"), QStringLiteral("disable"), QStringLiteral("KeptApp")},
            {QStringLiteral("restore-registry"), backup.fileName()},
        };
        for (const QStringList &command : commands) {
            const Run run = cli(root, command);
            QVERIFY2(run.exitCode == 3, describe(run).constData());
            QCOMPARE(run.json.value(QStringLiteral("error")).toString(),
                     QStringLiteral("nothing was changed: ") + reason);
        }
        QFile::remove(backup.fileName());
        QCOMPARE(registryBackups(), QStringList());
        QCOMPARE(dumpTree(root), before);
        // The startup list only reads: it goes on as usual.
        const Run list = cli(root, {QStringLiteral("startup"), QStringLiteral("list")});
        QVERIFY2(list.exitCode == 0, describe(list).constData());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_program.isValid() && m_runtime.isValid() && m_data.isValid() && m_served.isValid());
        const QString built = QStringLiteral(FIXWARDEN_PROGRAM_DIR);
        QVERIFY(QFile::copy(built + QStringLiteral("/fixwarden-cli"), cliProgram()));
        QVERIFY(QFile::copy(built + QStringLiteral("/dedazada.db"), m_program.filePath(QStringLiteral("dedazada.db"))));
        QVERIFY(copyTree(built + QStringLiteral("/os"), m_program.filePath(QStringLiteral("os"))));
        QVERIFY(ServedFiles::write(m_program.filePath(QStringLiteral("os/win7/fwfull.txt")),
                                   QByteArray("[System32]\nkernel32.dll\nfwfull1.dll\nfwfull2.dll\n")));
        QVERIFY(ServedFiles::write(m_served.path() + QStringLiteral("/base/win7/System32/fwfull1.dll"),
                                   QByteArray(64 * 1024, 'F')));
        QVERIFY(ServedFiles::write(m_served.path() + QStringLiteral("/base/win7/System32/fwfull2.dll"),
                                   QByteArray(64 * 1024, 'G')));
        m_server = std::make_unique<TestFileServer>(m_served.path());
        QVERIFY(m_server->start());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        qputenv("FIXWARDEN_DATA_DIR", QFile::encodeName(m_data.path()));
    }

    void cleanup()
    {
        TargetBuilder::deactivate();
        TargetState::reset();
    }

    // hiberfil.sys tells whether Windows left a resume image: only its signature counts, in either case;
    // one zeroed after a resume, or something else by that name, is no hibernation.
    void hibernationIsToldByTheSignature_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("hibernated");
        QTest::newRow("HIBR") << "hiberfil.sys" << QByteArray("HIBR").append(4092, '\x11') << true;
        QTest::newRow("hibr") << "hiberfil.sys" << QByteArray("hibr").append(4092, '\x11') << true;
        QTest::newRow("WAKE") << "hiberfil.sys" << QByteArray("WAKE").append(4092, '\x11') << true;
        QTest::newRow("wake") << "hiberfil.sys" << QByteArray("wake").append(4092, '\x11') << true;
        QTest::newRow("name in another case") << "HIBERFIL.SYS" << QByteArray("HIBR0000") << true;
        QTest::newRow("zeroed after resume") << "hiberfil.sys" << QByteArray(4096, '\0') << false;
        QTest::newRow("other signature") << "hiberfil.sys" << QByteArray("RSTR").append(4092, '\x11') << false;
        QTest::newRow("shorter than a signature") << "hiberfil.sys" << QByteArray("hib") << false;
        QTest::newRow("empty") << "hiberfil.sys" << QByteArray() << false;
        QTest::newRow("none") << QString() << QByteArray() << false;
        QTest::newRow("elsewhere named so") << "Windows/hiberfil.sys" << QByteArray("HIBR") << false;
    }

    void hibernationIsToldByTheSignature()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, hibernated);
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        QVERIFY(buildTarget(b));
        if (!name.isEmpty())
            QVERIFY(ServedFiles::write(dir.filePath(name), bytes));
        b.activate();
        if (hibernated)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                                   "the target cannot be repaired: Windows on this disk")));
        QCOMPARE(TargetState::refresh(), hibernated ? platform::offline::hibernatedRefusal() : QString());
        QCOMPARE(TargetState::writeRefusal(), hibernated ? platform::offline::hibernatedRefusal() : QString());
    }

    // A folder named hiberfil.sys, or a pipe, is not read (a pipe would hold the start for ever).
    void hibernationFileThatIsNoFile()
    {
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        QVERIFY(buildTarget(b));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("hiberfil.sys"))));
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("HIBERFIL.SYS"))).constData(), 0600) == 0);
        b.activate();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a file, not read")));
        QCOMPARE(TargetState::refresh(), QString());
    }

    // The command line on a hibernated Windows: scan as usual; repair, startup changes and a registry
    // restore refused with exit 3 and the reason, nothing written.
    void hibernatedTargetIsScannedNotWritten()
    {
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        QVERIFY(buildTarget(b));
        QVERIFY(
            ServedFiles::write(dir.filePath(QStringLiteral("hiberfil.sys")), QByteArray("HIBR").append(8192, '\x01')));
        expectScanButNoWrites(dir.path(), platform::offline::hibernatedRefusal());
    }

    // Whoever writes the registry of a hibernated Windows (the startup page's Save, a restore) is refused at
    // the commit itself: the changes are dropped, no hive or backup is written, the reason is given.
    void registryCommitRefusesOnItsOwn()
    {
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        QVERIFY(buildTarget(b));
        QVERIFY(
            ServedFiles::write(dir.filePath(QStringLiteral("hiberfil.sys")), QByteArray("HIBR").append(8192, '\x01')));
        b.activate();
        const QMap<QString, QByteArray> before = dumpTree(dir.path());
        platform::Registry &registry = platform::registry();
        QVERIFY(registry.setString(platform::RegRoot::LocalMachine, kRunKey, QStringLiteral("Added"), kKeptProgram));
        QString reason;
        QVERIFY(!registry.commit(&reason));
        QCOMPARE(reason, platform::offline::hibernatedRefusal());
        platform::RegKeyData run;
        QVERIFY(registry.readKey(platform::RegRoot::LocalMachine, kRunKey, &run));
        QCOMPARE(run.values.size(), 1);
        QCOMPARE(dumpTree(dir.path()), before);
    }

    // The window on a hibernated Windows: the reason on the ready view at once; the scan runs; the repair
    // buttons are off with the reason beside them, and All Repair (as the monthly repair would call it)
    // starts nothing.
    void windowTurnsRepairOff()
    {
        QTemporaryDir dir;
        TargetBuilder b(dir.path());
        QVERIFY(buildTarget(b));
        QVERIFY(
            ServedFiles::write(dir.filePath(QStringLiteral("hiberfil.sys")), QByteArray("wake").append(8192, '\x01')));
        b.activate();
        Global::resetForTests();
        Global::strCurrentPath = m_program.path();
        TestEdition::change([&](Edition &edition) {
            edition.dataPath = m_data.path();
            edition.checkList = QStringLiteral("os\\win7\\fwfull.txt");
        });
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("the target cannot be repaired: Windows on this disk")));
        TargetState::refresh();
        Timing::setForTests(Timing::WorkerPacing, 0);
        Timing::setForTests(Timing::ReadyPagePoll, 20);
        Timing::setForTests(Timing::JunkMinAge, 0);
        auto *reg = new TRegScanInfo;
        reg->err_type = 2;
        reg->reg_path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kLayers;
        reg->desc_cn = reg->desc_en = QStringLiteral("compatibility");
        QList<TRegScanInfo *> regRules{reg};
        auto *disk = new TDiskScanInfo;
        disk->trash_path = QStringLiteral("C:\\Windows\\Temp");
        disk->clean_all_flag = 1;
        disk->desc_cn = disk->desc_en = QStringLiteral("temporary files");
        QList<TDiskScanInfo *> diskRules{disk};
        ObjRegRepair::setRuleListForTests(&regRules);
        ObjDiskClean::setRuleListForTests(&diskRules);
        const QMap<QString, QByteArray> before = dumpTree(dir.path());
        {
            CPage_PcScan page;
            page.show();
            const QString reason = platform::offline::hibernatedRefusal();
            auto *readyLabel = page.readyPage()->findChild<QLabel *>(QStringLiteral("label_repair_refusal"));
            QVERIFY(readyLabel && readyLabel->isVisible());
            QCOMPARE(readyLabel->text(), reason);

            QTest::mouseClick(formChild<QPushButton>(page.readyPage(), "button_workstep"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(page.coordinator()->view(), PcScanCoordinator::ResultsView, 60000);
            QVERIFY(page.coordinator()->foundTotal() >= 2);
            for (const char *name : {"button_allrepair", "button_reg_dofix", "button_disk_dofix"}) {
                auto *button = formChild<QPushButton>(page.resultsPage(), name);
                QVERIFY2(!button->isEnabled(), name);
                QCOMPARE(button->toolTip(), reason);
            }
            auto *label = page.resultsPage()->findChild<QLabel *>(QStringLiteral("label_repair_refusal"));
            QVERIFY(label && label->isVisible());
            QCOMPARE(label->text(), reason);

            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("repair not started")));
            page.coordinator()->OnButClk_AllRepair();
            QCOMPARE(page.coordinator()->allRepairState(), PcScanCoordinator::Idle);
            QCOMPARE(page.coordinator()->view(), PcScanCoordinator::ResultsView);
            for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c)
                QVERIFY(page.coordinator()->rowState(c) != PcScanCoordinator::Running);
            page.coordinator()->releaseWorkers();
        }
        delete CPopup_Results::instance(nullptr);
        ObjRegRepair::setRuleListForTests(nullptr);
        ObjDiskClean::setRuleListForTests(nullptr);
        qDeleteAll(regRules);
        qDeleteAll(diskRules);
        Timing::restoreDefaults();
        Global::resetForTests();
        QCOMPARE(dumpTree(dir.path()), before);
    }

    // A real NTFS volume mounted read-only: scanned, never written, and nothing attempted on it.
    void readOnlyNtfsVolume()
    {
        const QString unavailable = NtfsVolume::unavailableReason();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QTemporaryDir dir;
        NtfsVolume volume(dir.path());
        QVERIFY2(volume.create() && volume.mount(), qPrintable(volume.errorText()));
        {
            TargetBuilder b(volume.mountPoint());
            QVERIFY(buildTarget(b));
        }
        QVERIFY2(volume.unmount() && volume.mount({QStringLiteral("ro")}), qPrintable(volume.errorText()));
        expectScanButNoWrites(volume.mountPoint(),
                              QStringLiteral("The Windows installation is mounted read-only (%1): it can be scanned, "
                                             "but nothing can be repaired. Mount it read-write to repair it.")
                                  .arg(volume.mountPoint()));
        QVERIFY(volume.unmount());
        QString report;
        QVERIFY2(volume.check(&report), qPrintable(report));
    }

    // A hibernated Windows on NTFS: ntfs-3g itself refuses to write it and mounts it read-only; the reason
    // the user is given is the hibernation, since that is what they must put right.
    void hibernatedNtfsVolume()
    {
        const QString unavailable = NtfsVolume::unavailableReason();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QTemporaryDir dir;
        NtfsVolume volume(dir.path());
        QVERIFY2(volume.create() && volume.mount(), qPrintable(volume.errorText()));
        {
            TargetBuilder b(volume.mountPoint());
            QVERIFY(buildTarget(b));
            QVERIFY(writeFile(volume.mountPoint() + QStringLiteral("/hiberfil.sys"),
                              QByteArray("hibr").append(64 * 1024, '\x01')));
        }
        QVERIFY(volume.unmount());
        // Asked for a read-write mount, ntfs-3g falls back to read-only for a hibernated Windows.
        QVERIFY2(volume.mount(), qPrintable(volume.errorText()));
        QVERIFY(!platform::offline::readOnlyFolder({volume.mountPoint()}).isEmpty());
        expectScanButNoWrites(volume.mountPoint(), platform::offline::hibernatedRefusal());
        QVERIFY(volume.unmount());
    }

    // A full volume: each restored file and the hive write fail with the volume named; no partial file is
    // left; the hives stay as they were, and the other categories' outcomes are their own.
    void fullVolumeFailsEachWriteWhole()
    {
        if (::geteuid() != 0 || !NtfsVolume::unavailableReason().isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private mount namespace: ") + NtfsVolume::unavailableReason()));
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("C"));
        QVERIFY(QDir().mkpath(root));
        QVERIFY(::mount("fwfull", QFile::encodeName(root).constData(), "tmpfs", 0, "size=8m") == 0);
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(root).constData(), MNT_DETACH); });
        TargetBuilder b(root);
        QVERIFY(buildTarget(b));
        b.activate();
        // Fill what is left.
        {
            QFile filler(root + QStringLiteral("/filler.bin"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {}
        }
        const QMap<QString, QByteArray> before = dumpTree(root);

        Global::resetForTests();
        Global::strCurrentPath = m_program.path();
        Global::strServerUrl = m_server->url(QStringLiteral("/base"));
        TestEdition::change([&](Edition &edition) {
            edition.dataPath = m_data.path();
            edition.checkList = QStringLiteral("os\\win7\\fwfull.txt");
            edition.serverUrl = m_server->url(QStringLiteral("/base/win7/"));
        });
        QCOMPARE(TargetState::refresh(), QString());
        qputenv(Manifest::kUnverifiedVariable, "1");
        Timing::setForTests(Timing::WorkerPacing, 0);
        Timing::setForTests(Timing::ReadyPagePoll, 20);
        auto *reg = new TRegScanInfo;
        reg->err_type = 2;
        reg->reg_path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kLayers;
        reg->desc_cn = reg->desc_en = QStringLiteral("compatibility");
        QList<TRegScanInfo *> regRules{reg};
        ObjRegRepair::setRuleListForTests(&regRules);
        QStringList reasons;
        const QString full = QStringLiteral("no space left on ") + root;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write SOFTWARE: ") + full));
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("registry clean not written: cannot write SOFTWARE: ") + full));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("restored without checking")));
        for (const char *name : {"fwfull1.dll", "fwfull2.dll"})
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(
                                  QStringLiteral("system file not restored: .*%1.*%2").arg(QLatin1String(name), full)));
        {
            PcScanCoordinator coordinator;
            coordinator.setScanCategories({PcScanCoordinator::SysFiles, PcScanCoordinator::Registry});
            coordinator.OnButClk_StartStop();
            QTRY_COMPARE_WITH_TIMEOUT(coordinator.view(), PcScanCoordinator::ResultsView, 60000);
            QCOMPARE(coordinator.foundCount(PcScanCoordinator::SysFiles), 2);
            QCOMPARE(coordinator.foundCount(PcScanCoordinator::Registry), 1);
            coordinator.OnButClk_AllRepair();
            QTRY_COMPARE_WITH_TIMEOUT(coordinator.view(), PcScanCoordinator::RepairedView, 120000);
            QTRY_COMPARE_WITH_TIMEOUT(coordinator.failedTotal(), 3, 30000);
            QCOMPARE(coordinator.fixedTotal(), 0);
            for (int c : {int(PcScanCoordinator::SysFiles), int(PcScanCoordinator::Registry)}) {
                for (int i = 0; ScanFinding *item = coordinator.resultItem(c, i); ++i)
                    reasons << item->failureReason();
            }
            coordinator.releaseWorkers();
        }
        qunsetenv(Manifest::kUnverifiedVariable);
        ObjRegRepair::setRuleListForTests(nullptr);
        qDeleteAll(regRules);
        Timing::restoreDefaults();
        Global::resetForTests();
        QCOMPARE(reasons.size(), 3);
        for (const QString &reason : qAsConst(reasons))
            QVERIFY2(reason.contains(QStringLiteral("no space left on ") + root), qPrintable(reason));
        // Nothing half written anywhere, the hives as they were.
        QCOMPARE(dumpTree(root), before);
    }
};

int main(int argc, char *argv[])
{
    // Before Qt starts a thread: the volumes the tests mount stay in this process's namespace.
    NtfsVolume::enterPrivateMountNamespace();
    QApplication app(argc, argv);
    TstUnwritableTarget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unwritabletarget.moc"
