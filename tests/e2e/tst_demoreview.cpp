// The demo Windows reviewed before and after a repair, through the real window pages as a user would: Scan,
// two findings unticked in the result list (the dead startup entry in the registry and one junk file), All
// Repair, which leaves those two where they are and fixes the rest; Undo in History puts the registry back as
// it was before the repair; the saved report (HTML and JSON) tells the two as not repaired and why, every
// other finding with its outcome, the machine, the edition and the backup made.

#include "e2e/servedemo.h"
#include "pages/resultlist.h"

#include "support/formchild.h"

#include "core/engine.h"
#include "core/report.h"
#include "pages/cpage_pcscan.h"
#include "pages/cpopup_results.h"
#include "pages/cscansub_ready.h"
#include "pages/cscansub_scanned.h"
#include "pages/historywidget.h"
#include "workers/objregrepair.h"
#include "workers/pcscancoordinator.h"
#include "workers/scanfinding.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

using namespace ServeDemo;

namespace {

// What the report says of an unticked finding beside "left".
const QString kKeptReason = QStringLiteral("unticked before the repair: left as it is");

} // namespace

class TstDemoReview final : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    std::unique_ptr<LoopbackNginx> m_nginx;
    QVector<DemoWindows::Problem> m_problems;
    QString path(const char *name) const { return m_work.filePath(QLatin1String(name)); }

private slots:
    void initTestCase()
    {
        if (!LoopbackNginx::available())
            QSKIP("nginx is not installed");
        ServeDemo::start(m_work, &m_nginx, &m_problems);
    }

    void cleanupTestCase()
    {
        delete CPopup_Results::instance(nullptr);
        ServeDemo::stop(&m_nginx);
    }

    void untickRepairUndoAndReport()
    {
        // The two findings kept: the uninstalled updater's startup entry, and the first junk file planted.
        DemoWindows::Problem keptValue;
        DemoWindows::Problem keptJunk;
        for (const DemoWindows::Problem &p : qAsConst(m_problems)) {
            if (p.kind == DemoWindows::Problem::StaleValue && p.name == QLatin1String("TuneBox Updater"))
                keptValue = p;
            if (p.kind == DemoWindows::Problem::Junk && keptJunk.path.isEmpty())
                keptJunk = p;
        }
        QVERIFY(!keptValue.name.isEmpty() && !keptJunk.path.isEmpty());
        const auto isKeptValue = [&keptValue](const ScanFinding &f) {
            return f.category() == ScanCategory::Registry && f.details().value == keptValue.name
                   && f.details().key.compare(keptValue.path, Qt::CaseInsensitive) == 0;
        };
        const auto isKeptJunk = [&keptJunk](const ScanFinding &f) {
            return f.category() == ScanCategory::Disk && f.name().compare(keptJunk.path, Qt::CaseInsensitive) == 0;
        };
        const auto onDisk = [](const QString &windowsPath) {
            return platform::files().state(windowsPath) == platform::PathState::Present;
        };
        const QMap<QString, QMap<QString, QByteArray>> beforeRepair = dumpHives(path("target"));

        // Scan, then untick the two in the result list of their category.
        auto page = std::make_unique<CPage_PcScan>();
        page->show();
        PcScanCoordinator *coordinator = page->coordinator();
        QTest::mouseClick(formChild<QPushButton>(page->readyPage(), "button_workstep"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::ResultsView, 60000);
        QCOMPARE(coordinator->foundTotal(), m_problems.size());
        QTest::mouseClick(formChild<QPushButton>(page->resultsPage(), "button_reg_result"), Qt::LeftButton);
        QVERIFY(ResultList::untick(isKeptValue));
        QTest::mouseClick(formChild<QPushButton>(page->resultsPage(), "button_disk_result"), Qt::LeftButton);
        QVERIFY(ResultList::untick(isKeptJunk));
        QVERIFY2(CPopup_Results::instance(nullptr)->statusLabel()->text().contains(QStringLiteral("1 unticked")),
                 qPrintable(CPopup_Results::instance(nullptr)->statusLabel()->text()));

        QSignalSpy recorded(coordinator, &PcScanCoordinator::repairRecorded);
        QTest::mouseClick(formChild<QPushButton>(page->resultsPage(), "button_allrepair"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::RepairedView, 120000);
        QCOMPARE(recorded.size(), 1);
        const QString backup = coordinator->registryWorker()->lastBackupPath();
        QVERIFY(QFileInfo(backup).isFile());

        // The two are where they were; every other finding was repaired.
        QVERIFY(hasValue(keptValue.root, keptValue.path, keptValue.name));
        QVERIFY(onDisk(keptJunk.path));
        int kept = 0;
        int fixed = 0;
        for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
            for (int i = 0; const ScanFinding *item = coordinator->resultItem(c, i); ++i) {
                if (isKeptValue(*item) || isKeptJunk(*item)) {
                    QCOMPARE(item->outcome(), FindingOutcome::Pending);
                    ++kept;
                    continue;
                }
                QVERIFY2(item->isFixed(), qPrintable(item->name()));
                ++fixed;
            }
        }
        QCOMPARE(kept, 2);
        QCOMPARE(fixed, m_problems.size() - 2);
        for (const DemoWindows::Problem &p : qAsConst(m_problems)) {
            if (p.kind == DemoWindows::Problem::StaleValue && p.name != keptValue.name)
                QVERIFY2(!hasValue(p.root, p.path, p.name), qPrintable(p.name));
            if (p.kind == DemoWindows::Problem::Junk && p.path != keptJunk.path)
                QVERIFY2(!onDisk(p.path), qPrintable(p.path));
            if (p.kind == DemoWindows::Problem::MissingFile)
                QVERIFY2(onDisk(p.path), qPrintable(p.path));
        }
        page.reset();

        // Undo from History: the registry is back as it was before the repair, key for key.
        HistoryWidget history;
        QCOMPARE(history.list()->topLevelItemCount(), 1);
        QTreeWidgetItem *row = history.list()->topLevelItem(0);
        QCOMPARE(row->text(HistoryWidget::BackupColumn), QFileInfo(backup).fileName());
        history.list()->setCurrentItem(row);
        QTest::mouseClick(history.undoButton(), Qt::LeftButton);
        QVERIFY2(history.resultLabel()->text().startsWith(QStringLiteral("The registry backup was restored.")),
                 qPrintable(history.resultLabel()->text()));
        QCOMPARE(dumpHives(path("target")), beforeRepair);

        // The report, HTML and JSON.
        const QString html = path("review.html");
        QVERIFY(history.saveReportTo(html));
        const QString htmlText = QString::fromUtf8(readAll(html));
        const QJsonObject json = QJsonDocument::fromJson(readAll(Report::jsonPathFor(html))).object();
        QCOMPARE(json.value(QStringLiteral("edition")).toString(), engineEdition().text);
        QVERIFY(!json.value(QStringLiteral("machine")).toString().isEmpty());
        QCOMPARE(json.value(QStringLiteral("repaired")).toBool(), true);
        QCOMPARE(json.value(QStringLiteral("registryBackup")).toString(), backup);
        QVERIFY(htmlText.contains(Report::escapeHtml(engineEdition().text)));
        QVERIFY(htmlText.contains(Report::escapeHtml(json.value(QStringLiteral("machine")).toString())));
        QVERIFY(htmlText.contains(Report::escapeHtml(QFileInfo(backup).fileName())));

        QStringList left;
        int fixedInReport = 0;
        for (const QJsonValue &category : json.value(QStringLiteral("categories")).toArray()) {
            for (const QJsonValue &value : category.toObject().value(QStringLiteral("findings")).toArray()) {
                const QJsonObject f = value.toObject();
                const QString status = f.value(QStringLiteral("status")).toString();
                const QString name = f.value(QStringLiteral("name")).toString();
                QVERIFY2(htmlText.contains(Report::escapeHtml(name)), qPrintable(name));
                if (status == QLatin1String("left")) {
                    left << name;
                    QCOMPARE(f.value(QStringLiteral("failureReason")).toString(), kKeptReason);
                } else {
                    QCOMPARE(status, QStringLiteral("fixed"));
                    QVERIFY(!f.contains(QStringLiteral("failureReason")));
                    ++fixedInReport;
                }
            }
        }
        left.sort(Qt::CaseInsensitive);
        QStringList expectedLeft{keptValue.name, keptJunk.path};
        expectedLeft.sort(Qt::CaseInsensitive);
        QCOMPARE(left, expectedLeft);
        QCOMPARE(fixedInReport, fixed);
        // In the HTML each of the two reads "left", with why it was flagged and why it was not repaired.
        QCOMPARE(htmlText.count(QStringLiteral("<td class=\"left\">left</td>")), 2);
        QCOMPARE(htmlText.count(Report::escapeHtml(QStringLiteral("not fixed: ") + kKeptReason)), 2);
    }
};

QTEST_MAIN(TstDemoReview)
#include "tst_demoreview.moc"
