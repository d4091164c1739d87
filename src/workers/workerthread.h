#pragma once
// The thread a scan worker lives in. The worker moves itself in on construction and ends the thread on
// destruction; ending it must not deadlock against a blocking queued emission that the worker thread has
// pending for the thread doing the ending (the GUI thread).

#include <QString>
#include <QThread>

#include <atomic>

class QObject;

class WorkerThread final {
public:
    // The thread is named so debuggers and crash reports tell the workers apart.
    explicit WorkerThread(const QString &name);
    // Ends the thread when stop() has not: the worker's own destructor should call stop() first, while its
    // members are still whole.
    ~WorkerThread();

    // Moves the worker (which must have no parent) into the thread and starts it.
    void start(QObject *worker);
    // Marks the worker as closing, cuts its signals, quits the thread and waits for it. Queued calls posted
    // to the calling thread are delivered while waiting, so a blocking emission already waiting for that
    // thread completes and lets the worker thread run to its end.
    void stop();
    // True from stop() on: unlike a worker's stop flag, a run starting later cannot clear it.
    bool isClosing() const { return m_closing.load(); }

    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

private:
    QThread m_thread;
    QObject *m_worker = nullptr;
    std::atomic<bool> m_closing{false};
};
