#include "workers/workerthread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

WorkerThread::WorkerThread(const QString &name)
{
    m_thread.setObjectName(name);
}

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::start(QObject *worker)
{
    m_worker = worker;
    worker->moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

void WorkerThread::stop()
{
    m_closing.store(true);
    // No new blocking emission can start once nothing listens; one already waiting for this (GUI) thread
    // is delivered below, so waiting for the thread cannot deadlock against it.
    if (m_worker)
        QObject::disconnect(m_worker, nullptr, nullptr, nullptr);
    // A second call (the destructor after the worker's own) only finds the thread ended.
    m_worker = nullptr;
    m_thread.quit();
    while (!m_thread.wait(5))
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}
