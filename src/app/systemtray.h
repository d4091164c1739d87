#pragma once
// The tray icon: keeps the program reachable while the window is hidden, owns the show event through which a
// second start of the program brings this copy forward, and says what the monthly repair did. GUI thread.

#include "platform/singleinstance.h"

#include <QSystemTrayIcon>

class QAction;
class QMenu;
class WidgetMain;

class SystemTray final : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit SystemTray(WidgetMain *mainWindow);
    ~SystemTray() override;

    QMenu *menu() const { return m_pMenu; }
    QAction *openAction() const { return m_pActOpen; }
    QAction *exitAction() const { return m_pActExit; }

    // Says in a balloon what the monthly repair did (or why it could not be recorded); the text is kept for
    // lastMessage() also where the desktop has no tray.
    void tellMonthlyRepair(const QString &text);
    QString lastMessage() const { return m_lastMessage; }

    // Whether the desktop shows tray icons at all.
    static bool available();
    // Tests: 1 or 0 to pretend the desktop has a tray or none; -1 asks the desktop again.
    static void setAvailableForTests(int available);

signals:
    void showWidget();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    WidgetMain *m_pMainWindow;
    QMenu *m_pMenu = nullptr;
    QAction *m_pActOpen = nullptr;
    QAction *m_pActExit = nullptr;
    int m_nTimerId = 0;
    platform::ShowEvent m_hShowEvent;
    QString m_lastMessage;
};
