#pragma once
// The one object of a worker class in the process: built on first use, deleted on request and built afresh
// on the next use. Workers keep their constructor and destructor private and befriend this class.

template <class Worker>
class WorkerInstance final {
public:
    constexpr WorkerInstance() = default;

    Worker *get()
    {
        if (!m_worker)
            m_worker = new Worker;
        return m_worker;
    }

    // Deleted before it is forgotten: while the worker ends, queued calls delivered to the calling thread may
    // still ask for it, and must find the ending worker rather than build a second one.
    void destroy()
    {
        delete m_worker;
        m_worker = nullptr;
    }

    WorkerInstance(const WorkerInstance &) = delete;
    WorkerInstance &operator=(const WorkerInstance &) = delete;

private:
    Worker *m_worker = nullptr;
};
