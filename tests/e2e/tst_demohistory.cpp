// The demo Windows as a user checks afterwards what a repair did: the startup page marks the dead entry the
// registry clean is about to remove; Scan and All Repair on the real page, which says before the repair that
// the server can restore the missing system files; the repair is in History, whose
// Undo (clicked in the widget, offscreen) puts the registry back exactly as it was planted; the saved report
// names the machine, the edition and every finding with its outcome.

#include "e2e/servedemo.h"

#include "support/formchild.h"

#include "core/engine.h"
#include "core/global.h"
#include "core/repairhistory.h"
#include "net/manifest.h"
#include "pages/cpage_pcscan.h"
#include "pages/cpopup_results.h"
#include "pages/cregrow_com.h"
#include "pages/cscansub_ready.h"
#include "pages/cscansub_scanned.h"
#include "pages/historywidget.h"
#include "pages/startuppage.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "rules/cdiskscanconfig.h"
#include "util/timing.h"
#include "workers/objregrepair.h"
#include "workers/pcscancoordinator.h"
#include "workers/scanfinding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <hivex.h>

#include <memory>

using namespace ServeDemo;

class TstDemoHistory final : public QObject {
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

    // The demo's uninstalled updater is marked on the settings page, where it lives is said, and the
    // programs that are there are not marked.
    void startupPageMarksTheDeadEntry()
    {
        StartupPage page;
        QStringList marked;
        for (int i = 0; i < page.list()->count(); ++i) {
            auto *row = qobject_cast<CRegRow_Com *>(page.list()->itemWidget(page.list()->item(i)));
            if (row->findChild<QLabel *>(QStringLiteral("state"))->text() == QStringLiteral("file not found")) {
                marked << row->findChild<QLabel *>(QStringLiteral("name"))->text();
                QCOMPARE(row->findChild<QLabel *>(QStringLiteral("location"))->text(), QStringLiteral("all users"));
            }
        }
        QCOMPARE(marked, QStringList{QStringLiteral("TuneBox Updater")});
        if (qEnvironmentVariableIsSet("FIXWARDEN_SCREENSHOTS")) {
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            page.list()->setCurrentRow(2);
            page.grab().save(qEnvironmentVariable("FIXWARDEN_SCREENSHOTS") + QStringLiteral("/startup-dead-entry.png"));
        }
    }

    void repairUndoFromHistoryAndReport()
    {
        // The registry as planted, before anything is repaired.
        QMap<QString, QMap<QString, QByteArray>> planted;
        for (const char *hive : kHives)
            planted.insert(QLatin1String(hive), dumpHive(path("target") + QLatin1Char('/') + QLatin1String(hive)));

        auto page = std::make_unique<CPage_PcScan>();
        page->show();
        PcScanCoordinator *coordinator = page->coordinator();
        QTest::mouseClick(formChild<QPushButton>(page->readyPage(), "button_workstep"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::ResultsView, 60000);
        // Before any repair, the page says the demo's server can restore the missing system files.
        QTRY_VERIFY_WITH_TIMEOUT(page->restoreSourceLabel()->isVisible(), 60000);
        QVERIFY2(page->restoreSourceLabel()->text().startsWith(QStringLiteral("System files can be restored")),
                 qPrintable(page->restoreSourceLabel()->text()));
        QSignalSpy recorded(coordinator, &PcScanCoordinator::repairRecorded);
        QTest::mouseClick(formChild<QPushButton>(page->resultsPage(), "button_allrepair"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(coordinator->view(), PcScanCoordinator::RepairedView, 120000);
        QCOMPARE(recorded.size(), 1);
        const QString backup = coordinator->registryWorker()->lastBackupPath();
        QVERIFY(!backup.isEmpty());
        int planted3 = 0;
        for (const auto &p : qAsConst(m_problems)) {
            if (p.kind == DemoWindows::Problem::StaleValue) {
                QVERIFY2(!hasValue(p.root, p.path, p.name), qPrintable(p.name));
                ++planted3;
            }
        }
        QVERIFY(planted3 > 0);
        int fixed = 0;
        int failed = 0;
        for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
            for (int i = 0; const ScanFinding *item = coordinator->resultItem(c, i); ++i) {
                fixed += item->isFixed() ? 1 : 0;
                failed += item->outcome() == FindingOutcome::Failed ? 1 : 0;
            }
        }
        page.reset();

        // History lists the repair with its backup; Undo in the widget puts the registry back.
        HistoryWidget history;
        QCOMPARE(history.list()->topLevelItemCount(), 1);
        QTreeWidgetItem *row = history.list()->topLevelItem(0);
        QCOMPARE(row->text(HistoryWidget::TriggerColumn), QStringLiteral("window"));
        QCOMPARE(row->text(HistoryWidget::BackupColumn), QFileInfo(backup).fileName());
        QVERIFY2(row->text(HistoryWidget::SummaryColumn)
                     .startsWith(QStringLiteral("%1 fixed, %2 failed").arg(fixed).arg(failed)),
                 qPrintable(row->text(HistoryWidget::SummaryColumn)));
        history.list()->setCurrentItem(row);
        QVERIFY(history.undoButton()->isEnabled());
        QTest::mouseClick(history.undoButton(), Qt::LeftButton);
        QVERIFY2(history.resultLabel()->text().startsWith(QStringLiteral("The registry backup was restored.")),
                 qPrintable(history.resultLabel()->text()));
        QVERIFY(!history.list()->topLevelItem(0)->text(HistoryWidget::UndoneColumn).isEmpty());
        QVERIFY(!history.undoButton()->isEnabled());
        if (qEnvironmentVariableIsSet("FIXWARDEN_SCREENSHOTS")) {
            history.resize(1000, 260);
            history.grab().save(qEnvironmentVariable("FIXWARDEN_SCREENSHOTS") + QStringLiteral("/history.png"));
        }
        for (const auto &p : qAsConst(m_problems)) {
            if (p.kind == DemoWindows::Problem::StaleValue)
                QVERIFY2(hasValue(p.root, p.path, p.name), qPrintable(p.name));
        }
        // Every key and value of every hive is as it was planted.
        for (const char *hive : kHives)
            QCOMPARE(dumpHive(path("target") + QLatin1Char('/') + QLatin1String(hive)),
                     planted.value(QLatin1String(hive)));

        // The report: machine, edition, every finding with its outcome, the backup.
        const QString report = path("report.html");
        QVERIFY(history.saveReportTo(report));
        const QString html = QString::fromUtf8(readAll(report));
        QVERIFY(html.contains(engineEdition().text.toHtmlEscaped()));
        QVERIFY(html.contains(QStringLiteral("Windows 7 Professional")));
        QVERIFY(html.contains(QStringLiteral("TuneBox Updater")));
        QVERIFY(html.contains(QFileInfo(backup).fileName()));
        QVERIFY(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        const QJsonObject json = QJsonDocument::fromJson(readAll(path("report.json"))).object();
        QCOMPARE(json.value(QStringLiteral("found")).toInt(), m_problems.size());
        QCOMPARE(json.value(QStringLiteral("repaired")).toBool(), true);
        QCOMPARE(json.value(QStringLiteral("registryBackup")).toString(), backup);
        QCOMPARE(json.value(QStringLiteral("edition")).toString(), engineEdition().text);
        int fixedInReport = 0;
        QStringList names;
        for (const QJsonValue &category : json.value(QStringLiteral("categories")).toArray()) {
            for (const QJsonValue &finding : category.toObject().value(QStringLiteral("findings")).toArray()) {
                const QJsonObject f = finding.toObject();
                fixedInReport += f.value(QStringLiteral("status")).toString() == QLatin1String("fixed") ? 1 : 0;
                names << f.value(QStringLiteral("name")).toString();
                QVERIFY(html.contains(f.value(QStringLiteral("name"))
                                          .toString()
                                          .toHtmlEscaped()
                                          .replace(QLatin1Char('\''), QStringLiteral("&#39;"))));
            }
        }
        QCOMPARE(fixedInReport, fixed);
        QCOMPARE(names.size(), m_problems.size());
    }
};

QTEST_MAIN(TstDemoHistory)
#include "tst_demohistory.moc"
