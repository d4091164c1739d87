#pragma once
// The main window: title bar above the navigation bar and the stack of the four pages, the tray icon, and
// the 20-second timer of the monthly repair, which runs as the user chose in Settings: not at all, after a
// question, or on its own; the tray then says what it did. GUI thread.

#include "widgets/framelessdialog.h"

#include <QMessageBox>
#include <QPointer>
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
    StartupPage *settingsPage() const { return m_pStartupPage; }
    // The question a due monthly repair asks when the user chose "ask first"; null while none is open.
    QMessageBox *monthlyQuestion() const { return m_monthlyQuestion; }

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

private slots:
    void repairRecorded(const QString &recordId, bool monthly, const QString &reportFile, const QString &problem);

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
    QPointer<QMessageBox> m_monthlyQuestion;
    // The user said yes to this month's repair: it is not asked again while it is due.
    bool m_monthlyAgreed = false;

    void askMonthlyRepair();
    void startMonthlyRepair();
};
