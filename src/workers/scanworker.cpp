/*
 * Shared machinery behind every scan worker's runs. A run claims the worker through beginWork,
 * which atomically moves it from idle to working; beginScan also stores the start time and empties
 * the findings. During the run, recordFinding and resolve fill in findings and emit them, and pace
 * decides after each step whether to go on. stop and shutdown only raise the flag that pace reads.
 */
#include "workers/scanworker.h"

#include "core/global.h"
#include "util/logcategories.h"
#include "util/timing.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>
#include <QThread>

ScanWorker::ScanWorker(const QString &threadName, ScanCategory category)
    : m_category(category)
    , m_thread(threadName)
{
    // Registering the type lets WorkStatus travel as an argument of queued signals.
    qRegisterMetaType<WorkStatus>("WorkStatus");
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
    // The flag goes up before the thread is stopped, so a loop still running sees pace() return
    // false.
    m_nStop.store(1);
    m_thread.stop();
}

bool ScanWorker::beginWork()
{
    if (m_thread.isClosing())
        return false;
    int idle = 0;
    // Only a caller that finds 0 gets to set 1, so of two racing runs exactly one starts. The
    // resets below come after the claim, so they never clear the stop flag of a run already going.
    if (!m_nWorking.compare_exchange_strong(idle, 1))
        return false;
    m_nStop.store(0);
    m_nStepNo.store(0);
    return true;
}

bool ScanWorker::beginScan(const QString &lastScanTimeKey)
{
    if (!beginWork())
        return false;
    Global::writeIniData(lastScanTimeKey,
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    // Clearing deletes the previous scan's records, so any pointer handed out earlier is invalid
    // from here.
    m_results.clear();
    return true;
}

ScanFinding *ScanWorker::recordFinding(FindingKind kind, const QString &name, const QString &rule,
                                       const QString &place, const QString &reason,
                                       const FindingDetails &details)
{
    auto *finding = new ScanFinding(m_category, kind, name);
    finding->setRule(rule);
    finding->setPlace(place);
    finding->setReason(reason);
    finding->setDetails(details);
    // The finding is appended before the signal is emitted, so a receiver can already reach it
    // through finding().
    m_results.append(finding);
    emit findingRecorded(finding);
    return finding;
}

void ScanWorker::resolve(ScanFinding *finding, FindingOutcome outcome, const QString &failureReason)
{
    // Any outcome other than Failed clears the reason, including one left by an earlier resolve of
    // the same finding.
    finding->setFailureReason(outcome == FindingOutcome::Failed ? failureReason : QString());
    finding->setOutcome(outcome);
    emit findingResolved(finding);
}

bool ScanWorker::pace() const
{
    const int ms = Timing::ms(Timing::WorkerPacing);
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
    return !stopRequested();
}

void ScanWorker::stop()
{
    m_nStop.store(1);
    stopping();
    pace();
}

bool ScanWorker::writeDump(const QString &fileName, int ruleWidth, const QVector<DumpSection> &sections) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcWorkers) << "cannot write" << fileName << ':' << file.errorString();
        return false;
    }
    QTextStream out(&file);
    // UTF-8 with a byte order mark, on every platform: the headings are Chinese, which the Windows code
    // page of most machines (and the legacy GBK, which the Windows build's Qt lacks) cannot hold, and the
    // mark tells every Notepad how to show the file.
    out.setCodec("UTF-8");
    out.setGenerateByteOrderMark(true);
    // For example, a ruleWidth of 40 gives a line of 40 '='.
    const QString rule(ruleWidth, QLatin1Char('='));
    for (const DumpSection &section : sections) {
        out << rule << '\n' << section.heading << '\n';
        for (const QString &line : section.lines)
            out << line << '\n';
        out << rule << '\n';
    }
    out.flush();
    return out.status() == QTextStream::Ok;
}
