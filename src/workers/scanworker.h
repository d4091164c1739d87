#pragma once
// What every scan worker shares: a thread of its own with a shutdown that cannot deadlock against a
// blocking emission, one object per process, the busy and closing guard, the stop flag, pacing, the records
// of the last scan and the dump file. A worker adds its checks, its signals and its getters.

#include "workers/scanresultlist.h"
#include "workers/workerthread.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>

class CScanResultItem;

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

constexpr uint statusCode(WorkStatus status)
{
    return static_cast<uint>(status);
}

class ScanWorker : public QObject {
    Q_OBJECT
public:
    int isWorking() const { return m_nWorking.load(); }
    // The record at a zero-based index, or null outside the list. Valid until the next scan starts.
    CScanResultItem *getResultItem(int index) const { return m_results.at(index); }

    ScanWorker(const ScanWorker &) = delete;
    ScanWorker &operator=(const ScanWorker &) = delete;

protected:
    // The thread is named for debuggers and crash reports; it starts once the worker is whole.
    explicit ScanWorker(const QString &threadName);
    ~ScanWorker() override;

    // Moves the worker into its thread and starts it.
    void startThread();

    // Raises the stop flag, cuts the signals, quits the thread and waits for it. destroyInstance calls it
    // before the derived worker's members go, so a run still ending finds them whole.
    void shutdown();

    // The busy and closing guard of every run: false when the worker is closing or already at work;
    // otherwise the stop flag and the step number start afresh and the worker counts as working.
    bool beginWork();
    void endWork() { m_nWorking.store(0); }
    // beginWork for a scan: also stores when it started under lastScanTimeKey in the settings and forgets
    // the records of the last scan.
    bool beginScan(const QString &lastScanTimeKey);

    bool stopRequested() const { return m_nStop.load() != 0 || m_thread.isClosing(); }
    // Sleeps one pacing step; false when the running loop has to end.
    bool pace() const;
    // What a Stop button does: raises the flag the running loop polls and gives it one pacing step.
    void requestStop();

    // A run over its steps, as every worker reports one: first (ScanStarted or RepairStarted) with the
    // number of steps; before each step the step code with its number; a pacing point after each step, where
    // a stop ends the run; then finish(), and once the worker is idle again the finished code.
    // report(WorkStatus, int) sends the worker's own status signal.
    template <class Item, class Report, class Step, class Finish>
    void runSteps(WorkStatus first, const QList<Item> &items, Report report, Step step, Finish finish)
    {
        report(first, items.size());
        for (const Item &item : items) {
            report(WorkStatus(statusCode(first) + 1), nextStep());
            step(item);
            if (!pace())
                break;
        }
        finish();
        endWork();
        report(WorkStatus(statusCode(first) + 2), stepNo());
    }

    // The current step number, then the next one.
    int nextStep() { return m_nStepNo.fetch_add(1); }
    int stepNo() const { return m_nStepNo.load(); }

    ScanResultList &results() { return m_results; }
    // Appends a finding known by its name (a path or a registry name), which is also its key.
    void recordFinding(qint32 type, const QString &name);
    const ScanResultList &results() const { return m_results; }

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
    WorkerThread m_thread;
    ScanResultList m_results;
    std::atomic<int> m_nWorking{0};
    std::atomic<int> m_nStop{0};
    std::atomic<int> m_nStepNo{0};
};

// The one object of a worker class in the process: instance() builds it on first use (on the GUI thread),
// destroyInstance() ends its thread and deletes it, and the next instance() builds a fresh one. Derived
// keeps its constructor and destructor private and befriends SingleScanWorker<Derived>.
template <class Derived>
class SingleScanWorker : public ScanWorker {
public:
    static Derived *instance()
    {
        if (!s_worker) {
            s_worker = new Derived;
            s_worker->startThread();
        }
        return s_worker;
    }

    // The thread ends before the worker is deleted, and the worker is deleted before it is forgotten:
    // while it ends, queued calls delivered to this thread may still ask for it, and must find the ending
    // worker rather than build a second one.
    static void destroyInstance()
    {
        if (!s_worker)
            return;
        s_worker->shutdown();
        delete s_worker;
        s_worker = nullptr;
    }

protected:
    using ScanWorker::ScanWorker;

private:
    static inline Derived *s_worker = nullptr;
};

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
