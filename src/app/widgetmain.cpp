/*
 * The main window: a top bar, the navigation bar and a stack of four pages, plus the tray icon
 * that keeps the program alive while the window is hidden. Navigation clicks reach changePage,
 * which uses the index directly as the stack index and runs the shown page's hook. A coarse timer
 * drives the monthly repair: when it is due, it either asks the user first or brings the PC scan
 * page forward. repairRecorded turns a finished monthly repair into a tray balloon with its
 * summary and report path.
 */
#include "app/widgetmain.h"

#include "app/systemtray.h"
#include "app/widgetleft.h"
#include "app/widgettop.h"
#include "core/global.h"
#include "core/repairhistory.h"
#include "pages/cpage_homeinfo.h"
#include "pages/cpage_pcscan.h"
#include "pages/cpopup_results.h"
#include "pages/startuppage.h"
#include "pages/widgetfilerepair.h"
#include "rules/cdiskscanconfig.h"
#include "util/logcategories.h"
#include "util/timing.h"
#include "workers/pcscancoordinator.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QDir>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cstdlib>

WidgetMain::WidgetMain(QWidget *parent) : FramelessDialog(parent)
{
    // The rule database first: it reads its rules at once and is the first user of the log file, which
    // empties the log of the last run.
    CDiskScanConfig::instance();

    m_pTop = new WidgetTop(this);
    m_pLeft = new WidgetLeft(this);
    // Created without a parent; addWidget on the stack reparents each page, and the stack owns
    // them from then on.
    m_pHomePage = new CPage_HomeInfo;
    m_pPcScanPage = new CPage_PcScan;
    m_pFileRepairPage = new WidgetFileRepair;
    m_pStartupPage = new StartupPage;
    m_pStack = new QStackedWidget(this);
    // The tray icon has no Qt parent, so it is deleted by hand in the destructor or in onCloseApp.
    m_pTray = new SystemTray(this);

    // The order must match the navigation buttons, since a button's index is used as the stack
    // index.
    m_pStack->addWidget(m_pHomePage);
    m_pStack->addWidget(m_pPcScanPage);
    m_pStack->addWidget(m_pFileRepairPage);
    m_pStack->addWidget(m_pStartupPage);

    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(QColor(0, 0, 0)));
    setPalette(pal);
    setAutoFillBackground(true);

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_pLeft);
    body->addWidget(m_pStack);
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(5, 5, 5, 5);
    outer->addWidget(m_pTop);
    outer->addLayout(body);

    setMinimumSize(980, 700);
    const QWidget *desktop = QApplication::desktop();
    // Centres with the size at this point; for example a 1920×1080 desktop and a 980×700 window
    // give the position (470, 190).
    move((desktop->width() - width()) / 2, (desktop->height() - height()) / 2);

    connect(m_pLeft, qOverload<int>(&WidgetLeft::changePage), this, &WidgetMain::changePage);
    connect(m_pHomePage->scanButton(), &QPushButton::clicked, this, &WidgetMain::systemScan);
    connect(m_pTray, &QSystemTrayIcon::activated, this, &WidgetMain::iconIsActive);
    connect(m_pTray, &SystemTray::showWidget, this, &WidgetMain::showWidget);
    connect(m_pTop->closeButton(), &QPushButton::clicked, this, &WidgetMain::onCloseButton);
    connect(m_pPcScanPage->coordinator(), &PcScanCoordinator::repairRecorded, this, &WidgetMain::repairRecorded);

    m_pTray->show();
    if (!SystemTray::available())
        qCInfo(lcGui) << "no system tray on this desktop: closing the window ends the program";
    // Called directly, not through the navigation bar, whose button 0 is already highlighted.
    changePage(PageHome);
    // The result list lives as long as the window that owns it.
    CPopup_Results::instance(this);
    m_nTimerId = startTimer(Timing::ms(Timing::MonthlyCheck), Qt::CoarseTimer);
}

WidgetMain::~WidgetMain()
{
    CDiskScanConfig::releaseInstance();
    if (m_nTimerId)
        killTimer(m_nTimerId);
    delete m_pTray;
}

void WidgetMain::startWork()
{
    // Kept out of the constructor; main calls it only after the window has been shown or hidden.
    m_pFileRepairPage->loadFetchedFiles();
}

void WidgetMain::changePage(int nCurPage)
{
    // The navigation bar can emit any number parsed from its string, so indexes outside the pages
    // are dropped here.
    if (nCurPage < PageHome || nCurPage > PageSettings)
        return;
    m_pStack->setCurrentIndex(nCurPage);
    // The hooks run on every showing, including a click on the button of the page already shown.
    if (nCurPage == PageHome)
        m_pHomePage->UpdateScanStatus();
    else if (nCurPage == PagePcScan)
        m_pPcScanPage->onPageShown();
    else if (nCurPage == PageSettings)
        m_pStartupPage->onPageShown();
}

void WidgetMain::systemScan()
{
    Global::bScanRequested = true;
    // Goes through the navigation bar so the highlight and the stack both move; the flag is set
    // before the page's hook runs.
    m_pLeft->changePage(QString::number(PagePcScan));
}

void WidgetMain::showWidget()
{
    qCDebug(lcGui) << "main window brought forward";
    showNormal();
    raise();
    activateWindow();
}

void WidgetMain::iconIsActive(QSystemTrayIcon::ActivationReason reason)
{
    // A single click (Trigger) or a double click brings the window back; the context click opens
    // the tray menu instead.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        showWidget();
}

void WidgetMain::onCloseButton()
{
    // The program lives on in the tray; where the desktop has none, a hidden window could never be brought
    // back, so closing it ends the program.
    if (SystemTray::available())
        hide();
    else
        onCloseApp();
}

void WidgetMain::onCloseApp()
{
    // Removes the icon from the notification area and closes the show event before the process ends.
    delete m_pTray;
    m_pTray = nullptr;
    // std::exit does not destroy objects with automatic storage in main, so the tray icon is
    // deleted explicitly before it.
    std::exit(0);
}

void WidgetMain::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_nTimerId)
        return;
    // Once the repair is no longer due, the user's earlier yes is forgotten, so the next month
    // asks again.
    if (!Global::isMonthlyRepairDue())
        m_monthlyAgreed = false;
    // While the question box is pending, ticks return here, so no second box is stacked on the
    // first.
    if (m_monthlyQuestion)
        return; // waiting for the user's answer
    if (Global::checkMonthlyAutoRepair() && !Global::isRepairRunning()) {
        // In Ask mode the due flag is cleared while the question is pending and is set again only
        // by a yes.
        if (Global::monthlyRepairMode() == Global::MonthlyRepairMode::Ask && !m_monthlyAgreed) {
            // Not due until the user says so: a visit to the PC scan page meanwhile starts nothing.
            Global::clearMonthlyRepairDue();
            askMonthlyRepair();
            return;
        }
        startMonthlyRepair();
    }
}

void WidgetMain::startMonthlyRepair()
{
    qCDebug(lcGui) << "monthly automatic repair due: showing the PC scan page";
    showWidget();
    // Through the navigation bar, so the PC scan button is highlighted and the page's hook runs.
    m_pLeft->changePage(QString::number(PagePcScan));
}

void WidgetMain::askMonthlyRepair()
{
    m_monthlyQuestion = new QMessageBox(QMessageBox::Question, tr("Monthly repair"),
                                        tr("The monthly repair is due: scan this PC and repair what is found now?\n"
                                           "A registry backup is saved first, and History can undo it."),
                                        QMessageBox::Yes | QMessageBox::No, this);
    m_monthlyQuestion->setObjectName(QStringLiteral("monthlyQuestion"));
    // The box deletes itself when closed.
    m_monthlyQuestion->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_monthlyQuestion, &QMessageBox::finished, this, [this](int answer) {
        if (answer != QMessageBox::Yes) {
            qCInfo(lcGui) << "monthly repair declined; asked again next month";
            return;
        }
        m_monthlyAgreed = true;
        Global::markMonthlyRepairDue();
        startMonthlyRepair();
    });
    // open() shows the box window-modal and returns at once, unlike exec(), so the event loop and
    // this timer keep running.
    m_monthlyQuestion->open();
}

void WidgetMain::repairRecorded(const QString &recordId, bool monthly, const QString &reportFile,
                                const QString &problem)
{
    // Only monthly repairs are reported, and none after onCloseApp has deleted the tray.
    if (!monthly || !m_pTray)
        return;
    QString text;
    // An empty id means the repair ran but was not recorded; the problem text says why.
    if (recordId.isEmpty()) {
        text = tr("The monthly repair ran, but it could not be recorded in the history: %1").arg(problem);
    } else {
        RepairHistory history;
        history.load();
        const RepairRecord *record = history.record(recordId);
        // Where the id is not found in the loaded history, the sentence is built from
        // Global::lastRepair() instead.
        text = tr("The monthly repair ran: %1.")
                   .arg(record ? record->summary() : RepairSummary::sentence(Global::lastRepair()));
        if (record && !record->registryBackup.isEmpty())
            text += tr(" History can undo it.");
    }
    if (!reportFile.isEmpty())
        text += tr("\nReport: %1").arg(QDir::toNativeSeparators(reportFile));
    m_pTray->tellMonthlyRepair(text);
}
