#include "workers/pcscancoordinator.h"

#include "core/global.h"
#include "util/logcategories.h"
#include "util/timing.h"
#include "rules/cscanresultitem.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "workers/objsystemscan.h"
#include "workers/scanworker.h"

#include <QDebug>
#include <QThread>
#include <QTimerEvent>

namespace {

void sleepFor(Timing::Delay delay)
{
    const int ms = Timing::ms(delay);
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

PcScanCoordinator::PcScanCoordinator(QObject *parent) : QObject(parent)
{
    m_pSys = ObjSystemScan::instance();
    m_pReg = ObjRegRepair::instance();
    m_pDisk = ObjDiskClean::instance();

    connect(this, &PcScanCoordinator::sig_Start_SysScan, m_pSys, &ObjSystemScan::OnStartScanDLLs, Qt::QueuedConnection);
    connect(this, &PcScanCoordinator::sig_Start_RegScan, m_pReg, &ObjRegRepair::ReStartRegScanWork, Qt::QueuedConnection);
    connect(this, &PcScanCoordinator::sig_Start_DiscScan, m_pDisk, &ObjDiskClean::scanAllErrors, Qt::QueuedConnection);

    // A worker waits at each status until it has been drawn, so what the page shows never runs behind.
    connect(m_pSys, &ObjSystemScan::sig_SysWork_Status, this, &PcScanCoordinator::OnSysWork_Status,
            Qt::BlockingQueuedConnection);
    connect(m_pReg, &ObjRegRepair::sig_RegWork_Status, this, &PcScanCoordinator::OnRegWork_Status,
            Qt::BlockingQueuedConnection);
    connect(m_pDisk, &ObjDiskClean::sig_DiscWork_Status, this, &PcScanCoordinator::OnDiscWork_Status,
            Qt::BlockingQueuedConnection);
    // The per-finding signals of a scan (a missing file, a registry error, the file being looked at) change
    // nothing on screen; left unconnected, the scans run at the workers' own speed.

    connect(m_pSys, &ObjSystemScan::sig_SysRepair_RepairSuccess, this, &PcScanCoordinator::OnSysRepair_Result,
            Qt::QueuedConnection);
    connect(m_pReg, &ObjRegRepair::sig_RegClean_ProcItem, this, &PcScanCoordinator::OnRegClean_Process,
            Qt::QueuedConnection);
    connect(m_pDisk, &ObjDiskClean::sig_DiscClean_ProcessItem, this, &PcScanCoordinator::OnDiscClean_ProcItem,
            Qt::QueuedConnection);
    connect(this, &PcScanCoordinator::sig_Fire_SysRepair, m_pSys, &ObjSystemScan::OnStartRepairDLLs, Qt::QueuedConnection);
    connect(this, &PcScanCoordinator::sig_Term_SysRepair, m_pSys, &ObjSystemScan::OnStopSysWorking, Qt::QueuedConnection);
    connect(this, &PcScanCoordinator::sig_Fire_RegClean, m_pReg, &ObjRegRepair::ContinueRegCleanWork, Qt::QueuedConnection);
    connect(this, &PcScanCoordinator::sig_Term_RegClean, m_pReg, &ObjRegRepair::StopWorking, Qt::QueuedConnection);
    connect(this, &PcScanCoordinator::sig_Fire_DiskClean, m_pDisk, &ObjDiskClean::cleanAllErrors, Qt::QueuedConnection);
    connect(this, &PcScanCoordinator::sig_Term_DiskClean, m_pDisk, &ObjDiskClean::StopWorking, Qt::QueuedConnection);

    m_nPollTimer = startTimer(Timing::ms(Timing::ReadyPagePoll), Qt::CoarseTimer);
    On_DefaultReScan();
}

PcScanCoordinator::~PcScanCoordinator()
{
    if (m_nPollTimer)
        killTimer(m_nPollTimer);
    m_nPollTimer = 0;
    releaseWorkers();
}

void PcScanCoordinator::releaseWorkers()
{
    if (!m_pSys)
        return;
    m_pSys = nullptr;
    m_pReg = nullptr;
    m_pDisk = nullptr;
    ObjSystemScan::destroyInstance();
    ObjRegRepair::destroyInstance();
    ObjDiskClean::destroyInstance();
}

// ---- page level -----------------------------------------------------------------------------------------

void PcScanCoordinator::setView(View view)
{
    m_view = view;
    emit viewChanged(view);
}

void PcScanCoordinator::On_DefaultReScan()
{
    setView(ReadyView);
    PrepareScan();
}

void PcScanCoordinator::On_ScanComplete()
{
    Global::setHomeStatus(1);
    setView(ResultsView);
    ShowScanResult();
}

void PcScanCoordinator::On_RepairComplete()
{
    Global::setHomeStatus(2);
    setView(RepairedView);
}

void PcScanCoordinator::onPageShown()
{
    if (!Global::isRepairRunning() && (Global::isMonthlyRepairDue() || Global::bScanRequested.load()))
        On_DefaultReScan();
    Global::bScanRequested = false;
}

// ---- scan -----------------------------------------------------------------------------------------------

void PcScanCoordinator::resetScanView()
{
    m_bScanning = false;
    m_nCompleted = 0;
    for (int c = 0; c < CategoryCount; ++c) {
        m_scanBar[c] = Bar();
        m_scanPhase[c] = AnalysisNeeded;
        emit scanRowChanged(c);
    }
    emit startButtonChanged();
}

void PcScanCoordinator::OnButClk_StartStop()
{
    // A start while a stopped run is still ending would be ignored by that worker; the button is disabled
    // meanwhile, and a front end without it is held back here.
    if (!m_pSys || (!m_bScanning && !m_bStartEnabled))
        return;
    m_bScanning = !m_bScanning;
    for (int c = 0; c < CategoryCount; ++c)
        m_scanBar[c].value = 0;
    if (!m_bScanning) {
        stopScan();
        return;
    }
    Global::setRepairRunning(true);
    for (int c = 0; c < CategoryCount; ++c) {
        m_scanPhase[c] = Analysing;
        emit scanRowChanged(c);
    }
    m_bStartVisible = !Global::isMonthlyRepairDue();
    m_nCompleted = 0;
    // The records of the last scan go with it, and so does what was counted of their repair.
    for (QSet<const CScanResultItem *> &fixed : m_fixed)
        fixed.clear();
    emit startButtonChanged();
    for (int c = 0; c < CategoryCount; ++c) {
        if (!coversCategory(c)) {
            m_scanPhase[c] = AnalysisComplete;
            ++m_nCompleted;
            continue;
        }
        startScanOf(c);
        sleepFor(Timing::ScanStartSpacing);
    }
}

void PcScanCoordinator::stopScan()
{
    Global::setRepairRunning(false);
    // Direct calls: each only raises that worker's stop flag, read at its next check.
    m_pSys->OnStopSysWorking();
    m_pReg->StopWorking();
    m_pDisk->StopWorking();
    for (bool &pending : m_bStartPending)
        pending = false;
    m_bStartEnabled = false;
    resetScanView();
}

void PcScanCoordinator::PrepareScan()
{
    if (m_bScanning)
        return;
    resetScanView();
    if ((Global::isMonthlyRepairDue() || Global::bScanRequested.load()) && m_bStartEnabled)
        OnButClk_StartStop();
}

bool PcScanCoordinator::workerBusy(int category) const
{
    if (!m_pSys)
        return false;
    switch (category) {
    case SysFiles:
        return m_pSys->getWorkState() != 0;
    case Registry:
        return m_pReg->isWorking() != 0;
    default:
        return m_pDisk->isWorking() != 0;
    }
}

void PcScanCoordinator::startScanOf(int category)
{
    if (workerBusy(category)) {
        qCDebug(lcWorkers) << "scan of category" << category << "waits for its worker to end its last run";
        m_bStartPending[category] = true;
        return;
    }
    m_bStartPending[category] = false;
    if (category == SysFiles)
        emit sig_Start_SysScan();
    else if (category == Registry)
        emit sig_Start_RegScan();
    else
        emit sig_Start_DiscScan();
}

void PcScanCoordinator::startPendingScans()
{
    for (int c = 0; c < CategoryCount; ++c) {
        if (m_bStartPending[c] && m_bScanning && !workerBusy(c))
            startScanOf(c);
    }
}

void PcScanCoordinator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_nPollTimer)
        return;
    startPendingScans();
    if (!m_bStartEnabled && !workerBusy(SysFiles) && !workerBusy(Registry) && !workerBusy(Disk)) {
        m_bStartEnabled = true;
        emit startButtonChanged();
    }
}

void PcScanCoordinator::scanStatus(int category, uint uStatus, int nStepNo)
{
    // A start still waiting for this worker: codes of its earlier run are not this scan's.
    if (!m_bScanning || m_bStartPending[category])
        return;
    Bar &bar = m_scanBar[category];
    switch (uStatus) {
    case statusCode(WorkStatus::ScanStarted):
        bar.maximum = nStepNo;
        bar.value = 0;
        break;
    case statusCode(WorkStatus::ScanStep):
        bar.value = nStepNo;
        break;
    case statusCode(WorkStatus::ScanFinished):
        bar.maximum = 1;
        bar.value = 1;
        m_scanPhase[category] = AnalysisComplete;
        ++m_nCompleted;
        break;
    default:
        return;
    }
    emit scanRowChanged(category);
    if (uStatus == statusCode(WorkStatus::ScanFinished) && m_nCompleted >= CategoryCount) {
        m_bScanning = false;
        On_ScanComplete();
    }
}

void PcScanCoordinator::workerStatus(int category, uint uStatus, int nStepNo)
{
    // A worker ending with the page may still hand over a last status: it no longer counts.
    if (!m_pSys)
        return;
    if (uStatus <= statusCode(WorkStatus::ScanFinished))
        scanStatus(category, uStatus, nStepNo);
    else
        repairStatus(category, uStatus, nStepNo);
}

void PcScanCoordinator::OnSysWork_Status(uint uStatus, int nStepNo) { workerStatus(SysFiles, uStatus, nStepNo); }
void PcScanCoordinator::OnRegWork_Status(uint uStatus, int nStepNo) { workerStatus(Registry, uStatus, nStepNo); }
void PcScanCoordinator::OnDiscWork_Status(uint uStatus, int nStepNo) { workerStatus(Disk, uStatus, nStepNo); }

// ---- results and repair ---------------------------------------------------------------------------------

int PcScanCoordinator::foundCount(int category) const
{
    if (!m_pSys || !coversCategory(category))
        return 0;
    switch (category) {
    case SysFiles:
        return m_pSys->getLackFileCount();
    case Registry:
        return m_pReg->getErrorCount();
    case Disk:
        return m_pDisk->getTrashFileCount();
    default:
        return 0;
    }
}

double PcScanCoordinator::junkSizeMB() const
{
    return m_pDisk && coversCategory(Disk) ? m_pDisk->getTrashTotalSizeMB() : 0.0;
}

int PcScanCoordinator::foundTotal() const { return foundCount(SysFiles) + foundCount(Registry) + foundCount(Disk); }

CScanResultItem *PcScanCoordinator::resultItem(int category, int index) const
{
    if (!m_pSys || !coversCategory(category))
        return nullptr;
    switch (category) {
    case SysFiles:
        return m_pSys->getResultItem(index);
    case Registry:
        return m_pReg->getResultItem(index);
    case Disk:
        return m_pDisk->getResultItem(index);
    default:
        return nullptr;
    }
}

int PcScanCoordinator::fixedCount(int category) const
{
    return category >= 0 && category < CategoryCount ? m_fixed[category].size() : 0;
}

int PcScanCoordinator::fixedTotal() const { return fixedCount(SysFiles) + fixedCount(Registry) + fixedCount(Disk); }

bool PcScanCoordinator::automaticRun() const { return Global::isMonthlyRepairDue(); }

void PcScanCoordinator::ShowScanResult()
{
    const int counts[CategoryCount] = {foundCount(SysFiles), foundCount(Registry), foundCount(Disk)};
    // A category this scan did not cover keeps the count of the scan that did: a zero would claim a
    // clean result nobody measured.
    if (coversCategory(SysFiles))
        Global::writeIniData(QStringLiteral("LastScanResult_SysErr"), QString::asprintf("%d", counts[SysFiles]));
    if (coversCategory(Registry))
        Global::writeIniData(QStringLiteral("LastScanResult_RegErr"), QString::asprintf("%d", counts[Registry]));
    if (coversCategory(Disk))
        Global::writeIniData(QStringLiteral("LastScanResult_DiscErr"), QString::asprintf("%.2fMB", junkSizeMB()));

    m_allState = Idle;
    m_bReScan = false;
    m_nShownList = -1;
    for (int c = 0; c < CategoryCount; ++c) {
        m_fixed[c].clear();
        m_rowState[c] = counts[c] != 0 ? Idle : Done;
        m_repairBar[c] = Bar{counts[c] != 0 ? counts[c] : 1, 0};
    }
    refreshResults();
    if (Global::isMonthlyRepairDue())
        OnButClk_AllRepair();
}

void PcScanCoordinator::fireRepair(int category)
{
    m_rowState[category] = Running;
    if (category == SysFiles)
        emit sig_Fire_SysRepair();
    else if (category == Registry)
        emit sig_Fire_RegClean();
    else
        emit sig_Fire_DiskClean();
}

void PcScanCoordinator::termRepair(int category)
{
    if (category == SysFiles)
        emit sig_Term_SysRepair();
    else if (category == Registry)
        emit sig_Term_RegClean();
    else
        emit sig_Term_DiskClean();
}

void PcScanCoordinator::OnButClk_Fix(int category)
{
    if (category < 0 || category >= CategoryCount || m_rowState[category] == Done)
        return;
    if (m_rowState[category] == Running) {
        // Marked done at once: the worker may end later, and its late codes are ignored.
        m_rowState[category] = Done;
        termRepair(category);
    } else {
        fireRepair(category);
        if (category == SysFiles) {
            m_nShownList = SysFiles;
            emit resultListRequested(SysFiles);
        }
    }
    refreshResults();
}

bool PcScanCoordinator::viewResults(int category)
{
    const bool refill = m_nShownList != category;
    m_nShownList = category;
    return refill;
}

void PcScanCoordinator::OnButClk_AllRepair()
{
    if (m_allState == Done)
        return;
    if (m_allState == Running) {
        for (int c = 0; c < CategoryCount; ++c) {
            m_rowState[c] = Done;
            termRepair(c);
        }
        m_allState = Done;
        sleepFor(Timing::StopRepairPause);
        refreshResults();
        return;
    }
    for (int c = 0; c < CategoryCount; ++c) {
        if (m_rowState[c] == Idle)
            fireRepair(c);
    }
    m_allState = Running;
    m_bReScan = false;
    refreshResults();
    if (m_rowState[SysFiles] == Running && m_allState == Running) {
        m_nShownList = SysFiles;
        emit resultListRequested(SysFiles);
    }
}

void PcScanCoordinator::OnButClk_ReScan()
{
    m_bReScan = true;
    for (int c = 0; c < CategoryCount; ++c)
        termRepair(c);
    sleepFor(Timing::ReScanPause);
    Global::bScanRequested = true;
    On_DefaultReScan();
}

void PcScanCoordinator::repairStatus(int category, uint uStatus, int nStepNo)
{
    if (m_rowState[category] != Running)
        return;
    Bar &bar = m_repairBar[category];
    switch (uStatus) {
    case statusCode(WorkStatus::RepairStarted):
        bar.maximum = nStepNo;
        bar.value = 0;
        break;
    case statusCode(WorkStatus::RepairStep):
    case statusCode(WorkStatus::RepairFinished):
        bar.value = nStepNo;
        break;
    default:
        return;
    }
    emit repairRowChanged(category);
    if (uStatus == statusCode(WorkStatus::RepairFinished)) {
        m_rowState[category] = Done;
        refreshResults();
    }
}

void PcScanCoordinator::repairResult(int category, CScanResultItem *item)
{
    if (!item || !m_pSys)
        return;
    if (item->nStatus == 1) {
        m_fixed[category].insert(item);
        emit fixedCountsChanged();
    }
    if (m_nShownList == category)
        emit resultUpdated(item);
}

void PcScanCoordinator::OnSysRepair_Result(CScanResultItem *resultItem) { repairResult(SysFiles, resultItem); }
void PcScanCoordinator::OnRegClean_Process(CScanResultItem *resultItem) { repairResult(Registry, resultItem); }
void PcScanCoordinator::OnDiscClean_ProcItem(CScanResultItem *resultItem) { repairResult(Disk, resultItem); }

void PcScanCoordinator::refreshResults()
{
    bool anyRunning = false;
    bool allDone = true;
    for (int c = 0; c < CategoryCount; ++c) {
        anyRunning = anyRunning || m_rowState[c] == Running;
        allDone = allDone && m_rowState[c] == Done;
    }
    if (anyRunning)
        Global::setRepairRunning(true);
    emit resultsChanged();
    if (m_bReScan || m_allState == Idle || !allDone || m_view != ResultsView)
        return;
    m_allState = Done;
    emit resultListHidden();
    if (Global::isMonthlyRepairDue())
        Global::clearMonthlyRepairDue();
    Global::setRepairRunning(false);
    emit resultsChanged();
    On_RepairComplete();
}
