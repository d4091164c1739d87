#pragma once
// The home page: the state of the last scan, the Windows the program works on, and a summary of the
// machine, read once when the page is built; the button leads to the PC scan page. The graphics adapter
// scan paces itself through every service key, so it runs on a thread of its own and fills its label when
// it is done; the window never waits for it.

#include <QWidget>

#include <atomic>

class QLabel;
class QPushButton;
class QThread;

class CPage_HomeInfo final : public QWidget {
    Q_OBJECT
public:
    explicit CPage_HomeInfo(QWidget *parent = nullptr);
    ~CPage_HomeInfo() override;

    // The headline and its sentence from the home status; the main window calls it whenever the page shows.
    void UpdateScanStatus();

    QPushButton *scanButton() const { return m_pScanButton; }
    // True while the graphics adapter scan is still running.
    bool graphicsLookupRunning() const { return m_bGraphicsRunning.load(); }

    // What a summary line shows when the target cannot tell the figure (a Windows that is not running).
    static QString unknownText();

private:
    void SetOsVersionInfo();
    void SetMemoryInfo();
    void SetPcName();
    void SetDiskInfo();
    void SetCpuInfo();
    void SetGraphicsInfo();

    QLabel *label(const char *name) const;

    QPushButton *m_pScanButton = nullptr;
    QThread *m_pGraphicsThread = nullptr;
    std::atomic<bool> m_bGraphicsRunning{false};
};
