/*
 * Mirrors the coordinator's scan state on the ready view: one progress bar and phase text for each
 * category, plus the start/stop button. Nothing is stored here; each coordinator signal makes the
 * view read the state again, and a button click is passed straight back to the coordinator.
 */
#include "pages/cscansub_ready.h"

#include "ui_cscansub_ready.h"
#include "workers/pcscancoordinator.h"

CScanSub_Ready::CScanSub_Ready(PcScanCoordinator *coordinator, QWidget *parent)
    : QWidget(parent), ui(new Ui::CScanSub_Ready), m_pCoordinator(coordinator)
{
    ui->setupUi(this);
    // White button text while the button is enabled and grey while disabled, whatever the style's
    // default.
    QPalette pal = ui->button_workstep->palette();
    pal.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
    pal.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::white);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    ui->button_workstep->setPalette(pal);

    connect(ui->button_workstep, &QPushButton::clicked, this, &CScanSub_Ready::OnButClk_StartStop);
    connect(m_pCoordinator, &PcScanCoordinator::scanRowChanged, this, &CScanSub_Ready::showRow);
    connect(m_pCoordinator, &PcScanCoordinator::startButtonChanged, this, &CScanSub_Ready::showButton);
    // Fills every row once, because scanRowChanged only arrives after a change.
    for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c)
        showRow(c);
    showButton();
}

CScanSub_Ready::~CScanSub_Ready()
{
    delete ui;
}

void CScanSub_Ready::OnButClk_StartStop()
{
    m_pCoordinator->OnButClk_StartStop();
}

void CScanSub_Ready::showRow(int category)
{
    // Indexed by scanPhase, from 0 to 2; the arrays below are indexed by category, in the order
    // system, registry, disk.
    static const char *const kTexts[] = {"Analysis needed", "Analysising...", "Analysis complete"};
    QProgressBar *bars[] = {ui->prog_sys_scan, ui->prog_reg_scan, ui->prog_disk_scan};
    QLabel *labels[] = {ui->label_sys_context, ui->label_reg_context, ui->label_disk_context};
    // A category outside the three rows is ignored rather than indexing past the arrays.
    if (category < 0 || category >= PcScanCoordinator::CategoryCount)
        return;
    const PcScanCoordinator::Bar bar = m_pCoordinator->scanBar(category);
    // A maximum of 0 makes QProgressBar show a busy indicator; with a maximum of 200 and a value
    // of 50 it shows 25%.
    bars[category]->setRange(0, bar.maximum);
    bars[category]->setValue(bar.value);
    bars[category]->show();
    labels[category]->setText(QString::fromLatin1(kTexts[m_pCoordinator->scanPhase(category)]));
}

void CScanSub_Ready::showButton()
{
    ui->button_workstep->setText(m_pCoordinator->isScanning() ? QStringLiteral("Stop") : QStringLiteral("Scan"));
    ui->button_workstep->setEnabled(m_pCoordinator->startEnabled());
    ui->button_workstep->setVisible(m_pCoordinator->startVisible());
}
