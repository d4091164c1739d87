#pragma once
// The PC scan page: the ready, results and repaired views in one place, exactly one of them visible, as
// the coordinator says; with the results, whether missing system files can be restored. Page 1 of the main
// window.

#include <QWidget>

class CScanSub_Ready;
class CScanSub_Repaired;
class CScanSub_Scanned;
class PcScanCoordinator;
class QLabel;
class RestoreCheck;

class CPage_PcScan final : public QWidget {
    Q_OBJECT
public:
    explicit CPage_PcScan(QWidget *parent = nullptr);
    // Ends the three workers, the system-file worker first, while the views that receive their last
    // signals still exist.
    ~CPage_PcScan() override;

    // The main window made this page current.
    void onPageShown();

    PcScanCoordinator *coordinator() const { return m_pCoordinator; }
    CScanSub_Ready *readyPage() const { return m_pReady; }
    CScanSub_Scanned *resultsPage() const { return m_pScaned; }
    CScanSub_Repaired *repairedPage() const { return m_pRepaired; }
    // What the check of the restore source said once a scan found missing system files; hidden until then.
    QLabel *restoreSourceLabel() const { return m_restoreSource; }

private:
    void showView(int view);
    // A target that cannot be written (read-only, hibernated): every repair button off, the reason shown.
    void showRepairRefusal();

    PcScanCoordinator *m_pCoordinator = nullptr;
    CScanSub_Ready *m_pReady = nullptr;
    CScanSub_Scanned *m_pScaned = nullptr;
    CScanSub_Repaired *m_pRepaired = nullptr;
    RestoreCheck *m_restoreCheck = nullptr;
    QLabel *m_restoreSource = nullptr;
};
