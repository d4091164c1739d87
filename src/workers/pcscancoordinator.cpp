/*
 * Drives one scan and one repair across the system-file, registry and disk workers, and turns
 * their status codes into the bars, phases and row states the page draws. Worker signals come in
 * through workerStatus, which sends scan codes to scanStatus and repair codes to repairStatus,
 * while findingResolved keeps per-category sets of fixed and failed findings. A scan ends in
 * On_ScanComplete once every category has completed. A repair ends in On_RepairComplete once
 * refreshResults sees every row Done. A poll timer starts scans held back for busy workers and
 * enables the start button again once all workers are idle.
 */
#include "workers/pcscancoordinator.h"

#include "core/global.h"
#include "core/targetstate.h"
#include "util/logcategories.h"
#include "util/timing.h"
#include "workers/objdiskclean.h"
#include "workers/objregrepair.h"
#include "workers/objsystemscan.h"
#include "workers/repairrecorder.h"
#include "workers/scanworker.h"

#include "util/logcategories.h"

#include <QThread>
#include <QTimerEvent>

namespace {

// Blocks the calling thread for the delay's milliseconds; a zero or negative delay returns at
// once.
void sleepFor(Timing::Delay delay)
{
    const int ms = Timing::ms(delay);
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

PcScanCoordinator::PcScanCoordinator(QObject *parent) : QObject(parent)
{
    m_workers[SysFiles] = startWorker<ObjSystemScan>();
    std::unique_ptr<ObjRegRepair> reg = startWorker<ObjRegRepair>();
    std::unique_ptr<ObjDiskClean> disk = startWorker<ObjDiskClean>();
    // The raw pointers are taken before the moves below, which leave reg and disk empty; they stay
    // valid while m_workers owns the objects.
    m_pReg = reg.get();
    m_pDisk = disk.get();
    m_workers[Registry] = std::move(reg);
    m_workers[Disk] = std::move(disk);

    // Each lambda captures its index, so one handler tells the three workers' signals apart.
    for (int c = 0; c < CategoryCount; ++c) {
        ScanWorker *w = m_workers[c].get();
        // A worker waits at each status until it has been drawn, so what the page shows never runs behind.
        connect(w, &ScanWorker::statusChanged, this,
                [this, c](WorkStatus status, int step) { workerStatus(c, status, step); },
                Qt::BlockingQueuedConnection);
        // Queued: the worker does not wait, and the finding is read on the coordinator's thread.
        connect(w, &ScanWorker::findingResolved, this,
                [this, c](ScanFinding *finding) { findingResolved(c, finding); }, Qt::QueuedConnection);
        // What a scan looks at and records changes nothing on screen; left unconnected, the scans run at
        // the workers' own speed.
    }

    // The timer id is kept so timerEvent can recognise it and the destructor can kill it.
    m_nPollTimer = startTimer(Timing::ms(Timing::ReadyPagePoll), Qt::CoarseTimer);
    // Opens in the ready view; PrepareScan starts a scan at once only when a monthly repair is due
    // or one was requested.
    On_DefaultReScan();
}

PcScanCoordinator::~PcScanCoordinator()
{
    // A timer id of 0 means no timer was started.
    if (m_nPollTimer)
        killTimer(m_nPollTimer);
    m_nPollTimer = 0;
    releaseWorkers();
}

void PcScanCoordinator::releaseWorkers()
{
    // Cleared first, so registryWorker and junkSizeMB return nothing once the workers are going
    // away.
    m_pReg = nullptr;
    m_pDisk = nullptr;
    // In category order: the system-file worker first.
    for (std::unique_ptr<ScanWorker> &w : m_workers)
        w.reset();
}

ScanWorker *PcScanCoordinator::worker(int category) const
{
    // An out-of-range category gives null, as does a released worker.
    return category >= 0 && category < CategoryCount ? m_workers[category].get() : nullptr;
}

ObjRegRepair *PcScanCoordinator::registryWorker() const
{
    return m_pReg;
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
    // The tally is taken before the record is written, and m_monthlyRun is still set here so
    // recordRepair can tell the monthly run apart.
    Global::setLastRepair(repairTally());
    Global::setHomeStatus(2);
    // Every repair leaves its record, whichever front end ran it.
    QString problem;
    QString reportFile;
    const QString id = RepairRecorder::recordRepair(*this, m_monthlyRun, &problem, &reportFile);
    emit repairRecorded(id, m_monthlyRun, reportFile, problem);
    // Cleared after recording; refreshResults sets it again for the next repair that completes.
    m_monthlyRun = false;
    setView(RepairedView);
}

void PcScanCoordinator::onPageShown()
{
    // Nothing restarts while a repair runs. The request flag is cleared on every showing, whether
    // or not a rescan ran.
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
        // Bar() resets to the default range, 0 of 1.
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
    if (!m_workers[SysFiles] || (!m_bScanning && !m_bStartEnabled))
        return;
    // Toggled first, so a click during a scan reads as a stop.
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
    // An automatic monthly scan hides the start button, so it cannot be stopped.
    m_bStartVisible = !Global::isMonthlyRepairDue();
    m_nCompleted = 0;
    // The records of the last scan go with it, and so does what was counted of their repair.
    for (int c = 0; c < CategoryCount; ++c) {
        m_fixed[c].clear();
        m_failed[c].clear();
    }
    emit startButtonChanged();
    // A category left out counts as complete at once so m_nCompleted can still reach
    // CategoryCount. For example, with registry only, SysFiles and Disk count 2 here, and
    // registry's ScanFinished makes it 3.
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
    for (const std::unique_ptr<ScanWorker> &w : m_workers)
        w->stop();
    // Starts still waiting for a busy worker belong to the stopped scan and are dropped.
    for (bool &pending : m_bStartPending)
        pending = false;
    // Stays disabled until timerEvent sees all three workers idle.
    m_bStartEnabled = false;
    resetScanView();
}

void PcScanCoordinator::PrepareScan()
{
    // A scan already under way is not reset.
    if (m_bScanning)
        return;
    resetScanView();
    // An automatic start needs the start button enabled; otherwise the page waits in the ready
    // view.
    if ((Global::isMonthlyRepairDue() || Global::bScanRequested.load()) && m_bStartEnabled)
        OnButClk_StartStop();
}

bool PcScanCoordinator::workerBusy(int category) const
{
    const ScanWorker *w = worker(category);
    return w && w->isWorking();
}

void PcScanCoordinator::startScanOf(int category)
{
    // A busy worker would ignore the start, so it is marked pending for startPendingScans to retry
    // from the poll timer.
    if (workerBusy(category)) {
        qCDebug(lcWorkers) << "scan of category" << category << "waits for its worker to end its last run";
        m_bStartPending[category] = true;
        return;
    }
    m_bStartPending[category] = false;
    // Queued, so startScan runs on the worker's own thread.
    QMetaObject::invokeMethod(worker(category), &ScanWorker::startScan, Qt::QueuedConnection);
}

void PcScanCoordinator::startPendingScans()
{
    for (int c = 0; c < CategoryCount; ++c) {
        // Pending starts fire only while the scan is still on.
        if (m_bStartPending[c] && m_bScanning && !workerBusy(c))
            startScanOf(c);
    }
}

void PcScanCoordinator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_nPollTimer)
        return;
    startPendingScans();
    // The button is re-enabled once, after a stop, when no worker is busy.
    if (!m_bStartEnabled && !workerBusy(SysFiles) && !workerBusy(Registry) && !workerBusy(Disk)) {
        m_bStartEnabled = true;
        emit startButtonChanged();
    }
}

void PcScanCoordinator::scanStatus(int category, WorkStatus status, int step)
{
    // A start still waiting for this worker: codes of its earlier run are not this scan's.
    if (!m_bScanning || m_bStartPending[category])
        return;
    // ScanStarted carries the total and ScanStep the current count. For example, Started with 120
    // and then Step with 30 draws 30 of 120. ScanFinished fills the bar as 1 of 1 whatever the
    // total was.
    Bar &bar = m_scanBar[category];
    switch (status) {
    case WorkStatus::ScanStarted:
        bar.maximum = step;
        bar.value = 0;
        break;
    case WorkStatus::ScanStep:
        bar.value = step;
        break;
    case WorkStatus::ScanFinished:
        bar.maximum = 1;
        bar.value = 1;
        m_scanPhase[category] = AnalysisComplete;
        ++m_nCompleted;
        break;
    default:
        return;
    }
    emit scanRowChanged(category);
    // The category that completes last ends the scan; m_bScanning is cleared before the results
    // are shown.
    if (status == WorkStatus::ScanFinished && m_nCompleted >= CategoryCount) {
        m_bScanning = false;
        On_ScanComplete();
    }
}

void PcScanCoordinator::workerStatus(int category, WorkStatus status, int step)
{
    // A worker ending with the page may still hand over a last status: it no longer counts.
    if (!worker(category))
        return;
    // This depends on the code order: every code up to ScanFinished is a scan code, and anything
    // above it belongs to repair.
    if (statusCode(status) <= statusCode(WorkStatus::ScanFinished))
        scanStatus(category, status, step);
    else
        repairStatus(category, status, step);
}

// ---- results and repair ---------------------------------------------------------------------------------

int PcScanCoordinator::foundCount(int category) const
{
    const ScanWorker *w = worker(category);
    // A category the scan did not cover reports 0 even if its worker still holds findings.
    return w && coversCategory(category) ? w->findingCount() : 0;
}

double PcScanCoordinator::junkSizeMB() const
{
    return m_pDisk && coversCategory(Disk) ? m_pDisk->junkSizeMB() : 0.0;
}

int PcScanCoordinator::foundTotal() const { return foundCount(SysFiles) + foundCount(Registry) + foundCount(Disk); }

ScanFinding *PcScanCoordinator::resultItem(int category, int index) const
{
    const ScanWorker *w = worker(category);
    return w && coversCategory(category) ? w->finding(index) : nullptr;
}

int PcScanCoordinator::fixedCount(int category) const
{
    return category >= 0 && category < CategoryCount ? m_fixed[category].size() : 0;
}

int PcScanCoordinator::fixedTotal() const { return fixedCount(SysFiles) + fixedCount(Registry) + fixedCount(Disk); }

int PcScanCoordinator::failedCount(int category) const
{
    return category >= 0 && category < CategoryCount ? m_failed[category].size() : 0;
}

int PcScanCoordinator::failedTotal() const { return failedCount(SysFiles) + failedCount(Registry) + failedCount(Disk); }

int PcScanCoordinator::uncheckedCount() const
{
    // The cast relies on the SysFiles slot holding the ObjSystemScan the constructor put there.
    const auto *sys = static_cast<const ObjSystemScan *>(worker(SysFiles));
    return sys && coversCategory(SysFiles) ? sys->uncheckedCount() : 0;
}

RepairTally PcScanCoordinator::repairTally() const
{
    RepairTally tally;
    tally.found = foundTotal();
    tally.fixed = fixedTotal();
    tally.failed = failedTotal();
    tally.stopped = m_repairStopped;
    return tally;
}

bool PcScanCoordinator::automaticRun() const { return Global::isMonthlyRepairDue(); }

void PcScanCoordinator::ShowScanResult()
{
    // Counts are read once, so the stored values and the row states below agree.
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
    m_repairStopped = false;
    for (int c = 0; c < CategoryCount; ++c) {
        m_fixed[c].clear();
        m_failed[c].clear();
        // A row with nothing found starts Done. A zero count gives the bar a maximum of 1 rather
        // than 0; for example, 5 registry errors give Bar{5, 0}.
        m_rowState[c] = counts[c] != 0 ? Idle : Done;
        m_repairBar[c] = Bar{counts[c] != 0 ? counts[c] : 1, 0};
    }
    refreshResults();
    // The monthly repair starts itself, with no click.
    if (Global::isMonthlyRepairDue())
        OnButClk_AllRepair();
}

void PcScanCoordinator::fireRepair(int category)
{
    // Marked Running before the queued start, because repairStatus drops the codes of any row that
    // is not Running.
    m_rowState[category] = Running;
    QMetaObject::invokeMethod(worker(category), &ScanWorker::startRepair, Qt::QueuedConnection);
}

void PcScanCoordinator::termRepair(int category)
{
    // Only stopping a running row marks the repair as stopped; stopping an idle row just raises
    // that worker's stop flag.
    if (m_rowState[category] == Running)
        m_repairStopped = true;
    if (ScanWorker *w = worker(category))
        w->stop();
}

QString PcScanCoordinator::repairRefusal() const
{
    return TargetState::writeRefusal();
}

void PcScanCoordinator::OnButClk_Fix(int category)
{
    if (category < 0 || category >= CategoryCount || m_rowState[category] == Done)
        return;
    // The refusal blocks starting only; a running row can always be stopped.
    if (m_rowState[category] == Idle && !repairRefusal().isEmpty()) {
        qCWarning(lcWorkers).noquote() << "repair not started:" << repairRefusal();
        return;
    }
    if (m_rowState[category] == Running) {
        // Marked done at once: the worker ends at its next safe point; its late status codes are ignored,
        // the outcomes it settled before it ended still count.
        termRepair(category);
        m_rowState[category] = Done;
    } else {
        fireRepair(category);
        // Starting the system-file repair opens its result list, so outcomes show as they arrive.
        if (category == SysFiles) {
            m_nShownList = SysFiles;
            emit resultListRequested(SysFiles);
        }
    }
    refreshResults();
}

bool PcScanCoordinator::viewResults(int category)
{
    // For example, if the list holds Registry and SysFiles is asked for, this returns true and the
    // list is to be filled again.
    const bool refill = m_nShownList != category;
    m_nShownList = category;
    return refill;
}

void PcScanCoordinator::OnButClk_AllRepair()
{
    if (m_allState == Done)
        return;
    // Stopping marks every row Done. With m_allState no longer Idle, the refresh below then ends
    // the repair through On_RepairComplete, so a stopped repair is recorded too.
    if (m_allState == Running) {
        for (int c = 0; c < CategoryCount; ++c) {
            termRepair(c);
            m_rowState[c] = Done;
        }
        m_allState = Done;
        sleepFor(Timing::StopRepairPause);
        refreshResults();
        return;
    }
    if (!repairRefusal().isEmpty()) {
        qCWarning(lcWorkers).noquote() << "repair not started:" << repairRefusal();
        return;
    }
    // Rows already Done, those with nothing found or stopped earlier, are not started again.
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
    // Set before the workers stop, so refreshResults does not end the repair while this rescan is
    // under way.
    m_bReScan = true;
    for (int c = 0; c < CategoryCount; ++c)
        termRepair(c);
    sleepFor(Timing::ReScanPause);
    // The request flag lets PrepareScan start the scan at once, provided the start button is
    // enabled.
    Global::bScanRequested = true;
    On_DefaultReScan();
}

void PcScanCoordinator::repairStatus(int category, WorkStatus status, int step)
{
    // Late codes from a stopped or finished row are dropped.
    if (m_rowState[category] != Running)
        return;
    Bar &bar = m_repairBar[category];
    switch (status) {
    case WorkStatus::RepairStarted:
        bar.maximum = step;
        bar.value = 0;
        break;
    case WorkStatus::RepairStep:
    // RepairFinished carries the final count as its step.
    case WorkStatus::RepairFinished:
        bar.value = step;
        break;
    default:
        return;
    }
    emit repairRowChanged(category);
    if (status == WorkStatus::RepairFinished) {
        m_rowState[category] = Done;
        refreshResults();
    }
}

void PcScanCoordinator::findingResolved(int category, ScanFinding *finding)
{
    // Outcomes that arrive after the workers are released are dropped.
    if (!finding || !worker(category))
        return;
    // The latest outcome counts: a finding sent as fixed and then again as failed leaves the fixed count
    // for the failed one.
    const FindingOutcome outcome = finding->outcome();
    const bool wasFixed = m_fixed[category].contains(finding);
    const bool wasFailed = m_failed[category].contains(finding);
    const bool isFixed = outcome == FindingOutcome::Fixed;
    const bool isFailed = outcome == FindingOutcome::Failed;
    // For example, a finding first sent as Fixed and then as Failed leaves m_fixed and enters
    // m_failed, so the fixed count drops by one and the failed count rises by one.
    if (isFixed != wasFixed) {
        if (isFixed)
            m_fixed[category].insert(finding);
        else
            m_fixed[category].remove(finding);
    }
    if (isFailed != wasFailed) {
        if (isFailed)
            m_failed[category].insert(finding);
        else
            m_failed[category].remove(finding);
    }
    // The home page's tally and the counts signal follow only real changes.
    if (isFixed != wasFixed || isFailed != wasFailed) {
        // Outcomes of a stopped repair may arrive after the repaired view shows: the home page follows.
        if (m_view == RepairedView)
            Global::setLastRepair(repairTally());
        emit fixedCountsChanged();
    }
    if (m_nShownList == category)
        emit resultUpdated(finding);
}

void PcScanCoordinator::refreshResults()
{
    bool anyRunning = false;
    bool allDone = true;
    for (int c = 0; c < CategoryCount; ++c) {
        // The loop decides both flags in one pass: a single Running row makes anyRunning true, and
        // any row that is not Done makes allDone false.
        anyRunning = anyRunning || m_rowState[c] == Running;
        allDone = allDone && m_rowState[c] == Done;
    }
    if (anyRunning)
        Global::setRepairRunning(true);
    emit resultsChanged();
    // The repair completes only when All Repair has run (m_allState is not Idle), no rescan is
    // under way, every row is Done and the results view shows. Rows repaired one by one with Fix
    // leave m_allState Idle.
    if (m_bReScan || m_allState == Idle || !allDone || m_view != ResultsView)
        return;
    m_allState = Done;
    emit resultListHidden();
    // Read before the due flag is cleared, because On_RepairComplete records whether this was the
    // monthly run.
    m_monthlyRun = Global::isMonthlyRepairDue();
    if (Global::isMonthlyRepairDue())
        Global::clearMonthlyRepairDue();
    Global::setRepairRunning(false);
    emit resultsChanged();
    On_RepairComplete();
}
