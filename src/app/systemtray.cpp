/*
 * Builds the tray icon with a two-entry menu, polls the show event on a coarse timer so that a
 * second start of the program can bring this window forward, and reports the monthly repair in a
 * balloon. The constructor wires Open to the showWidget signal and Exit to the main window's
 * onCloseApp. timerEvent turns a pending show request into the same showWidget signal. available()
 * answers from a test override before asking the desktop.
 */
#include "app/systemtray.h"

#include "app/widgetmain.h"
#include "util/logcategories.h"
#include "util/timing.h"

#include <QAction>
#include <QDebug>
#include <QMenu>
#include <QMessageBox>
#include <QTimerEvent>

SystemTray::SystemTray(WidgetMain *mainWindow) : QSystemTrayIcon(), m_pMainWindow(mainWindow)
{
    const QIcon icon(QStringLiteral(":/main/inno"));
    if (icon.isNull())
        QMessageBox::about(nullptr, QStringLiteral("error"), QStringLiteral("Invalid Icon Handle"));
    setIcon(icon);

    // The menu has no Qt parent to hang on (the tray icon is no widget); it goes with the tray icon.
    m_pMenu = new QMenu;
    // Both actions are children of the menu, so deleting the menu in the destructor deletes them
    // too.
    m_pActOpen = new QAction(m_pMenu);
    m_pActExit = new QAction(m_pMenu);
    m_pMenu->addAction(m_pActOpen);
    m_pMenu->addSeparator();
    m_pMenu->addAction(m_pActExit);
    setContextMenu(m_pMenu);
    setToolTip(tr("fixwarden"));
    m_pActOpen->setText(tr("Open FixWarden"));
    m_pActExit->setText(tr("Exit"));

    connect(m_pActOpen, &QAction::triggered, this, &SystemTray::showWidget);
    connect(m_pActExit, &QAction::triggered, m_pMainWindow, &WidgetMain::onCloseApp);

    m_nTimerId = startTimer(Timing::ms(Timing::ShowEventPoll), Qt::CoarseTimer);
    if (!m_hShowEvent.isValid())
        qCDebug(lcGui) << "show event missing: a second start cannot bring this window forward";
}

SystemTray::~SystemTray()
{
    // startTimer returns 0 when it could not start a timer, so there is nothing to kill then.
    if (m_nTimerId)
        killTimer(m_nTimerId);
    delete m_pMenu;
}

void SystemTray::timerEvent(QTimerEvent *event)
{
    // Any timer other than the show-event poll is ignored here.
    if (event->timerId() != m_nTimerId)
        return;
    if (m_hShowEvent.takeRequest()) {
        qCDebug(lcGui) << "show request from a second start";
        // The same signal the Open action emits, so a second start and the menu both end in the
        // main window's showWidget.
        emit showWidget();
    }
}

void SystemTray::tellMonthlyRepair(const QString &text)
{
    // Stored before the tray check, so lastMessage() has the text even where no balloon can be
    // shown.
    m_lastMessage = text;
    qCInfo(lcGui).noquote() << "monthly repair:" << text;
    if (available() && isVisible())
        showMessage(tr("FixWarden monthly repair"), text, QSystemTrayIcon::Information);
}

namespace {
// -1 means no override; 0 or 1 is returned by available() as false or true.
int g_availableForTests = -1;
} // namespace

bool SystemTray::available()
{
    if (g_availableForTests >= 0)
        return g_availableForTests != 0;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::setAvailableForTests(int available)
{
    g_availableForTests = available;
}
