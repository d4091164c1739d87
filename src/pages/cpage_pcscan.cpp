#include "pages/cpage_pcscan.h"

#include "pages/cscansub_ready.h"
#include "pages/cscansub_repaired.h"
#include "pages/cscansub_scanned.h"
#include "workers/pcscancoordinator.h"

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
    for (QWidget *sub : {static_cast<QWidget *>(m_pReady), static_cast<QWidget *>(m_pScaned),
                         static_cast<QWidget *>(m_pRepaired)})
        sub->setGeometry(0, 0, kWidth, kHeight);
    connect(m_pCoordinator, &PcScanCoordinator::viewChanged, this, &CPage_PcScan::showView);
    showView(m_pCoordinator->view());
}

CPage_PcScan::~CPage_PcScan()
{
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
}
