// The main window, its title bar, navigation bar and tray icon, driven as a user would under the
// offscreen platform.

#include "app/systemtray.h"
#include "app/widgetleft.h"
#include "app/widgetmain.h"
#include "app/widgettop.h"
#include "core/global.h"
#include "pages/cpage_pcscan.h"
#include "pages/cregrow_com.h"
#include "pages/startuppage.h"
#include "platform/platform.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "util/timing.h"
#include "widgets/framelessdialog.h"
#include "workers/pcscancoordinator.h"

#include <QtTest>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>

namespace {

// Given as the only argument, this binary runs the tray's Exit in a child process instead of the tests:
// Exit ends the whole process, which a test can only watch from outside.
const char kExitChildArgument[] = "--exit-through-tray";
// Likewise the close button on a desktop without a tray.
const char kCloseChildArgument[] = "--close-without-tray";


QImage iconImage(const QPushButton *button)
{
    return button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool isHighlighted(const WidgetLeft *left, int n)
{
    return iconImage(left->buttons().at(n)) == left->highlightedPixmap(n).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool isNormal(const WidgetLeft *left, int n)
{
    return iconImage(left->buttons().at(n)) == left->normalPixmap(n).toImage().convertToFormat(QImage::Format_ARGB32);
}

void sendMouse(QWidget *widget, QEvent::Type type, Qt::MouseButton button, const QPoint &global)
{
    const QPointF local = widget->mapFromGlobal(global);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
    QMouseEvent event(type, local, local, QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The child's side: the main window as started, then Exit chosen from the tray menu once the event loop runs.
int runExitThroughTray()
{
    WidgetMain window;
    window.show();
    QObject::connect(window.tray(), &QObject::destroyed, [] {
        std::fputs("tray icon removed\n", stdout);
        std::fflush(stdout);
    });
    QTimer::singleShot(0, window.tray()->exitAction(), &QAction::trigger);
    const int result = QApplication::exec();
    std::fputs("event loop returned\n", stdout);
    return result == 0 ? 3 : result;
}

// The child's side: no tray on this desktop, the window's close button clicked once the event loop runs.
int runCloseWithoutTray()
{
    SystemTray::setAvailableForTests(0);
    WidgetMain window;
    window.show();
    QObject::connect(window.tray(), &QObject::destroyed, [] {
        std::fputs("tray icon removed\n", stdout);
        std::fflush(stdout);
    });
    QTimer::singleShot(0, window.topBar()->closeButton(), &QPushButton::click);
    const int result = QApplication::exec();
    std::fputs("event loop returned\n", stdout);
    return result == 0 ? 3 : result;
}

} // namespace

class TstWidgetMain final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The show event lives in the runtime folder: keep it away from a copy of the program that may run.
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    void init()
    {
        Global::resetForTests();
        TestEdition::useDataPath(m_dir.path() + QStringLiteral("/data"));
        QFile::remove(m_dir.path() + QStringLiteral("/option.ini"));
        QFile::remove(m_dir.path() + QStringLiteral("/data/fixwarden/option.ini"));
        // The settings the program writes are in its data folder, which outlives a run of the tests.
        QFile::remove(Global::dataFolder() + QStringLiteral("/option.ini"));
    }

    void cleanup()
    {
        Timing::restoreDefaults();
        Global::resetForTests();
    }

    void layoutAndArtwork()
    {
        WidgetMain window;
        QCOMPARE(window.minimumSize(), QSize(980, 700));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(window.topBar()->height(), 96);
        QCOMPARE(window.leftBar()->width(), 240);
        QCOMPARE(window.pageStack()->count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(window.pageStack()->widget(i)->size(), QSize(740, 594));
            QVERIFY(!window.leftBar()->normalPixmap(i).isNull());
            QVERIFY(!window.leftBar()->highlightedPixmap(i).isNull());
            QCOMPARE(window.leftBar()->buttons().at(i)->size(), window.leftBar()->normalPixmap(i).size());
        }
        QCOMPARE(window.pageStack()->currentIndex(), 0);
        QVERIFY(isHighlighted(window.leftBar(), 0));
        QVERIFY(!window.tray()->icon().isNull());
        QCOMPARE(window.tray()->toolTip(), QStringLiteral("fixwarden"));
        const QList<QAction *> actions = window.tray()->menu()->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Open FixWarden"));
        QVERIFY(actions.at(1)->isSeparator());
        QCOMPARE(actions.at(2)->text(), QStringLiteral("Exit"));
        bool versionShown = false;
        for (const QLabel *label : window.topBar()->findChildren<QLabel *>())
            versionShown = versionShown || label->text() == QStringLiteral("Version:2.6.20");
        QVERIFY(versionShown);
    }

    void resizingBelowMinimumIsRefused()
    {
        WidgetMain window;
        window.show();
        window.resize(600, 400);
        QVERIFY(window.width() >= 980);
        QVERIFY(window.height() >= 700);
    }

    void closeHidesAndTrayRestoresSamePage_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("restores");
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
        QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle button") << int(QSystemTrayIcon::MiddleClick) << false;
    }

    void closeHidesAndTrayRestoresSamePage()
    {
        QFETCH(int, reason);
        QFETCH(bool, restores);
        WidgetMain window;
        window.show();
        QTest::mouseClick(window.leftBar()->buttons().at(2), Qt::LeftButton);
        QCOMPARE(window.pageStack()->currentIndex(), 2);

        QTest::mouseClick(window.topBar()->closeButton(), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        QVERIFY(window.tray()->isVisible());

        emit window.tray()->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(window.isVisible(), restores);
        QCOMPARE(window.pageStack()->currentIndex(), 2);
        QVERIFY(isHighlighted(window.leftBar(), 2));
    }

    void trayOpenActionRestores()
    {
        WidgetMain window;
        window.hide();
        window.tray()->openAction()->trigger();
        QVERIFY(window.isVisible());
    }

    void minimizeButtonMinimizes()
    {
        WidgetMain window;
        window.show();
        QTest::mouseClick(window.topBar()->minimizeButton(), Qt::LeftButton);
        QVERIFY(window.isMinimized());
        window.showWidget();
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
    }

    void escapeIsSwallowed()
    {
        WidgetMain window;
        window.show();
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(window.isVisible());
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QTest::keyClick(&window, Qt::Key_Return);
        QVERIFY(window.isVisible());
    }

    void rightDragDoesNotMove()
    {
        WidgetMain window;
        window.show();
        window.move(100, 100);
        QTRY_COMPARE(window.pos(), QPoint(100, 100));

        sendMouse(&window, QEvent::MouseButtonPress, Qt::RightButton, QPoint(150, 150));
        sendMouse(&window, QEvent::MouseMove, Qt::RightButton, QPoint(400, 300));
        QCOMPARE(window.pos(), QPoint(100, 100));
        sendMouse(&window, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(400, 300));
        QCOMPARE(window.pos(), QPoint(100, 100));

        // The next left drag takes its offset from its own press: the window follows the cursor exactly.
        sendMouse(&window, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(160, 170));
        sendMouse(&window, QEvent::MouseMove, Qt::LeftButton, QPoint(260, 290));
        QCOMPARE(window.pos(), QPoint(200, 220));
        sendMouse(&window, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(260, 290));
        sendMouse(&window, QEvent::MouseMove, Qt::NoButton, QPoint(500, 500));
        QCOMPARE(window.pos(), QPoint(200, 220));
    }

    void navigationRunsPageHooks_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("hasHook");
        QTest::newRow("home") << 0 << true;
        QTest::newRow("pc scan") << 1 << true;
        QTest::newRow("file repair") << 2 << false;
        QTest::newRow("settings") << 3 << false;
    }

    // Clicking the highlighted button leaves the icons as they are but shows the page again, hook and all.
    void navigationRunsPageHooks()
    {
        QFETCH(int, page);
        QFETCH(bool, hasHook);
        WidgetMain window;
        window.show();
        WidgetLeft *left = window.leftBar();
        // The PC scan page's hook consumes a scan request; with a repair running it starts nothing.
        // The home page's hook shows the home status in its headline.
        const bool pcScan = page == WidgetMain::PagePcScan;
        Global::setRepairRunning(pcScan);
        QLabel *headline = window.pageStack()->widget(page)->findChild<QLabel *>(QStringLiteral("label_warn_main"));
        Global::setHomeStatus(2);
        int pcScanHooks = 0;

        for (int click = 0; click < 2; ++click) {
            Global::bScanRequested = pcScan;
            QTest::mouseClick(left->buttons().at(page), Qt::LeftButton);
            pcScanHooks += pcScan && !Global::bScanRequested ? 1 : 0;
        }

        QCOMPARE(window.pageStack()->currentIndex(), page);
        QCOMPARE(left->currentPage(), page);
        if (pcScan) {
            QCOMPARE(pcScanHooks, 2);
            QCOMPARE(window.pcScanPage()->coordinator()->isScanning(), false);
        } else if (hasHook) {
            QCOMPARE(headline->text(), QStringLiteral("Good!"));
        }
        for (int i = 0; i < 4; ++i) {
            if (i == page)
                QVERIFY2(isHighlighted(left, i), qPrintable(QString::number(i)));
            else
                QVERIFY2(isNormal(left, i), qPrintable(QString::number(i)));
        }
    }

    void changePageIgnoresUnknownIndex()
    {
        WidgetMain window;
        window.leftBar()->changePage(QStringLiteral("1"));
        window.changePage(7);
        window.leftBar()->changePage(QStringLiteral("-1"));
        QCOMPARE(window.pageStack()->currentIndex(), 1);
        QCOMPARE(window.leftBar()->currentPage(), 1);
    }

    void scanRequestGoesToPcScanPage_data()
    {
        QTest::addColumn<bool>("homeButton");
        QTest::newRow("slot") << false;
        QTest::newRow("home page's scan button") << true;
    }

    void scanRequestGoesToPcScanPage()
    {
        QFETCH(bool, homeButton);
        WidgetMain window;
        window.show();
        if (homeButton)
            QTest::mouseClick(window.pageStack()->widget(0)->findChild<QPushButton *>(QStringLiteral("but_toscanpage")),
                              Qt::LeftButton);
        else
            window.systemScan();
        // The page consumed the request and started a scan at once (of an empty target: it completes).
        QVERIFY(!Global::bScanRequested);
        QCOMPARE(window.pageStack()->currentIndex(), 1);
        QVERIFY(isHighlighted(window.leftBar(), 1));
        QVERIFY(window.pcScanPage()->coordinator()->isScanning() || Global::homeStatus() == 1);
        QVERIFY(Global::isRepairRunning());
        QTRY_COMPARE(window.pcScanPage()->coordinator()->view(), PcScanCoordinator::ResultsView);
    }

    void monthlyTimerShowsPcScanPage_data()
    {
        QTest::addColumn<bool>("repairRunning");
        QTest::addColumn<bool>("shown");
        QTest::newRow("idle: shown on the PC scan page") << false << true;
        QTest::newRow("repair running: nothing happens") << true << false;
    }

    void monthlyTimerShowsPcScanPage()
    {
        QFETCH(bool, repairRunning);
        QFETCH(bool, shown);
        Global::writeIniData(QStringLiteral("LastMonthAutoRepair"), QStringLiteral("2026-01-01 10:00:00"));
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-02-15 10:00:00"), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        Global::setClockForTests([now] { return now; });
        Global::setRepairRunning(repairRunning);
        Timing::setForTests(Timing::MonthlyCheck, 20);

        WidgetMain window;
        window.hide();
        // The timer found the month due: it stored the new period's start. The flag itself may already be
        // down again on a fast machine, where the automatic scan and repair of the empty target end at once.
        QTRY_COMPARE(Global::readIniData(QStringLiteral("LastMonthAutoRepair")), QStringLiteral("2026-02-15 10:00:00"));
        if (shown) {
            QTRY_VERIFY(window.isVisible());
            QCOMPARE(window.pageStack()->currentIndex(), 1);
            QVERIFY(isHighlighted(window.leftBar(), 1));
            // Once the repair of the empty target ends, the tray says what the monthly repair did.
            QTRY_VERIFY2(window.tray()->lastMessage().startsWith(QStringLiteral("The monthly repair ran")),
                         qPrintable(window.tray()->lastMessage()));
        } else {
            QTest::qWait(100);   // several ticks
            QVERIFY(Global::isMonthlyRepairDue());
            QVERIFY(!window.isVisible());
            QCOMPARE(window.pageStack()->currentIndex(), 0);
            // The flag stays set, so the tick after the repair ends tries again.
            Global::setRepairRunning(false);
            QTRY_VERIFY(window.isVisible());
            QCOMPARE(window.pageStack()->currentIndex(), 1);
        }
    }

    // "Ask me first": the due repair asks and is not due meanwhile (a visit to the PC scan page starts
    // nothing); yes runs it as the automatic one would, and the tray then says what it did; no leaves it for
    // the next month.
    void monthlyAskFirst_data()
    {
        QTest::addColumn<bool>("agree");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void monthlyAskFirst()
    {
        QFETCH(bool, agree);
        Global::writeIniData(QStringLiteral("LastMonthAutoRepair"), QStringLiteral("2026-01-01 10:00:00"));
        Global::writeIniData(QStringLiteral("MonthlyRepair"), QStringLiteral("ask"));
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-02-15 10:00:00"),
                                                    QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        Global::setClockForTests([now] { return now; });
        Timing::setForTests(Timing::MonthlyCheck, 20);

        WidgetMain window;
        window.hide();
        QTRY_VERIFY(window.monthlyQuestion());
        QVERIFY(!Global::isMonthlyRepairDue());
        QTest::qWait(100); // several ticks: one question, still nothing due
        QVERIFY(!Global::isMonthlyRepairDue());
        QCOMPARE(window.pageStack()->currentIndex(), 0);
        window.monthlyQuestion()->button(agree ? QMessageBox::Yes : QMessageBox::No)->click();
        if (agree) {
            QTRY_VERIFY(window.isVisible());
            QCOMPARE(window.pageStack()->currentIndex(), 1);
            // The empty target's repair ends at once; the tray says what the monthly repair did.
            QTRY_VERIFY2(window.tray()->lastMessage().startsWith(QStringLiteral("The monthly repair ran")),
                         qPrintable(window.tray()->lastMessage()));
            QVERIFY(!Global::isMonthlyRepairDue());
        } else {
            QTest::qWait(100);
            QVERIFY(!window.monthlyQuestion());
            QVERIFY(!Global::isMonthlyRepairDue());
            QVERIFY(!window.isVisible());
            QCOMPARE(window.pageStack()->currentIndex(), 0);
            QVERIFY(window.tray()->lastMessage().isEmpty());
        }
    }

    // "Off": a due month passes without a question, a scan or a new period.
    void monthlyOffDoesNothing()
    {
        Global::writeIniData(QStringLiteral("LastMonthAutoRepair"), QStringLiteral("2026-01-01 10:00:00"));
        Global::writeIniData(QStringLiteral("MonthlyRepair"), QStringLiteral("off"));
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-02-15 10:00:00"),
                                                    QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        Global::setClockForTests([now] { return now; });
        Timing::setForTests(Timing::MonthlyCheck, 20);
        WidgetMain window;
        window.hide();
        QTest::qWait(100); // several ticks
        QVERIFY(!window.monthlyQuestion());
        QVERIFY(!window.isVisible());
        QVERIFY(!Global::isMonthlyRepairDue());
        QCOMPARE(Global::readIniData(QStringLiteral("LastMonthAutoRepair")), QStringLiteral("2026-01-01 10:00:00"));
    }

    // The settings page is built with the window; the registry clean may remove a startup entry later. The
    // page reads the stores again each time it is shown, but keeps a switch that waits for Save.
    void settingsPageReadsTheStoresWhenShown()
    {
        const QString run = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
        QTemporaryDir dir;
        TargetBuilder builder(dir.path());
        builder.useWindows(TargetBuilder::Windows7ProSP1x64);
        builder.setString(platform::RegRoot::LocalMachine, run, QStringLiteral("Dead"),
                          QStringLiteral("C:\\Gone\\dead.exe"));
        builder.setString(platform::RegRoot::CurrentUser, run, QStringLiteral("Tray"), QStringLiteral("C:\\tray.exe"));
        QVERIFY(builder.write());
        builder.activate();
        {
            WidgetMain window;
            StartupPage *page = window.settingsPage();
            QCOMPARE(page->list()->count(), 2);
            QVERIFY(platform::registry().deleteValue(platform::RegRoot::LocalMachine, run, QStringLiteral("Dead")));
            QVERIFY(platform::registry().commit());
            window.changePage(WidgetMain::PageSettings);
            QCOMPARE(page->list()->count(), 1);
            QCOMPARE(page->items().at(0).sItemEnId, QStringLiteral("Tray"));

            auto *row = qobject_cast<CRegRow_Com *>(page->list()->itemWidget(page->list()->item(0)));
            QTest::mouseClick(row->switchButton(), Qt::LeftButton);
            QVERIFY(platform::registry().setString(platform::RegRoot::CurrentUser, run, QStringLiteral("Later"),
                                                   QStringLiteral("C:\\later.exe")));
            QVERIFY(platform::registry().commit());
            window.changePage(WidgetMain::PageHome);
            window.changePage(WidgetMain::PageSettings);
            QCOMPARE(page->list()->count(), 1);
            QCOMPARE(page->items().at(0).bEnable, 0);
            QVERIFY(page->applyButton()->isEnabled());
        }
        TargetBuilder::deactivate();
    }

    void aboutBoxShowsProgramText()
    {
        WidgetMain window;
        window.show();
        QString title;
        QString text;
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
        QTest::mouseClick(window.topBar()->aboutButton(), Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("fixwarden"));
        QCOMPARE(text, WidgetTop::aboutText());
        QVERIFY(text.startsWith(QStringLiteral("FixWarden is DLL Repair Software")));
        QVERIFY(text.contains(QStringLiteral("files. \n\nFixWarden is the number-one")));
    }

    void dialogPaintsPanelWithSoftShadow()
    {
        FramelessDialog dialog;
        dialog.resize(200, 100);
        dialog.show();
        const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.pixelColor(100, 50), QColor(Qt::white));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // Darker towards the panel, fading outwards.
        const int inner = image.pixelColor(9, 50).alpha();
        const int middle = image.pixelColor(5, 50).alpha();
        const int outer = image.pixelColor(1, 50).alpha();
        QVERIFY2(inner > middle && middle > outer, qPrintable(QStringLiteral("%1 %2 %3").arg(inner).arg(middle).arg(outer)));
        QVERIFY(inner > 50);
        QCOMPARE(image.pixelColor(9, 50).red(), 0);
    }

    // Exit removes the tray icon (and with it the show event) and ends the process with 0 from inside the
    // event loop.
    void exitActionEndsProcess_data()
    {
        QTest::addColumn<QString>("childArgument");
        QTest::newRow("tray's Exit") << QString::fromLatin1(kExitChildArgument);
        // Without a tray a hidden window could never come back: closing it ends the program instead.
        QTest::newRow("close button without a tray") << QString::fromLatin1(kCloseChildArgument);
    }

    void exitActionEndsProcess()
    {
        QFETCH(QString, childArgument);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FIXWARDEN_DATA_DIR"), m_dir.path() + QStringLiteral("/data"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(m_dir.path());
        child.start(QCoreApplication::applicationFilePath(), {childArgument});
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(30000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        const QByteArray output = child.readAllStandardOutput();
        QVERIFY2(ended, "Exit did not end the process");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(output.contains("tray icon removed"), output.constData());
        QVERIFY2(!output.contains("event loop returned"), output.constData());
    }

    // The file repair page lists what earlier runs fetched once startWork has run, not before.
    void startWorkRunsFileRepairLoad()
    {
        QTemporaryDir program;
        QVERIFY(program.isValid());
        const QString variant = program.filePath(QStringLiteral("FileRepair/kernel32.dll/x64/s_1/kernel32.dll"));
        QVERIFY(QDir().mkpath(QFileInfo(variant).absolutePath()));
        QFile file(variant);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(2048, 'x')) == 2048);
        file.close();
        const QString before = Global::dataFolder();
        Global::setDataFolder(program.path());

        WidgetMain window;
        auto *tree = window.pageStack()->widget(2)->findChild<QTreeWidget *>();
        QVERIFY(tree);
        QCoreApplication::processEvents();
        QCOMPARE(tree->topLevelItemCount(), 0);
        window.startWork();
        QTRY_COMPARE(tree->topLevelItemCount(), 1);
        Global::setDataFolder(before);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("kernel32.dll"));
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (argc == 2 && qstrcmp(argv[1], kExitChildArgument) == 0)
        return runExitThroughTray();
    if (argc == 2 && qstrcmp(argv[1], kCloseChildArgument) == 0)
        return runCloseWithoutTray();
    // The window's own tests run as on a desktop with a tray, whatever the test machine has.
    SystemTray::setAvailableForTests(1);
    TstWidgetMain test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_widgetmain.moc"
