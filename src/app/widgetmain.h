#pragma once
// The main window: title bar above the navigation bar and the stack of the four pages, the tray icon, and
// the 20-second timer of the monthly automatic repair.

#include "widgets/framelessdialog.h"

#include <QSystemTrayIcon>

class CPage_HomeInfo;
class CPage_PcScan;
class QStackedWidget;
class WidgetFileRepair;
class StartupPage;
class SystemTray;
class WidgetLeft;
class WidgetTop;

class WidgetMain final : public FramelessDialog {
    Q_OBJECT
public:
    enum Page { PageHome = 0, PagePcScan = 1, PageFileRepair = 2, PageSettings = 3 };

    explicit WidgetMain(QWidget *parent = nullptr);
    ~WidgetMain() override;

    // Called once by main after the environment is set up: the file repair page loads the downloads of
    // earlier runs.
    void startWork();

    WidgetTop *topBar() const { return m_pTop; }
    WidgetLeft *leftBar() const { return m_pLeft; }
    QStackedWidget *pageStack() const { return m_pStack; }
    SystemTray *tray() const { return m_pTray; }
    CPage_PcScan *pcScanPage() const { return m_pPcScanPage; }

public slots:
    void changePage(int nCurPage);
    void systemScan();
    void showWidget();
    void iconIsActive(QSystemTrayIcon::ActivationReason reason);
    void onCloseApp();
    // The title bar's close button: hides the window to the tray, or ends the program without a tray.
    void onCloseButton();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    WidgetTop *m_pTop = nullptr;
    WidgetLeft *m_pLeft = nullptr;
    // The pages; the hooks keep their names.
    CPage_HomeInfo *m_pHomePage = nullptr;
    CPage_PcScan *m_pPcScanPage = nullptr;
    WidgetFileRepair *m_pFileRepairPage = nullptr;
    StartupPage *m_pStartupPage = nullptr;
    QStackedWidget *m_pStack = nullptr;
    SystemTray *m_pTray = nullptr;
    int m_nTimerId = 0;
};
