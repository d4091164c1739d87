// demo-screenshots: the program's window on the demo Windows, photographed page by page for the README.
//
//   demo-screenshots PROGRAM_FOLDER OUT_FOLDER
//
// Runs on the target named by FIXWARDEN_TARGET (a fresh demo: it is repaired on the way) against the server
// of FIXWARDEN_SERVER_URL, as `make-demo serve` starts it. Shows each page, presses Scan and All Repair as a
// user would, opens the result list and the repair history, and saves one PNG of each in OUT_FOLDER.

#include "app/widgetleft.h"
#include "app/widgetmain.h"
#include "core/engine.h"
#include "core/global.h"
#include "core/loghandler.h"
#include "pages/cpage_pcscan.h"
#include "pages/cpopup_results.h"
#include "pages/cscansub_ready.h"
#include "pages/cscansub_repaired.h"
#include "pages/cscansub_scanned.h"
#include "pages/startuppage.h"
#include "workers/pcscancoordinator.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <cstdio>

namespace {

QString g_out;

bool save(QWidget *widget, const char *name)
{
    QTest::qWait(300);   // let the page paint its last state
    const QString path = QDir(g_out).filePath(QLatin1String(name));
    // Rendered over a cleared image: the window's shadow margin is translucent and must not keep what
    // was painted there before.
    QPixmap picture(widget->size());
    picture.fill(Qt::transparent);
    widget->render(&picture);
    if (!picture.save(path)) {
        std::fprintf(stderr, "demo-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool click(QWidget *page, const char *button)
{
    auto *widget = page->findChild<QPushButton *>(QLatin1String(button));
    if (!widget) {
        std::fprintf(stderr, "demo-screenshots: no button %s\n", button);
        return false;
    }
    QTest::mouseClick(widget, Qt::LeftButton);
    return true;
}

bool waitFor(PcScanCoordinator *coordinator, PcScanCoordinator::View view)
{
    if (QTest::qWaitFor([&] { return coordinator->view() == view; }, 300000))
        return true;
    std::fprintf(stderr, "demo-screenshots: the page did not reach the next view\n");
    return false;
}

// The navigation bar's button of a page, pressed as a user would.
bool open(WidgetMain &window, int page)
{
    const QList<QPushButton *> &buttons = window.leftBar()->buttons();
    if (page >= buttons.size())
        return false;
    QTest::mouseClick(buttons[page], Qt::LeftButton);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc != 3 || qEnvironmentVariableIsEmpty("FIXWARDEN_TARGET")) {
        std::fprintf(stderr, "usage: FIXWARDEN_TARGET=<demo target> demo-screenshots PROGRAM_FOLDER OUT_FOLDER\n");
        return 2;
    }
    const QString programFolder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    g_out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QDir().mkpath(g_out);
    // The window's own start-up: messages to the log file in the program folder, warnings to the terminal.
    startEngine(programFolder, [] { LogHandler::install(LogHandler::Terminal::Qt); });

    WidgetMain window;
    window.show();
    window.startWork();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "demo-screenshots: the window was not shown\n");

    CPage_PcScan *scan = window.pcScanPage();
    PcScanCoordinator *coordinator = scan->coordinator();
    bool ok = save(&window, "screenshot-home.png");
    // The startup entries before the repair, the one whose program is gone selected.
    ok = ok && open(window, WidgetMain::PageSettings);
    StartupPage *settings = window.settingsPage();
    for (int i = 0; i < settings->items().size(); ++i) {
        if (settings->items().at(i).missing)
            settings->list()->setCurrentRow(i);
    }
    ok = ok && save(&window, "screenshot-startup-dead-entry.png");
    ok = ok && open(window, WidgetMain::PagePcScan) && save(&window, "screenshot-pcscan.png");
    ok = ok && click(scan->readyPage(), "button_workstep") && waitFor(coordinator, PcScanCoordinator::ResultsView);
    ok = ok && save(&window, "screenshot-scan-results.png");
    ok = ok && click(scan->resultsPage(), "button_allrepair") && waitFor(coordinator, PcScanCoordinator::RepairedView);
    ok = ok && save(&window, "screenshot-repaired.png");
    // The result list of the system files (each with its outcome), then of the registry.
    ok = ok && click(scan->repairedPage(), "button_sys_result");
    CPopup_Results *popup = CPopup_Results::instance(nullptr);
    ok = ok && popup && popup->isVisible() && save(popup, "screenshot-result-list-files.png");
    ok = ok && click(scan->repairedPage(), "button_reg_result") && popup->isVisible()
         && save(popup, "screenshot-result-list.png");
    if (popup)
        popup->hide();
    ok = ok && open(window, WidgetMain::PageFileRepair) && save(&window, "screenshot-file-repair.png");
    ok = ok && open(window, WidgetMain::PageSettings) && save(&window, "screenshot-settings.png");
    // The repair just made, in the history.
    if (ok) {
        settings->showHistory();
        QWidget *history = settings->historyWindow();
        history->resize(1000, 300);
        ok = save(history, "screenshot-history.png");
        history->hide();
    }
    std::fflush(stdout);
    // The workers' threads end with the process, as the program's own Exit does.
    std::_Exit(ok ? 0 : 1);
}
