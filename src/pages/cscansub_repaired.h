#pragma once
// The repaired view of the PC scan: how many issues the last repair fixed, per category and in total, how
// many it could not fix, View results and Scan Again.

#include <QWidget>

class PcScanCoordinator;

namespace Ui {
class CScanSub_Repaired;
}

class CScanSub_Repaired final : public QWidget {
    Q_OBJECT
public:
    CScanSub_Repaired(PcScanCoordinator *coordinator, QWidget *parent);
    ~CScanSub_Repaired() override;

    void ShowRepairResult();

public slots:
    void OnButClk_SysViewRlts();
    void OnButClk_RegViewRlts();
    void OnButClk_DiskViewRlts();
    void OnButClk_ReScan();

private:
    void viewResults(int category);

    Ui::CScanSub_Repaired *ui;
    PcScanCoordinator *m_pCoordinator;
};
