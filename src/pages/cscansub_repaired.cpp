#include "pages/cscansub_repaired.h"

#include "core/global.h"
#include "core/repairsummary.h"
#include "pages/cscansub_scanned.h"
#include "ui_cscansub_repaired.h"
#include "workers/pcscancoordinator.h"

CScanSub_Repaired::CScanSub_Repaired(PcScanCoordinator *coordinator, QWidget *parent)
    : QWidget(parent), ui(new Ui::CScanSub_Repaired), m_pCoordinator(coordinator)
{
    ui->setupUi(this);
    ui->label_repair_failed->hide();
    connect(ui->button_sys_result, &QPushButton::clicked, this, &CScanSub_Repaired::OnButClk_SysViewRlts);
    connect(ui->button_reg_result, &QPushButton::clicked, this, &CScanSub_Repaired::OnButClk_RegViewRlts);
    connect(ui->button_disk_result, &QPushButton::clicked, this, &CScanSub_Repaired::OnButClk_DiskViewRlts);
    connect(ui->button_dorescan, &QPushButton::clicked, this, &CScanSub_Repaired::OnButClk_ReScan);
    // Outcomes of a stopped repair may still come in while this view shows: it counts them as they arrive.
    connect(m_pCoordinator, &PcScanCoordinator::fixedCountsChanged, this, [this] {
        if (m_pCoordinator->view() == PcScanCoordinator::RepairedView)
            ShowRepairResult();
    });
}

CScanSub_Repaired::~CScanSub_Repaired()
{
    delete ui;
}

void CScanSub_Repaired::ShowRepairResult()
{
    // Only what was really repaired counts as fixed; the rest is said plainly, with the popup for details.
    QLabel *reports[] = {ui->labe_sys_report, ui->labe_reg_report, ui->labe_disk_report};
    QLabel *icons[] = {ui->label_sys_status, ui->label_reg_status, ui->label_disk_status};
    const RepairTally tally = m_pCoordinator->repairTally();
    // The green banner only for a repair that fixed everything it was asked to.
    ui->label_repair_caption->setText(RepairSummary::caption(tally));
    ui->widget_top_0->setStyleSheet(RepairSummary::isSuccess(tally)
                                                ? QStringLiteral("background-image:url(:/pc_scan/j2)")
                                                : QStringLiteral("background-image:url(:/pc_scan/j1)"));
    ui->label_repair_report->setText(QString::asprintf("%d issues have been Fixed.", m_pCoordinator->fixedTotal()));
    for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
        const int fixed = m_pCoordinator->fixedCount(c);
        reports[c]->setText(QString::asprintf("%d Total Issues have been fixed!", fixed));
        // A category with issues left keeps the warning icon rather than the done mark.
        icons[c]->setStyleSheet(fixed < m_pCoordinator->foundCount(c) ? QStringLiteral("image:url(:/pc_scan/jg)")
                                                                       : QStringLiteral("image:url(:/pc_scan/xdh)"));
    }
    QStringList notFixed;
    if (tally.failed > 0)
        notFixed << QString::asprintf("%d issues could not be fixed.", tally.failed);
    if (tally.left() > 0)
        notFixed << QString::asprintf("%d issues were not repaired.", tally.left());
    ui->label_repair_failed->setText(notFixed.join(QLatin1Char(' ')) + QStringLiteral(" See the results."));
    ui->label_repair_failed->setVisible(!notFixed.isEmpty());
}

void CScanSub_Repaired::OnButClk_SysViewRlts() { viewResults(PcScanCoordinator::SysFiles); }
void CScanSub_Repaired::OnButClk_RegViewRlts() { viewResults(PcScanCoordinator::Registry); }
void CScanSub_Repaired::OnButClk_DiskViewRlts() { viewResults(PcScanCoordinator::Disk); }

void CScanSub_Repaired::viewResults(int category)
{
    // Rebuilt on every click, so each system file shows its final outcome.
    m_pCoordinator->setShownList(category);
    CScanSub_Scanned::fillResultList(m_pCoordinator, category);
}

void CScanSub_Repaired::OnButClk_ReScan()
{
    Global::bScanRequested = true;
    m_pCoordinator->On_DefaultReScan();
}
