/*
 * Hosts the ready, results and repaired views of the PC scan at the same size, and shows whichever
 * one the coordinator's view says. The coordinator owns the scan state: its viewChanged signal
 * switches the view, and its resultsChanged signal refreshes the repair-refusal text and the
 * repair buttons. When the results view appears with system-file findings, a restore check starts,
 * and its checked signal fills a label on that view. The destructor has the coordinator release
 * its workers.
 */
#include "pages/cpage_pcscan.h"

#include "pages/cscansub_ready.h"
#include "pages/cscansub_repaired.h"
#include "pages/cscansub_scanned.h"
#include "pages/restorecheck.h"
#include "workers/pcscancoordinator.h"

#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kWidth = 740;
constexpr int kHeight = 594;
} // namespace

CPage_PcScan::CPage_PcScan(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    m_pCoordinator = new PcScanCoordinator(this);
    m_pReady = new CScanSub_Ready(m_pCoordinator, this);
    m_pScaned = new CScanSub_Scanned(m_pCoordinator, this);
    m_pRepaired = new CScanSub_Repaired(m_pCoordinator, this);
    // All three views cover the whole page at the origin, so switching views is only a matter of
    // visibility.
    for (QWidget *sub : {static_cast<QWidget *>(m_pReady), static_cast<QWidget *>(m_pScaned),
                         static_cast<QWidget *>(m_pRepaired)})
        sub->setGeometry(0, 0, kWidth, kHeight);
    // Whether missing system files can be restored, said with the results, before any repair.
    m_restoreCheck = new RestoreCheck(this);
    // Parented to the results view, so it disappears whenever another view is shown; it stays
    // hidden until a check reports.
    m_restoreSource = new QLabel(m_pScaned);
    m_restoreSource->setObjectName(QStringLiteral("label_restoreSource"));
    m_restoreSource->setGeometry(20, 425, 700, 36);
    m_restoreSource->setWordWrap(true);
    m_restoreSource->hide();
    // Green text when the files can be restored, red otherwise, with the check's own wording.
    connect(m_restoreCheck, &RestoreCheck::checked, this, [this](bool ok, const QString &text) {
        m_restoreSource->setStyleSheet(ok ? QStringLiteral("color: rgb(19, 128, 58);")
                                          : QStringLiteral("color: rgb(200, 30, 30);"));
        m_restoreSource->setText(text);
        m_restoreSource->show();
    });
    connect(m_pCoordinator, &PcScanCoordinator::viewChanged, this, &CPage_PcScan::showView);
    // After the results view's own drawing, which shows its buttons as the repair's state says.
    connect(m_pCoordinator, &PcScanCoordinator::resultsChanged, this, &CPage_PcScan::showRepairRefusal);
    // Signals only report later changes, so the coordinator's current view and refusal are applied
    // once here.
    showView(m_pCoordinator->view());
    showRepairRefusal();
}

void CPage_PcScan::showRepairRefusal()
{
    const QString refusal = m_pCoordinator->repairRefusal();
    // The reason stands on the ready view as soon as the page shows, and on the results beside the
    // buttons it turns off.
    for (QWidget *sub : {static_cast<QWidget *>(m_pReady), static_cast<QWidget *>(m_pScaned)}) {
        auto *label = sub->findChild<QLabel *>(QStringLiteral("label_repair_refusal"));
        // A label is created only the first time there is a refusal; after that it is kept and
        // just hidden when the refusal is empty.
        if (!label && refusal.isEmpty())
            continue;
        if (!label) {
            label = new QLabel(sub);
            label->setObjectName(QStringLiteral("label_repair_refusal"));
            label->setWordWrap(true);
            label->setGeometry(30, 555, kWidth - 60, 36);
            label->setStyleSheet(QStringLiteral("color:#c0392b; font-size:11px;"));
        }
        label->setText(refusal);
        label->setVisible(!refusal.isEmpty());
    }
    // The buttons are found by object name, and any the results view lacks are skipped; an empty
    // refusal enables them and clears their tooltip.
    for (const char *name : {"button_allrepair", "button_sys_dofix", "button_reg_dofix", "button_disk_dofix"}) {
        if (auto *button = m_pScaned->findChild<QPushButton *>(QLatin1String(name))) {
            button->setEnabled(refusal.isEmpty());
            button->setToolTip(refusal);
        }
    }
}

CPage_PcScan::~CPage_PcScan()
{
    // This runs before QWidget's destructor deletes the child views, so the views are still there
    // when the workers are released.
    m_pCoordinator->releaseWorkers();
}

void CPage_PcScan::onPageShown()
{
    m_pCoordinator->onPageShown();
}

void CPage_PcScan::showView(int view)
{
    m_pReady->setVisible(view == PcScanCoordinator::ReadyView);
    m_pScaned->setVisible(view == PcScanCoordinator::ResultsView);
    m_pRepaired->setVisible(view == PcScanCoordinator::RepairedView);
    if (view == PcScanCoordinator::RepairedView)
        m_pRepaired->ShowRepairResult();
    // The previous verdict is cleared each time the results appear, and a new check starts only
    // when system files were found.
    if (view == PcScanCoordinator::ResultsView) {
        m_restoreSource->hide();
        m_restoreSource->clear();
        // The sources and servers the repair will ask, as the user set them.
        if (m_pCoordinator->foundCount(PcScanCoordinator::SysFiles) > 0)
            m_restoreCheck->startWithSettings();
    }
}
