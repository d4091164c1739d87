#pragma once
// The results view of the PC scan: what each category found, its Fix button and repair progress, View
// results, All Repair and Scan Again. It shows the coordinator's results state and forwards the clicks.

#include <QWidget>

class ScanFinding;
class PcScanCoordinator;

namespace Ui {
class CScanSub_Scanned;
}

class CScanSub_Scanned final : public QWidget {
    Q_OBJECT
public:
    CScanSub_Scanned(PcScanCoordinator *coordinator, QWidget *parent);
    ~CScanSub_Scanned() override;

    // Fills the result list with one category's records (index 0 up to its count) and shows it.
    static void fillResultList(PcScanCoordinator *coordinator, int category);

public slots:
    void OnButClk_SysFix();
    void OnButClk_SysViewRlts();
    void OnButClk_RegFix();
    void OnButClk_RegViewRlts();
    void OnButClk_DiskFix();
    void OnButClk_DiskViewRlts();
    void OnButClk_ReScan();
    void OnButClk_AllRepair();

private:
    void viewResults(int category);
    void showRepairRow(int category);
    void RefreshView();
    void updateResult(ScanFinding *item);

    Ui::CScanSub_Scanned *ui;
    PcScanCoordinator *m_pCoordinator;
};
