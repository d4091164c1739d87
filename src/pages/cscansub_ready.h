#pragma once
// The ready view of the PC scan: the Scan / Stop button and one progress row per category while the three
// scans run. It shows the coordinator's scan state and forwards the button's click.

#include <QWidget>

class PcScanCoordinator;

namespace Ui {
class CScanSub_Ready;
}

class CScanSub_Ready final : public QWidget {
    Q_OBJECT
public:
    CScanSub_Ready(PcScanCoordinator *coordinator, QWidget *parent);
    ~CScanSub_Ready() override;

public slots:
    void OnButClk_StartStop();

private:
    void showRow(int category);
    void showButton();

    Ui::CScanSub_Ready *ui;
    PcScanCoordinator *m_pCoordinator;
};
