#pragma once
// The contract every scan worker keeps, and what they share: a thread of its own with a shutdown that
// cannot deadlock against a blocking emission, the busy and closing guard, the stop flag, pacing, the
// findings of the last scan and the dump file. A worker adds its checks and its repair.
//
// Who owns it: whoever built it with startWorker() (the PC scan coordinator, or a test). It lives in its
// own thread: startScan() and startRepair() are called through queued connections; stop() and the
// getters may be called from any thread.

#include "workers/scanfinding.h"
#include "workers/scanresultlist.h"
#include "workers/workerthread.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>

// The status codes a worker sends with its step number: a scan begins (with the number of steps), takes
// a step, ends; a repair likewise. Pages and stored files know them by these numbers.
enum class WorkStatus : uint {
    ScanStarted = 0,
    ScanStep = 1,
    ScanFinished = 2,
    RepairStarted = 10,
    RepairStep = 11,
    RepairFinished = 12,
};
Q_DECLARE_METATYPE(WorkStatus)

constexpr uint statusCode(WorkStatus status)
{
    return static_cast<uint>(status);
}

class ScanWorker : public QObject {
    Q_OBJECT
public:
    ~ScanWorker() override;

    ScanCategory category() const { return m_category; }
    // True from a run's start until its finished status has been sent.
    bool isWorking() const { return m_nWorking.load() != 0; }
    // The findings of the last scan; meant for the pages after the status that ends a scan.
    int findingCount() const { return m_results.size(); }
    // The finding at a zero-based index, or null outside the list. Valid until the next scan starts.
    ScanFinding *finding(int index) const { return m_results.at(index); }

    ScanWorker(const ScanWorker &) = delete;
    ScanWorker &operator=(const ScanWorker &) = delete;

public slots:
    // Looks for what the worker repairs and records each finding; a run that is already going, or a worker
    // that is closing, ignores the call.
    virtual void startScan() = 0;
    // Repairs exactly what the last scan recorded, each finding's outcome sent as it is settled.
    virtual void startRepair() = 0;
    // Also called directly from other threads: only raises the flag the running loop polls, so the run ends
    // at its next safe point (and lets the worker cut short what it waits on, see stopping()).
    void stop();

signals:
    // The status codes above with a step number. Front ends connect it blocking: the worker waits until a
    // status has been drawn, so what they show never runs behind.
    void statusChanged(WorkStatus status, int step);
    // During a scan: the item being looked at (a path, a registry name) and the rule or list it belongs to.
    void itemScanned(const QString &section, const QString &item);
    // During a scan: a finding was recorded.
    void findingRecorded(ScanFinding *finding);
    // During a repair: a finding's outcome was settled (it may be sent again with another outcome, as when
    // a registry clean's final write fails).
    void findingResolved(ScanFinding *finding);

protected:
    // The thread is named for debuggers and crash reports; it starts once the worker is whole (startWorker).
    ScanWorker(const QString &threadName, ScanCategory category);

    // Raises the stop flag, cuts the signals, quits the thread and waits for it. Every derived destructor
    // calls it first, so a run still ending finds the derived members whole.
    void shutdown();

    // The busy and closing guard of every run: false when the worker is closing or already at work;
    // otherwise the stop flag and the step number start afresh and the worker counts as working.
    bool beginWork();
    void endWork() { m_nWorking.store(0); }
    // beginWork for a scan: also stores when it started under lastScanTimeKey in the settings and forgets
    // the findings of the last scan.
    bool beginScan(const QString &lastScanTimeKey);

    // Called by stop() on the caller's thread once the flag is raised: a worker whose run waits on
    // something it can cut short (a download in hand) queues that to its own thread here.
    virtual void stopping() {}
    bool stopRequested() const { return m_nStop.load() != 0 || m_thread.isClosing(); }
    // Sleeps one pacing step; false when the running loop has to end.
    bool pace() const;

    // A run over its steps, as every worker reports one: first (ScanStarted or RepairStarted) with the
    // number of steps; before each step the step code with its number; a pacing point after each step, where
    // a stop ends the run; then finish(), and once the worker is idle again the finished code.
    template <class Item, class Step, class Finish>
    void runSteps(WorkStatus first, const QList<Item> &items, Step step, Finish finish)
    {
        emit statusChanged(first, items.size());
        for (const Item &item : items) {
            emit statusChanged(WorkStatus(statusCode(first) + 1), nextStep());
            step(item);
            if (!pace())
                break;
        }
        finish();
        endWork();
        emit statusChanged(WorkStatus(statusCode(first) + 2), stepNo());
    }

    // The current step number, then the next one.
    int nextStep() { return m_nStepNo.fetch_add(1); }
    int stepNo() const { return m_nStepNo.load(); }

    ScanResultList &results() { return m_results; }
    const ScanResultList &results() const { return m_results; }
    // Appends a finding of this worker's category, with what the user is told about it, and announces it.
    ScanFinding *recordFinding(FindingKind kind, const QString &name, const QString &rule = QString(),
                               const QString &place = QString(), const QString &reason = QString(),
                               const FindingDetails &details = FindingDetails());
    // Settles a finding's outcome, with why it failed (empty for a fix), and announces it.
    void resolve(ScanFinding *finding, FindingOutcome outcome, const QString &failureReason = QString());

    // One rule's part of a dump file: its heading line and what the scan found under it.
    struct DumpSection {
        QString heading;
        QStringList lines;
    };
    // Writes the dump file of the last scan (in the working folder): each section between two rules of
    // '=' ruleWidth long, its heading first. False when it could not be written, which is logged and costs
    // the scan nothing.
    bool writeDump(const QString &fileName, int ruleWidth, const QVector<DumpSection> &sections) const;

private:
    template <class Worker>
    friend std::unique_ptr<Worker> startWorker();
    // Moves the worker into its thread and starts it.
    void startThread();

    const ScanCategory m_category;
    WorkerThread m_thread;
    ScanResultList m_results;
    std::atomic<int> m_nWorking{0};
    std::atomic<int> m_nStop{0};
    std::atomic<int> m_nStepNo{0};
};

// Builds a worker and starts its thread; the worker ends its thread when it is deleted.
template <class Worker>
std::unique_ptr<Worker> startWorker()
{
    std::unique_ptr<Worker> worker(new Worker);
    worker->startThread();
    return worker;
}

// Tests: a rule list to run instead of the rule database's. The list stays the caller's; null goes back to
// the database.
template <class Rule>
class TestRuleHook final {
public:
    static void set(QList<Rule *> *rules) { s_rules = rules; }
    // The tests' list when one is set, else what source gives (read only then, so a test never loads the
    // rule database).
    template <class Source>
    static QList<Rule *> rulesOr(Source source)
    {
        return s_rules ? *s_rules : *source();
    }

private:
    static inline QList<Rule *> *s_rules = nullptr;
};
