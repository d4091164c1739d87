#pragma once
// The PC scan as a whole: the three scan workers driven together through one scan and one repair, which
// view of the scan shows, the progress of every category, the counts stored after a scan, and the flags
// the rest of the program reads (home status, repair running, monthly repair due, scan requested).
// Widget-free, so the page and a command line front end drive the same logic; the page only shows the
// state below and forwards clicks.

#include "core/repairsummary.h"
#include "workers/scanworker.h"

#include <QObject>
#include <QSet>

#include <array>
#include <memory>

class ObjDiskClean;
class ObjRegRepair;

class PcScanCoordinator final : public QObject {
    Q_OBJECT
public:
    enum Category { SysFiles = 0, Registry = 1, Disk = 2, CategoryCount = 3 };
    enum View { ReadyView = 0, ResultsView = 1, RepairedView = 2 };
    enum RowState { Idle = 0, Running = 1, Done = 2 };
    enum ScanPhase { AnalysisNeeded = 0, Analysing = 1, AnalysisComplete = 2 };

    // One category's bar: a range of 0 to maximum and a value.
    struct Bar {
        int maximum = 1;
        int value = 0;
    };

    // Creates the three workers, each in a thread of its own, and connects them.
    explicit PcScanCoordinator(QObject *parent = nullptr);
    ~PcScanCoordinator() override;

    // Ends the three workers, the system-file worker first. Called while the receivers of the workers'
    // last signals still exist.
    void releaseWorkers();

    // The worker of a category, or null once the workers are released. It belongs to the coordinator.
    ScanWorker *worker(int category) const;
    // The registry worker, for what only it knows (the .reg backup of its last clean).
    ObjRegRepair *registryWorker() const;

    View view() const { return m_view; }

    // Which categories a scan covers; all three unless a front end narrows it (the command line's
    // "--only"). A category left out is not scanned, counts as complete at once and has nothing to repair.
    void setScanCategories(const QSet<int> &categories) { m_categories = categories; }
    bool coversCategory(int category) const { return m_categories.contains(category); }

    // ---- scan (the ready view) ---------------------------------------------------------------------------
    bool isScanning() const { return m_bScanning; }
    ScanPhase scanPhase(int category) const { return m_scanPhase[clampCategory(category)]; }
    Bar scanBar(int category) const { return m_scanBar[clampCategory(category)]; }
    // The start button: enabled again only once every worker is idle after a stop; hidden during an
    // automatic (monthly) scan, which cannot be stopped.
    bool startEnabled() const { return m_bStartEnabled; }
    bool startVisible() const { return m_bStartVisible; }

    // ---- results and repair (the results view) ------------------------------------------------------------
    // Why no repair may start on this target (read-only, hibernated: TargetState); empty when repairs may
    // run. While it is set, Fix and All Repair start nothing, the monthly repair included.
    QString repairRefusal() const;
    RowState rowState(int category) const { return m_rowState[clampCategory(category)]; }
    RowState allRepairState() const { return m_allState; }
    Bar repairBar(int category) const { return m_repairBar[clampCategory(category)]; }
    // What the last scan found: missing system files, registry errors, junk files; and the junk's size.
    int foundCount(int category) const;
    double junkSizeMB() const;
    int foundTotal() const;
    // The findings behind a category's count, or null outside it. They belong to the workers and stay valid
    // until that worker's next scan.
    ScanFinding *resultItem(int category, int index) const;
    // Findings of the last repair whose latest outcome is fixed: one sent as fixed and then again as failed
    // (a registry clean whose write failed) no longer counts.
    int fixedCount(int category) const;
    int fixedTotal() const;
    // Findings of the last repair whose latest outcome is failed.
    int failedCount(int category) const;
    int failedTotal() const;
    // System files the last scan could not check (their place could not be told present or missing).
    int uncheckedCount() const;
    // What the last repair did, as the home page, the repaired view and the command line tell it; stopped
    // when the user stopped any category of it.
    RepairTally repairTally() const;
    // The monthly repair runs without clicks: every button of the results is hidden meanwhile.
    bool automaticRun() const;
    // Which category the result list holds (-1: none); results of that category are passed to it.
    int shownList() const { return m_nShownList; }
    void setShownList(int category) { m_nShownList = category; }

signals:
    void viewChanged(int view);
    void scanRowChanged(int category);
    void startButtonChanged();
    void repairRowChanged(int category);
    // Every row and button of the results view needs drawing again.
    void resultsChanged();
    // The fixed counts moved (a repair's outcome arrived).
    void fixedCountsChanged();
    // The result list: fill it with a category and show it; hide it; one record's outcome arrived.
    void resultListRequested(int category);
    void resultListHidden();
    void resultUpdated(ScanFinding *item);
    // A finished repair was appended to the repair history (recordId empty when it could not be, with the
    // reason in problem); monthly says it was the monthly repair, reportFile the report it saved, if any.
    void repairRecorded(const QString &recordId, bool monthly, const QString &reportFile, const QString &problem);

public slots:
    // Page level.
    void On_DefaultReScan();
    void On_ScanComplete();
    void On_RepairComplete();
    // The page became the current page of the main window.
    void onPageShown();

    // Ready view.
    void OnButClk_StartStop();
    void PrepareScan();

    // Results view.
    void ShowScanResult();
    void OnButClk_Fix(int category);
    // True when the result list has to be filled with this category (it holds another one).
    bool viewResults(int category);
    void OnButClk_AllRepair();
    void OnButClk_ReScan();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    static int clampCategory(int category) { return category < 0 || category >= CategoryCount ? 0 : category; }

    void setView(View view);
    void resetScanView();
    void stopScan();
    void scanStatus(int category, WorkStatus status, int step);
    void repairStatus(int category, WorkStatus status, int step);
    void workerStatus(int category, WorkStatus status, int step);
    void findingResolved(int category, ScanFinding *finding);
    bool workerBusy(int category) const;
    void startScanOf(int category);
    void startPendingScans();
    void fireRepair(int category);
    // Stops a running repair at its next safe point and counts the repair as stopped.
    void termRepair(int category);
    void refreshResults();

    // Indexed by category; empty once released.
    std::array<std::unique_ptr<ScanWorker>, CategoryCount> m_workers;
    ObjRegRepair *m_pReg = nullptr;
    ObjDiskClean *m_pDisk = nullptr;

    View m_view = ReadyView;

    bool m_bScanning = false;
    int m_nCompleted = 0;
    ScanPhase m_scanPhase[CategoryCount] = {AnalysisNeeded, AnalysisNeeded, AnalysisNeeded};
    Bar m_scanBar[CategoryCount];
    // A scan asked of a worker that was still finishing a stopped run: started once it is idle, since a
    // busy worker ignores a start and its category would never complete.
    bool m_bStartPending[CategoryCount] = {false, false, false};
    bool m_bStartEnabled = true;
    bool m_bStartVisible = true;
    int m_nPollTimer = 0;

    RowState m_rowState[CategoryCount] = {Idle, Idle, Idle};
    RowState m_allState = Idle;
    Bar m_repairBar[CategoryCount];
    bool m_bReScan = false;
    int m_nShownList = -1;
    // Findings whose latest outcome is fixed since the last scan, per category.
    QSet<const ScanFinding *> m_fixed[CategoryCount];
    QSet<const ScanFinding *> m_failed[CategoryCount];
    bool m_repairStopped = false;
    // The repair that just ended was the monthly one (the due flag is cleared before it is recorded).
    bool m_monthlyRun = false;
    QSet<int> m_categories{SysFiles, Registry, Disk};
};
