#pragma once
// What every scan worker shares: a thread of its own with a shutdown that cannot deadlock against a
// blocking emission, one object per process, the busy and closing guard, the stop flag, pacing, the records
// of the last scan and the dump file. A worker adds its checks, its signals and its getters.

#include "workers/scanresultlist.h"
#include "workers/workerthread.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class CScanResultItem;
class QTextStream;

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

    // Raises the stop flag, cuts the signals, quits the thread and waits for it. Called before the derived
    // worker's members go, so a run still ending finds them whole.
    void shutdown();

    // The busy and closing guard of every run: false when the worker is closing or already at work;
    // otherwise the stop flag and the step number start afresh and the worker counts as working.
    bool beginWork();
    void endWork() { m_nWorking.store(0); }

    bool stopRequested() const { return m_nStop.load() != 0 || m_thread.isClosing(); }
    // Sleeps one pacing step; false when the running loop has to end.
    bool pace() const;
    // What a Stop button does: raises the flag the running loop polls and gives it one pacing step.
    void requestStop();

    // The current step number, then the next one.
    int nextStep() { return m_nStepNo.fetch_add(1); }
    int stepNo() const { return m_nStepNo.load(); }

    ScanResultList &results() { return m_results; }
    const ScanResultList &results() const { return m_results; }

    // Writes the dump file of the last scan (in the working folder) through write; false when it could
    // not be written, which is logged and costs the scan nothing.
    bool writeDump(const QString &fileName, const std::function<void(QTextStream &)> &write) const;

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
    static QList<Rule *> *get() { return s_rules; }

private:
    static inline QList<Rule *> *s_rules = nullptr;
};
