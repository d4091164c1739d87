/*
 * Shows the results view of a PC scan and forwards its clicks to the coordinator, which holds the
 * scan and repair state; this page only reads that state back. The coordinator's signals drive the
 * view: resultsChanged redraws every row and button through RefreshView, repairRowChanged moves
 * one repair bar, and the result-list signals fill, update, hide or empty the one shared result
 * popup. fillResultList is static so another page can fill the same popup from the same
 * coordinator. RefreshView also locks the popup's ticks while any row is repairing.
 */
#include "pages/cscansub_scanned.h"

#include "core/engine.h"
#include "pages/cpopup_results.h"
#include "pages/findingmodel.h"
#include "ui_cscansub_scanned.h"
#include "workers/pcscancoordinator.h"
#include "workers/scanfinding.h"

CScanSub_Scanned::CScanSub_Scanned(PcScanCoordinator *coordinator, QWidget *parent)
    : QWidget(parent), ui(new Ui::CScanSub_Scanned), m_pCoordinator(coordinator)
{
    ui->setupUi(this);
    connect(ui->button_sys_dofix, &QPushButton::clicked, this, &CScanSub_Scanned::OnButClk_SysFix);
    connect(ui->button_sys_result, &QPushButton::clicked, this, &CScanSub_Scanned::OnButClk_SysViewRlts);
    connect(ui->button_reg_dofix, &QPushButton::clicked, this, &CScanSub_Scanned::OnButClk_RegFix);
    connect(ui->button_reg_result, &QPushButton::clicked, this, &CScanSub_Scanned::OnButClk_RegViewRlts);
    connect(ui->button_disk_dofix, &QPushButton::clicked, this, &CScanSub_Scanned::OnButClk_DiskFix);
    connect(ui->button_disk_result, &QPushButton::clicked, this, &CScanSub_Scanned::OnButClk_DiskViewRlts);
    connect(ui->button_rescan, &QPushButton::clicked, this, &CScanSub_Scanned::OnButClk_ReScan);
    connect(ui->button_allrepair, &QPushButton::clicked, this, &CScanSub_Scanned::OnButClk_AllRepair);

    // RefreshView reads every state afresh, so one signal after any change brings the whole view
    // up to date.
    connect(m_pCoordinator, &PcScanCoordinator::resultsChanged, this, &CScanSub_Scanned::RefreshView);
    connect(m_pCoordinator, &PcScanCoordinator::repairRowChanged, this, &CScanSub_Scanned::showRepairRow);
    connect(m_pCoordinator, &PcScanCoordinator::resultListRequested, this,
            [this](int category) { fillResultList(m_pCoordinator, category); });
    connect(m_pCoordinator, &PcScanCoordinator::resultListHidden, this,
            [] { CPopup_Results::instance(nullptr)->hide(); });
    connect(m_pCoordinator, &PcScanCoordinator::resultUpdated, this, &CScanSub_Scanned::updateResult);
    // A scan that starts takes the findings of the last one with it: the result list lets them go first
    // (the coordinator sends this before it starts the workers).
    connect(m_pCoordinator, &PcScanCoordinator::scanRowChanged, this, [this](int category) {
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        // The row count test keeps the list from being emptied again when it already holds
        // nothing, as each category enters Analysing in turn.
        if (m_pCoordinator->scanPhase(category) == PcScanCoordinator::Analysing && popup->model()->rowCount() > 0)
            popup->ClearResults();
    });
}

CScanSub_Scanned::~CScanSub_Scanned()
{
    // The findings the list shows belong to this page's workers, which go with it: a list left open would
    // draw them after they are gone.
    CPopup_Results::releaseFindings();
    delete ui;
}

// The count is read first and then each record by index, so the list holds records 0 to count-1 as
// they are at the time of the call; a count of 0 shows an empty list.
void CScanSub_Scanned::fillResultList(PcScanCoordinator *coordinator, int category)
{
    // One popup serves every page: filling it here replaces whatever category it showed before.
    CPopup_Results *popup = CPopup_Results::instance(nullptr);
    const int count = coordinator->foundCount(category);
    QVector<ScanFinding *> findings;
    findings.reserve(count);
    for (int i = 0; i < count; ++i)
        findings.append(coordinator->resultItem(category, i));
    popup->setResults(findings);
    popup->show();
}

// While a row is Running, RefreshView labels this same button Stop; the click is forwarded with
// the row's category either way.
void CScanSub_Scanned::OnButClk_SysFix() { m_pCoordinator->OnButClk_Fix(PcScanCoordinator::SysFiles); }
void CScanSub_Scanned::OnButClk_RegFix() { m_pCoordinator->OnButClk_Fix(PcScanCoordinator::Registry); }
void CScanSub_Scanned::OnButClk_DiskFix() { m_pCoordinator->OnButClk_Fix(PcScanCoordinator::Disk); }
void CScanSub_Scanned::OnButClk_SysViewRlts() { viewResults(PcScanCoordinator::SysFiles); }
void CScanSub_Scanned::OnButClk_RegViewRlts() { viewResults(PcScanCoordinator::Registry); }
void CScanSub_Scanned::OnButClk_DiskViewRlts() { viewResults(PcScanCoordinator::Disk); }
void CScanSub_Scanned::OnButClk_ReScan() { m_pCoordinator->OnButClk_ReScan(); }
void CScanSub_Scanned::OnButClk_AllRepair() { m_pCoordinator->OnButClk_AllRepair(); }

// A true answer means the list must be rebuilt for this category; false means the list already
// shown is the right one.
void CScanSub_Scanned::viewResults(int category)
{
    // A list that already holds this category keeps the outcome icons it has.
    if (m_pCoordinator->viewResults(category))
        fillResultList(m_pCoordinator, category);
    else
        CPopup_Results::instance(nullptr)->show();
}

// Redraws one record's row in the shared list when its outcome changes during a repair.
void CScanSub_Scanned::updateResult(ScanFinding *item)
{
    CPopup_Results::instance(nullptr)->UpdateResultItem(item);
}

void CScanSub_Scanned::showRepairRow(int category)
{
    // A category number indexes these three-element arrays directly, so the range check below
    // keeps an out-of-range number from reading past them.
    QProgressBar *bars[] = {ui->prog_sys_scan, ui->prog_reg_scan, ui->prog_disk_scan};
    if (category < 0 || category >= PcScanCoordinator::CategoryCount)
        return;
    // Range and value come from the coordinator on each signal, so a changed maximum is picked up
    // as well.
    const PcScanCoordinator::Bar bar = m_pCoordinator->repairBar(category);
    bars[category]->setRange(0, bar.maximum);
    bars[category]->setValue(bar.value);
    bars[category]->show();
}

void CScanSub_Scanned::RefreshView()
{
    QProgressBar *bars[] = {ui->prog_sys_scan, ui->prog_reg_scan, ui->prog_disk_scan};
    QLabel *icons[] = {ui->label_sys_status, ui->label_reg_status, ui->label_disk_status};
    QPushButton *fixes[] = {ui->button_sys_dofix, ui->button_reg_dofix, ui->button_disk_dofix};
    QLabel *reports[] = {ui->labe_sys_report, ui->labe_reg_report, ui->labe_disk_report};

    // Example: 12 found and 3 unchecked with no skip reason gives "12 issues have been found. 3
    // files could not be checked."
    QString report = QString::asprintf("%d issues have been found.", m_pCoordinator->foundTotal());
    // A scan that could not check a file says so: "no issues" must never stand for "nothing checked".
    if (const int unchecked = m_pCoordinator->uncheckedCount())
        report += QString::asprintf(" %d files could not be checked.", unchecked);
    // Nothing to check is not "no issues": a system scan skipped says why (Windows on ARM has no list yet).
    const QString &skipped = engineEdition().systemScanSkipReason;
    // The skip reason joins the report only when this run covers system files; the row label below
    // says Skipped whenever a reason is set.
    if (!skipped.isEmpty() && m_pCoordinator->coversCategory(PcScanCoordinator::SysFiles))
        report += QStringLiteral(" System files not checked: %1.").arg(skipped);
    ui->label_scaned_report->setText(report);
    const bool automatic = m_pCoordinator->automaticRun();
    for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c) {
        // The disk row counts junk files, not their size.
        reports[c]->setText(c == PcScanCoordinator::SysFiles && !skipped.isEmpty()
                                ? QStringLiteral("Skipped")
                                : QString::asprintf("%d Total Issues", m_pCoordinator->foundCount(c)));
        // Each row state sets icon, bar and Fix button together. Done fills the bar with a range
        // of 0 to 1 whatever the number of issues; Running leaves the bar to showRepairRow; Idle
        // empties it against the repair's maximum.
        switch (m_pCoordinator->rowState(c)) {
        case PcScanCoordinator::Done:
            icons[c]->setStyleSheet(QStringLiteral("image:url(:/pc_scan/xdh)"));
            bars[c]->setRange(0, 1);
            bars[c]->setValue(1);
            fixes[c]->hide();
            break;
        case PcScanCoordinator::Running:
            icons[c]->setStyleSheet(QStringLiteral("image:url(:/pc_scan/jg)"));
            // The Fix button is the row's Stop button while its repair runs.
            fixes[c]->setText(QStringLiteral("Stop"));
            fixes[c]->setVisible(!automatic);
            break;
        case PcScanCoordinator::Idle:
            icons[c]->setStyleSheet(QStringLiteral("image:url(:/pc_scan/jg)"));
            bars[c]->setRange(0, m_pCoordinator->repairBar(c).maximum);
            bars[c]->setValue(0);
            fixes[c]->setText(QStringLiteral("Fix"));
            fixes[c]->setVisible(!automatic);
            break;
        }
    }
    // All Repair follows the same three states: it reads Stop Repair while running, and Scan Again
    // is hidden meanwhile so it cannot be clicked during the repair.
    switch (m_pCoordinator->allRepairState()) {
    case PcScanCoordinator::Done:
        ui->button_rescan->show();
        ui->button_allrepair->hide();
        break;
    case PcScanCoordinator::Running:
        ui->button_rescan->hide();
        ui->button_allrepair->setText(QStringLiteral("Stop Repair"));
        ui->button_allrepair->show();
        break;
    case PcScanCoordinator::Idle:
        ui->button_rescan->show();
        ui->button_allrepair->setText(QStringLiteral("All Repair"));
        ui->button_allrepair->show();
        break;
    }
    // An automatic run shows neither of these buttons, whatever the repair state set above.
    if (automatic) {
        ui->button_rescan->hide();
        ui->button_allrepair->hide();
    }
    // From the start of a repair to its end the workers read the ticks: the result list keeps them as they are.
    bool repairing = false;
    // Any one category still Running locks the ticks for all of them.
    for (int c = 0; c < PcScanCoordinator::CategoryCount; ++c)
        repairing = repairing || m_pCoordinator->rowState(c) == PcScanCoordinator::Running;
    CPopup_Results::instance(nullptr)->setTicksLocked(repairing);
}
