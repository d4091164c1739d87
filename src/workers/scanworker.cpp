#include "workers/scanworker.h"

#include "core/logcategories.h"
#include "core/timing.h"

#include <QFile>
#include <QTextStream>
#include <QThread>

ScanWorker::ScanWorker(const QString &threadName)
    : m_thread(threadName)
{
}

void ScanWorker::startThread()
{
    m_thread.start(this);
}

ScanWorker::~ScanWorker()
{
    shutdown();
}

void ScanWorker::shutdown()
{
    m_nStop.store(1);
    m_thread.stop();
}

bool ScanWorker::beginWork()
{
    if (m_thread.isClosing())
        return false;
    int idle = 0;
    if (!m_nWorking.compare_exchange_strong(idle, 1))
        return false;
    m_nStop.store(0);
    m_nStepNo.store(0);
    return true;
}

bool ScanWorker::pace() const
{
    const int ms = Timing::ms(Timing::WorkerPacing);
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
    return !stopRequested();
}

void ScanWorker::requestStop()
{
    m_nStop.store(1);
    pace();
}

bool ScanWorker::writeDump(const QString &fileName, const std::function<void(QTextStream &)> &write) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcWorkers) << "cannot write" << fileName << ':' << file.errorString();
        return false;
    }
    QTextStream out(&file);
    write(out);
    out.flush();
    return out.status() == QTextStream::Ok;
}
