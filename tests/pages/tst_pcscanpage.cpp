// The PC scan page driven as a user would, under the offscreen platform, with the three real workers on a
// fixture Windows 7 target and missing system files served by the test file server with a signed list
// of its files.
//
// The target: two listed system files are missing (the server has the first, not the second), two
// registry values name files that are gone, and three junk files of 512 KiB lie in the user's TEMP.

#include "pages/resultlist.h"
#include "support/formchild.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"
#include "support/testfileserver.h"
#include "support/testedition.h"

#include "core/global.h"
#include "core/ignorelist.h"
#include "net/manifest.h"
#include "pages/cpage_pcscan.h"
#include "pages/cpopup_results.h"
#include "pages/cscansub_ready.h"
#include "pages/cscansub_repaired.h"
#include "pages/cscansub_scanned.h"
#include "pages/findingmodel.h"
#include "platform/platform.h"
#include "rules/tscaninfo.h"
#include "util/timing.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "workers/pcscancoordinator.h"
#include "workers/scanfinding.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

namespace {

const QString kRegKey = QStringLiteral("SOFTWARE\\FwPageTest\\SharedFiles");
const QString kMissing1 = QStringLiteral("C:\\Windows\\System32\\fwpage1.dll");
const QString kMissing2 = QStringLiteral("C:\\Windows\\System32\\fwpage2.dll");
// A whole program file, as a later scan that reads it must find it.
const QByteArray kServedBytes = [] {
    PeWriter pe;
    pe.machine = PeWriter::Amd64;
    return pe.image() + "restored file";
}();
constexpr int kJunkBytes = 512 * 1024;

// Runs the repository builder (key pair, signed list of files) with these arguments.
bool runRepositoryBuilder(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("python3"), QStringList{QStringLiteral(FIXWARDEN_SOURCE_DIR "/tools/make-repository")} + arguments);
    return tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool sameImage(const QPixmap &a, const QPixmap &b)
{
    return a.toImage().convertToFormat(QImage::Format_ARGB32) == b.toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

using namespace ResultList;

class TstPcScanPage final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_program;
    QTemporaryDir m_data;
    QTemporaryDir m_served;
    QTemporaryDir m_keys;
    std::unique_ptr<TestFileServer> m_server;
    std::unique_ptr<QTemporaryDir> m_targetDir;
    std::unique_ptr<TargetBuilder> m_target;
    QList<TRegScanInfo *> m_regRules;
    QList<TDiskScanInfo *> m_diskRules;
    std::unique_ptr<CPage_PcScan> m_page;

    PcScanCoordinator *coordinator() const { return m_page->coordinator(); }

    QString temp() const { return platform::current().environment().value(QStringLiteral("TEMP")); }
    bool onTarget(const QString &path) const { return platform::files().state(path) == platform::PathState::Present; }

    void buildPage()
    {
        m_page = std::make_unique<CPage_PcScan>();
        m_page->show();
    }

    void scanToResults()
    {
        QTest::mouseClick(formChild<QPushButton>(m_page->readyPage(), "button_workstep"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::ResultsView, 30000);
    }

    // Lets the system-file worker's downloads take a while, so a run can be stopped or left behind.
    void slowDownloads()
    {
        TestFileServer::Rule slow;
        slow.stallAfter = 4;     // the rest comes with the retry after the stall
        Timing::setForTests(Timing::DownloadTick, 50);
        Timing::setForTests(Timing::DownloadStall, 1200);
        m_server->setRule(QStringLiteral("/base/win7/System32/fwpage1.dll"), slow);
    }

    // Makes every scan take a while: each check pauses.
    void slowScans() { Timing::setForTests(Timing::WorkerPacing, 40); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_program.isValid() && m_data.isValid() && m_served.isValid() && m_keys.isValid());
        QVERIFY(QDir::setCurrent(m_program.path()));
        qputenv("FIXWARDEN_DATA_DIR", m_data.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", m_program.path().toLocal8Bit());
        qunsetenv(Manifest::kUnverifiedVariable);
        QVERIFY(ServedFiles::write(m_served.path() + QStringLiteral("/base/win7/System32/fwpage1.dll"), kServedBytes));
        QVERIFY(runRepositoryBuilder({QStringLiteral("--make-key"), m_keys.path()}));
        QVERIFY(runRepositoryBuilder({QStringLiteral("--key"), m_keys.filePath(QStringLiteral("manifest-private.pem")),
                                      m_served.path() + QStringLiteral("/base")}));
        m_server = std::make_unique<TestFileServer>(m_served.path());
        QVERIFY(m_server->start());
        QVERIFY(ServedFiles::write(m_program.path() + QStringLiteral("/os/win7/test.txt"),
                                   QByteArray("[System32]\nkernel32.dll\nfwpage1.dll\nfwpage2.dll\n")));
    }

    void init()
    {
        Global::resetForTests();
        Global::strCurrentPath = m_program.path();
        Global::setDataFolder(m_program.path()); // the fixture's program folder is its data folder too
        Global::strServerUrl = m_server->url(QStringLiteral("/base"));
        TestEdition::change([&](Edition &edition) {
            edition.dataPath = m_data.path();
            edition.checkList = QStringLiteral("os\\win7\\test.txt");
            edition.serverUrl = m_server->url(QStringLiteral("/base/win7/"));
        });
        Manifest::setTrustedKeyForTests(ServedFiles::read(m_keys.filePath(QStringLiteral("manifest-public.pem"))));
        QFile::remove(m_program.filePath(QStringLiteral("option.ini")));
        IgnoreList::reload();
        Timing::setForTests(Timing::WorkerPacing, 0);
        Timing::setForTests(Timing::ReadyPagePoll, 20);
        // The junk is written by the test just now; a file changed within the last day is no junk.
        Timing::setForTests(Timing::JunkMinAge, 0);
        m_server->clearRules();

        m_targetDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_targetDir->isValid());
        m_target = std::make_unique<TargetBuilder>(m_targetDir->path());
        m_target->useWindows(TargetBuilder::Windows7ProSP1x64);
        QVERIFY(m_target->setString(platform::RegRoot::LocalMachine, kRegKey,
                                    QStringLiteral("C:\\Program Files\\Gone\\a.dll"), QString()));
        QVERIFY(m_target->setString(platform::RegRoot::LocalMachine, kRegKey,
                                    QStringLiteral("C:\\Program Files\\Gone\\b.dll"), QString()));
        QVERIFY(m_target->addFile(QStringLiteral("C:\\Program Files\\Kept\\c.dll")));
        QVERIFY(m_target->setString(platform::RegRoot::LocalMachine, kRegKey,
                                    QStringLiteral("C:\\Program Files\\Kept\\c.dll"), QString()));
        QVERIFY(m_target->write());
        m_target->activate();
        QVERIFY(temp().startsWith(QLatin1String("C:\\")));
        for (const char *name : {"a.tmp", "b.tmp", "c.tmp"})
            QVERIFY(m_target->addFile(temp() + QLatin1Char('\\') + QLatin1String(name), QByteArray(kJunkBytes, 'j')));

        auto *reg = new TRegScanInfo;
        reg->err_type = 2;
        reg->reg_path = QStringLiteral("HKEY_LOCAL_MACHINE\\") + kRegKey;
        reg->desc_cn = reg->desc_en = QStringLiteral("shared files");
        m_regRules = {reg};
        auto *disk = new TDiskScanInfo;
        disk->trash_path = QStringLiteral("%TEMP%");
        disk->clean_all_flag = 1;
        disk->desc_cn = disk->desc_en = QStringLiteral("temporary files");
        m_diskRules = {disk};
        ObjRegRepair::setRuleListForTests(&m_regRules);
        ObjDiskClean::setRuleListForTests(&m_diskRules);
    }

    void cleanup()
    {
        m_page.reset();
        delete CPopup_Results::instance(nullptr);
        // The list is kept in both copies of the settings: what a test put there goes with it.
        for (const QString &identity : IgnoreList::entries())
            IgnoreList::remove(identity);
        ObjRegRepair::setRuleListForTests(nullptr);
        ObjDiskClean::setRuleListForTests(nullptr);
        qDeleteAll(m_regRules);
        qDeleteAll(m_diskRules);
        m_regRules.clear();
        m_diskRules.clear();
        TargetBuilder::deactivate();
        m_target.reset();
        m_targetDir.reset();
        Timing::restoreDefaults();
        Global::setClockForTests({});
        Global::resetForTests();
    }

    // Scan, fix one category, All Repair, the repaired counts, the result list, and Scan Again.
    void scanFixRepairAndScanAgain()
    {
        buildPage();
        QCOMPARE(formChild<QLabel>(m_page->readyPage(), "label_sys_context")->text(), QStringLiteral("Analysis needed"));
        QTest::mouseClick(formChild<QPushButton>(m_page->readyPage(), "button_workstep"), Qt::LeftButton);
        QVERIFY(Global::isRepairRunning());
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::ResultsView, 30000);
        QVERIFY(!m_page->readyPage()->isVisible());
        QVERIFY(m_page->resultsPage()->isVisible());
        QCOMPARE(formChild<QLabel>(m_page->readyPage(), "label_disk_context")->text(), QStringLiteral("Analysis complete"));
        QCOMPARE(Global::homeStatus(), 1);

        QCOMPARE(formChild<QLabel>(m_page->resultsPage(), "label_scaned_report")->text(), QStringLiteral("7 issues have been found."));
        QCOMPARE(formChild<QLabel>(m_page->resultsPage(), "labe_sys_report")->text(), QStringLiteral("2 Total Issues"));
        QCOMPARE(formChild<QLabel>(m_page->resultsPage(), "labe_reg_report")->text(), QStringLiteral("2 Total Issues"));
        QCOMPARE(formChild<QLabel>(m_page->resultsPage(), "labe_disk_report")->text(), QStringLiteral("3 Total Issues"));
        QCOMPARE(Global::readIniData(QStringLiteral("LastScanResult_SysErr")), QStringLiteral("2"));
        QCOMPARE(Global::readIniData(QStringLiteral("LastScanResult_RegErr")), QStringLiteral("2"));
        QCOMPARE(Global::readIniData(QStringLiteral("LastScanResult_DiscErr")), QStringLiteral("1.50MB"));
        QCOMPARE(formChild<QPushButton>(m_page->resultsPage(), "button_allrepair")->text(), QStringLiteral("All Repair"));

        // The registry row alone: done, with the rest still waiting for All Repair.
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_reg_dofix"), Qt::LeftButton);
        QCOMPARE(formChild<QPushButton>(m_page->resultsPage(), "button_reg_dofix")->text(), QStringLiteral("Stop"));
        QTRY_COMPARE(coordinator()->rowState(PcScanCoordinator::Registry), PcScanCoordinator::Done);
        QVERIFY(formChild<QPushButton>(m_page->resultsPage(), "button_reg_dofix")->isHidden());
        QCOMPARE(coordinator()->view(), PcScanCoordinator::ResultsView);
        QVERIFY(Global::isRepairRunning());

        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_allrepair"), Qt::LeftButton);
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::RepairedView, 30000);
        QVERIFY(!popup->isVisible());
        QCOMPARE(Global::homeStatus(), 2);
        QVERIFY(!Global::isRepairRunning());

        // fwpage2.dll is not on the server: everything else was fixed.
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_repair_report")->text(), QStringLiteral("6 issues have been Fixed."));
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "labe_sys_report")->text(), QStringLiteral("1 Total Issues have been fixed!"));
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "labe_reg_report")->text(), QStringLiteral("2 Total Issues have been fixed!"));
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "labe_disk_report")->text(), QStringLiteral("3 Total Issues have been fixed!"));
        QVERIFY(formChild<QLabel>(m_page->repairedPage(), "label_repair_failed")->isVisible());
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_repair_failed")->text(), QStringLiteral("1 issues could not be fixed. See the results."));
        // Not the green "complete" banner: one file could not be restored, and the home page says so.
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_repair_caption")->text(),
                 QStringLiteral("Some issues could not be fixed, See the results below."));
        QCOMPARE(Global::lastRepair().fixed, 6);
        QCOMPARE(Global::lastRepair().failed, 1);
        QVERIFY(!RepairSummary::isSuccess(Global::lastRepair()));
        // Only a category with nothing left shows the done mark.
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_sys_status")->styleSheet(), QStringLiteral("image:url(:/pc_scan/jg)"));
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_reg_status")->styleSheet(), QStringLiteral("image:url(:/pc_scan/xdh)"));
        QVERIFY(onTarget(kMissing1));
        QVERIFY(!onTarget(kMissing2));
        QVERIFY(!onTarget(temp() + QStringLiteral("\\a.tmp")));

        // The result list: one row per missing file with its outcome; registry rows are plain names.
        QTest::mouseClick(formChild<QPushButton>(m_page->repairedPage(), "button_sys_result"), Qt::LeftButton);
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->model()->rowCount(), 2);
        QVERIFY(sameImage(rowIcon(0), CPopup_Results::outcomePixmap(1)));
        QVERIFY(sameImage(rowIcon(1), CPopup_Results::outcomePixmap(2)));
        // The file not restored says why; the restored one shows its folder.
        QCOMPARE(rowText(0, FindingModel::Place), QStringLiteral("C:\\Windows\\System32\\"));
        QCOMPARE(rowText(0, FindingModel::Outcome), QStringLiteral("fixed"));
        const QString notRestored = rowText(1, FindingModel::Outcome);
        QVERIFY2(notRestored.startsWith(QStringLiteral("not fixed: ")) && notRestored.size() > 11,
                 qPrintable(notRestored));
        QVERIFY(!coordinator()->resultItem(PcScanCoordinator::SysFiles, 1)->failureReason().isEmpty());
        QTest::mouseClick(formChild<QPushButton>(m_page->repairedPage(), "button_reg_result"), Qt::LeftButton);
        QCOMPARE(popup->model()->rowCount(), 2);
        QCOMPARE(rowText(0, FindingModel::Name), QStringLiteral("C:\\Program Files\\Gone\\a.dll"));
        QVERIFY(!popup->view()->indexWidget(popup->proxy()->index(0, 0)));

        // Scan Again starts at once; only the file the server lacked is left.
        QTest::mouseClick(formChild<QPushButton>(m_page->repairedPage(), "button_dorescan"), Qt::LeftButton);
        // The list lets the last scan's findings go before the workers forget them.
        QCOMPARE(popup->model()->rowCount(), 0);
        QVERIFY(coordinator()->isScanning() || coordinator()->view() == PcScanCoordinator::ResultsView);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::ResultsView, 30000);
        QCOMPARE(formChild<QLabel>(m_page->resultsPage(), "label_scaned_report")->text(), QStringLiteral("1 issues have been found."));
        QCOMPARE(Global::homeStatus(), 1);
    }

    // Two findings unticked in the result list, one registry entry and one junk file: All Repair fixes the
    // rest and leaves those two as they were, pending, the value in the hive and the file on the disk.
    void untickedFindingsAreLeftAsTheyAre()
    {
        buildPage();
        scanToResults();
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        const QString keptValue = QStringLiteral("C:\\Program Files\\Gone\\a.dll");
        const QString keptJunk = temp() + QStringLiteral("\\b.tmp");
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_reg_result"), Qt::LeftButton);
        QVERIFY(untick(keptValue));
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_disk_result"), Qt::LeftButton);
        QVERIFY(untick(keptJunk));
        QCOMPARE(rowText(popup->model()->rowOf(coordinator()->resultItem(PcScanCoordinator::Disk, 1)),
                         FindingModel::Outcome),
                 QStringLiteral("kept"));

        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_allrepair"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::RepairedView, 30000);

        QStringList pending;
        for (int c : {int(PcScanCoordinator::Registry), int(PcScanCoordinator::Disk)}) {
            for (int i = 0; i < coordinator()->foundCount(c); ++i) {
                const ScanFinding *finding = coordinator()->resultItem(c, i);
                if (finding->outcome() == FindingOutcome::Pending)
                    pending << finding->name();
                else
                    QCOMPARE(int(finding->outcome()), int(FindingOutcome::Fixed));
            }
        }
        QCOMPARE(pending, (QStringList{keptValue, keptJunk}));
        QVERIFY(onTarget(keptJunk));
        QVERIFY(!onTarget(temp() + QStringLiteral("\\a.tmp")));
        QVERIFY(!onTarget(temp() + QStringLiteral("\\c.tmp")));
        platform::RegKeyData key;
        QVERIFY(platform::registry().readKey(platform::RegRoot::LocalMachine, kRegKey, &key));
        QStringList names;
        for (const platform::RegValue &value : qAsConst(key.values))
            names << value.name;
        names.sort();
        QCOMPARE(names, (QStringList{keptValue, QStringLiteral("C:\\Program Files\\Kept\\c.dll")}));
    }

    // From the click on Fix to the end of that repair no finding can be ticked or unticked, nor put on the
    // ignore list, in any category's list; the ticks come back once the repair has ended.
    void ticksAreLockedWhileARepairRuns()
    {
        slowDownloads();
        buildPage();
        scanToResults();
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        const QString value = QStringLiteral("C:\\Program Files\\Gone\\a.dll");
        QVERIFY(!popup->ticksLocked());
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_sys_dofix"), Qt::LeftButton);
        QCOMPARE(coordinator()->rowState(PcScanCoordinator::SysFiles), PcScanCoordinator::Running);
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_reg_result"), Qt::LeftButton);
        QCOMPARE(popup->model()->finding(0)->category(), ScanCategory::Registry);
        QVERIFY(!untick(value));
        popup->view()->selectRow(0);
        QVERIFY(!popup->ignoreButton()->isEnabled());
        popup->ignoreSelected();
        QVERIFY(IgnoreList::entries().isEmpty());
        for (int i = 0; i < coordinator()->foundCount(PcScanCoordinator::Registry); ++i)
            QVERIFY(coordinator()->resultItem(PcScanCoordinator::Registry, i)->isSelected());

        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->rowState(PcScanCoordinator::SysFiles), PcScanCoordinator::Done, 30000);
        QVERIFY(!popup->ticksLocked());
        QVERIFY(untick(value));
        popup->view()->selectRow(0);
        QVERIFY(popup->ignoreButton()->isEnabled());
    }

    // "Always ignore" puts a finding on the ignore list with the settings; the next scan leaves it out, and
    // it is back once it is taken off the list.
    void alwaysIgnoreIsHonouredByTheNextScan()
    {
        buildPage();
        scanToResults();
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_reg_result"), Qt::LeftButton);
        popup->view()->selectRow(popup->proxy()->mapFromSource(popup->model()->index(1, 0)).row());
        QVERIFY(popup->ignoreButton()->isEnabled());
        QTest::mouseClick(popup->ignoreButton(), Qt::LeftButton);
        const QString identity = QStringLiteral("registry:HKLM\\") + kRegKey
                                 + QStringLiteral("\\\\C:\\Program Files\\Gone\\b.dll");
        QCOMPARE(IgnoreList::entries(), QStringList{identity});
        QVERIFY(!coordinator()->resultItem(PcScanCoordinator::Registry, 1)->isSelected());
        QVERIFY(Global::readIniData(QStringLiteral("IgnoreList")).contains(QStringLiteral("Gone\\\\b.dll")));

        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_rescan"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::ResultsView, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(formChild<QLabel>(m_page->resultsPage(), "labe_reg_report")->text(),
                                  QStringLiteral("1 Total Issues"), 30000);
        QCOMPARE(coordinator()->resultItem(PcScanCoordinator::Registry, 0)->name(),
                 QStringLiteral("C:\\Program Files\\Gone\\a.dll"));
    }

    // The result list outlives a page in the tests and the bench (the window owns it, not the page): a page
    // that goes takes its workers' findings with it, and the list must not be left drawing them.
    void listLetsGoOfAPageThatGoes()
    {
        buildPage();
        scanToResults();
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_disk_result"), Qt::LeftButton);
        QVERIFY(popup->isVisible());
        QVERIFY(popup->model()->rowCount() > 0);

        m_page.reset();
        QCOMPARE(popup->model()->rowCount(), 0);
        QCOMPARE(popup->proxy()->rowCount(), 0);
        QVERIFY(!popup->isVisible());
        popup->show();
        popup->repaint();
    }

    // Fix on the system row opens the list, whose icons follow each file's outcome as it arrives.
    // A scan that could not check system files says so, never "0 issues" alone: files on another drive are
    // counted, and a system scan skipped (Windows on ARM) names its reason.
    void uncheckedFilesAreTold_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("skipReason");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("systemRow");
        QTest::newRow("files on another drive") << QByteArray("D:\\Windows\\System32\\a.dll\nD:\\b.dll\n[System32]\nkernel32.dll\n")
                                                << QString() << QStringLiteral("5 issues have been found. 2 files could not be checked.")
                                                << QStringLiteral("0 Total Issues");
        QTest::newRow("no list for the edition") << QByteArray() << QStringLiteral("no list of system files for Windows on ARM yet")
                                                 << QStringLiteral("5 issues have been found. System files not checked: "
                                                                   "no list of system files for Windows on ARM yet.")
                                                 << QStringLiteral("Skipped");
    }
    // The registry clean tells each deletion as it is made and then again as failed when the hive cannot
    // be written: the repaired view and the home page count them as failed, not fixed.
    void failedRegistryCommitCountsAsFailed()
    {
        buildPage();
        scanToResults();
        QCOMPARE(formChild<QLabel>(m_page->resultsPage(), "labe_reg_report")->text(), QStringLiteral("2 Total Issues"));
        platform::RegKeyData before;
        QVERIFY(platform::registry().readKey(platform::RegRoot::LocalMachine, kRegKey, &before));
        const int valuesBefore = before.values.size();
        QVERIFY(valuesBefore >= 2);
        // A folder where the new SOFTWARE hive is to be written makes the commit fail.
        const QString blocked = m_target->hostPath(QStringLiteral("C:\\Windows\\System32\\config\\SOFTWARE"))
                                + QStringLiteral(".fixwarden-new");
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/in-the-way")));
        const auto unblock = qScopeGuard([&blocked] { QDir(blocked).removeRecursively(); });

        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_allrepair"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::RepairedView, 30000);
        QTRY_COMPARE(coordinator()->failedTotal(), 3);
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "labe_reg_report")->text(),
                 QStringLiteral("0 Total Issues have been fixed!"));
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_repair_report")->text(),
                 QStringLiteral("4 issues have been Fixed."));
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_repair_failed")->text(),
                 QStringLiteral("3 issues could not be fixed. See the results."));
        QCOMPARE(Global::lastRepair().fixed, 4);
        QCOMPARE(Global::lastRepair().failed, 3);
        for (int i = 0; i < 2; ++i) {
            const ScanFinding *finding = coordinator()->resultItem(PcScanCoordinator::Registry, i);
            QVERIFY(finding);
            QCOMPARE(finding->outcome(), FindingOutcome::Failed);
            QVERIFY(!finding->failureReason().isEmpty());
        }
        // Nothing of the clean reached the hive.
        platform::RegKeyData key;
        QVERIFY(platform::registry().readKey(platform::RegRoot::LocalMachine, kRegKey, &key));
        QCOMPARE(key.values.size(), valuesBefore);
    }

    void uncheckedFilesAreTold()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, skipReason);
        QFETCH(QString, report);
        QFETCH(QString, systemRow);
        QVERIFY(ServedFiles::write(m_program.path() + QStringLiteral("/os/win7/unchecked.txt"), list));
        TestEdition::change([&](Edition &edition) {
            edition.checkList = list.isEmpty() ? QString() : QStringLiteral("os\\win7\\unchecked.txt");
            edition.systemScanSkipReason = skipReason;
        });
        buildPage();
        scanToResults();
        QCOMPARE(formChild<QLabel>(m_page->resultsPage(), "label_scaned_report")->text(), report);
        QCOMPARE(formChild<QLabel>(m_page->resultsPage(), "labe_sys_report")->text(), systemRow);
    }

    void systemFixShowsOutcomesAsTheyArrive()
    {
        buildPage();
        scanToResults();
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_sys_dofix"), Qt::LeftButton);
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        QVERIFY(popup->isVisible());
        QCOMPARE(formChild<QPushButton>(m_page->resultsPage(), "button_sys_dofix")->text(), QStringLiteral("Stop"));
        QCOMPARE(popup->model()->rowCount(), 2);
        QVERIFY(sameImage(rowIcon(1), CPopup_Results::outcomePixmap(0)));
        QTRY_VERIFY_WITH_TIMEOUT(sameImage(rowIcon(0), CPopup_Results::outcomePixmap(1)), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(sameImage(rowIcon(1), CPopup_Results::outcomePixmap(2)), 20000);
        QTRY_COMPARE(popup->view()->currentIndex().row(), 1);
        // A row's own Fix never ends the repair: the results stay, and so does the running flag.
        QTRY_COMPARE(coordinator()->rowState(PcScanCoordinator::SysFiles), PcScanCoordinator::Done);
        QCOMPARE(coordinator()->view(), PcScanCoordinator::ResultsView);
        QVERIFY(Global::isRepairRunning());
    }

    // A damaged file is listed with the missing one, its kind of damage and why in its details.
    void damagedFileShowsItsKind()
    {
        QVERIFY(m_target->addFile(kMissing2, QByteArray(4096, '\0')));
        buildPage();
        scanToResults();
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_sys_result"), Qt::LeftButton);
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->model()->rowCount(), 2);
        QCOMPARE(rowText(0, FindingModel::Details), QStringLiteral("missing"));
        QCOMPARE(rowText(0, FindingModel::Place), QStringLiteral("C:\\Windows\\System32\\"));
        QVERIFY2(rowText(1, FindingModel::Details).startsWith(QStringLiteral("all zeros: ")),
                 qPrintable(rowText(1, FindingModel::Details)));
        FindingModel *model = popup->model();
        const QString tip = model->data(model->index(1, FindingModel::Name), Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("zero")), qPrintable(tip));
    }

    void stopDuringScan()
    {
        slowScans();
        buildPage();
        QTest::mouseClick(formChild<QPushButton>(m_page->readyPage(), "button_workstep"), Qt::LeftButton);
        QTRY_VERIFY(formChild<QProgressBar>(m_page->readyPage(), "prog_sys_scan")->maximum() > 1);
        QCOMPARE(formChild<QPushButton>(m_page->readyPage(), "button_workstep")->text(), QStringLiteral("Stop"));
        QTest::mouseClick(formChild<QPushButton>(m_page->readyPage(), "button_workstep"), Qt::LeftButton);

        QVERIFY(!Global::isRepairRunning());
        QCOMPARE(formChild<QPushButton>(m_page->readyPage(), "button_workstep")->text(), QStringLiteral("Scan"));
        QVERIFY(!formChild<QPushButton>(m_page->readyPage(), "button_workstep")->isEnabled());
        for (QLabel *label : {formChild<QLabel>(m_page->readyPage(), "label_sys_context"), formChild<QLabel>(m_page->readyPage(), "label_reg_context"), formChild<QLabel>(m_page->readyPage(), "label_disk_context")})
            QCOMPARE(label->text(), QStringLiteral("Analysis needed"));
        QCOMPARE(formChild<QProgressBar>(m_page->readyPage(), "prog_sys_scan")->value(), 0);
        // Enabled again once every worker is idle; the late completions change nothing.
        QTRY_VERIFY_WITH_TIMEOUT(formChild<QPushButton>(m_page->readyPage(), "button_workstep")->isEnabled(), 20000);
        QTest::qWait(100);
        QCOMPARE(coordinator()->view(), PcScanCoordinator::ReadyView);
        QCOMPARE(formChild<QLabel>(m_page->readyPage(), "label_sys_context")->text(), QStringLiteral("Analysis needed"));
        QCOMPARE(Global::homeStatus(), 0);
    }

    // Stop Repair shows the repaired view at once; the file still downloading is dropped, not left half
    // written nor counted, and is told as not repaired.
    void stopDuringRepairCountsWhatWasFixed()
    {
        slowDownloads();
        buildPage();
        scanToResults();
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_allrepair"), Qt::LeftButton);
        QCOMPARE(formChild<QPushButton>(m_page->resultsPage(), "button_allrepair")->text(), QStringLiteral("Stop Repair"));
        QVERIFY(formChild<QPushButton>(m_page->resultsPage(), "button_rescan")->isHidden());
        // The first file's download has begun.
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->repairBar(PcScanCoordinator::SysFiles).value, 1, 20000);
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_allrepair"), Qt::LeftButton);

        QCOMPARE(coordinator()->view(), PcScanCoordinator::RepairedView);
        QVERIFY(!Global::isRepairRunning());
        // The download under way ends with the stop (the server's stall would let it land a moment later).
        QTRY_VERIFY_WITH_TIMEOUT(!coordinator()->worker(PcScanCoordinator::SysFiles)->isWorking(), 20000);
        QVERIFY(!onTarget(kMissing1));
        QCOMPARE(coordinator()->resultItem(PcScanCoordinator::SysFiles, 0)->outcome(), FindingOutcome::Pending);
        QCOMPARE(coordinator()->fixedCount(PcScanCoordinator::SysFiles), 0);
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "labe_sys_report")->text(), QStringLiteral("0 Total Issues have been fixed!"));
        int fixed = 0;
        for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
            for (int i = 0; ScanFinding *item = coordinator()->resultItem(c, i); ++i)
                fixed += item->isFixed() ? 1 : 0;
        }
        QTRY_COMPARE(formChild<QLabel>(m_page->repairedPage(), "label_repair_report")->text(), QStringLiteral("%1 issues have been Fixed.").arg(fixed));
        // What was not fixed is told as it is: failed, or never reached before the stop.
        const int failed = coordinator()->failedTotal();
        QStringList notFixed;
        if (failed > 0)
            notFixed << QStringLiteral("%1 issues could not be fixed.").arg(failed);
        if (7 - fixed - failed > 0)
            notFixed << QStringLiteral("%1 issues were not repaired.").arg(7 - fixed - failed);
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_repair_failed")->text(),
                 notFixed.join(QLatin1Char(' ')) + QStringLiteral(" See the results."));
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_repair_caption")->text(),
                 QStringLiteral("Repair was stopped, See the results below."));
        QVERIFY(Global::lastRepair().stopped);
        QCOMPARE(Global::lastRepair().fixed, fixed);
    }

    // Scan Again while a system-file download is under way: the new scan waits for the worker to finish its
    // file instead of being dropped by it, and completes.
    void scanAgainDuringRepairCompletes()
    {
        slowDownloads();
        buildPage();
        scanToResults();
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_sys_dofix"), Qt::LeftButton);
        QVERIFY(formChild<QPushButton>(m_page->resultsPage(), "button_rescan")->isVisible());
        QTest::mouseClick(formChild<QPushButton>(m_page->resultsPage(), "button_rescan"), Qt::LeftButton);
        QCOMPARE(coordinator()->view(), PcScanCoordinator::ReadyView);
        QVERIFY(coordinator()->isScanning());
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::ResultsView, 30000);
        QCOMPARE(Global::homeStatus(), 1);
    }

    void monthlyRepairRunsWithoutClicks()
    {
        Global::writeIniData(QStringLiteral("LastMonthAutoRepair"), QStringLiteral("2026-01-01 10:00:00"));
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-02-15 10:00:00"), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        Global::setClockForTests([now] { return now; });
        QVERIFY(Global::checkMonthlyAutoRepair());
        slowScans();
        buildPage();
        m_page->onPageShown();

        QVERIFY(coordinator()->isScanning());
        QVERIFY(formChild<QPushButton>(m_page->readyPage(), "button_workstep")->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::ResultsView, 30000);
        for (QWidget *button : {static_cast<QWidget *>(formChild<QPushButton>(m_page->resultsPage(), "button_sys_dofix")), static_cast<QWidget *>(formChild<QPushButton>(m_page->resultsPage(), "button_rescan")),
                                static_cast<QWidget *>(formChild<QPushButton>(m_page->resultsPage(), "button_allrepair"))})
            QVERIFY(button->isHidden());
        QCOMPARE(coordinator()->allRepairState(), PcScanCoordinator::Running);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::RepairedView, 30000);
        QVERIFY(!Global::isMonthlyRepairDue());
        QVERIFY(!Global::isRepairRunning());
        QCOMPARE(formChild<QLabel>(m_page->repairedPage(), "label_repair_report")->text(), QStringLiteral("6 issues have been Fixed."));
    }

    void requestsWhileScanningAreIgnored_data()
    {
        QTest::addColumn<bool>("throughPage");
        QTest::newRow("page selected with a scan requested") << true;
        QTest::newRow("prepare called again") << false;
    }

    void requestsWhileScanningAreIgnored()
    {
        QFETCH(bool, throughPage);
        slowScans();
        buildPage();
        QTest::mouseClick(formChild<QPushButton>(m_page->readyPage(), "button_workstep"), Qt::LeftButton);
        QTRY_VERIFY(formChild<QProgressBar>(m_page->readyPage(), "prog_sys_scan")->value() > 0);
        const int before = formChild<QProgressBar>(m_page->readyPage(), "prog_sys_scan")->value();
        Global::bScanRequested = true;
        if (throughPage)
            m_page->onPageShown();
        else
            coordinator()->PrepareScan();
        QVERIFY(coordinator()->isScanning());
        QVERIFY(formChild<QProgressBar>(m_page->readyPage(), "prog_sys_scan")->value() >= before);
        QCOMPARE(formChild<QLabel>(m_page->readyPage(), "label_sys_context")->text(), QStringLiteral("Analysising..."));
        QCOMPARE(Global::bScanRequested.load(), !throughPage);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator()->view(), PcScanCoordinator::ResultsView, 30000);
    }

    // After a completed scan the page keeps its results when selected; a pending request is dropped
    // while the repair running flag is up.
    void selectingThePageKeepsResults()
    {
        buildPage();
        scanToResults();
        Global::bScanRequested = true;
        m_page->onPageShown();
        QCOMPARE(coordinator()->view(), PcScanCoordinator::ResultsView);
        QVERIFY(!Global::bScanRequested);
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TstPcScanPage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pcscanpage.moc"
