#pragma once
// Stands in for the PC scan page in the workers' tests: receives every signal of a scan worker's contract
// on the test (GUI) thread through blocking queued connections, so each one is seen before the worker takes
// its next step, records them, and can act at a status or at the first finding (stop, start another run).

#include "workers/scanworker.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVector>

#include <functional>

struct WorkerStatus {
    WorkerStatus() = default;
    WorkerStatus(uint c, int s) : code(c), step(s) {}
    uint code = 0;
    int step = 0;
    bool operator==(const WorkerStatus &o) const { return code == o.code && step == o.step; }
};
Q_DECLARE_METATYPE(WorkerStatus)

inline QByteArray statusText(const QVector<WorkerStatus> &list)
{
    QStringList parts;
    for (const WorkerStatus &s : list)
        parts << QStringLiteral("{%1,%2}").arg(s.code).arg(s.step);
    return parts.join(QLatin1Char(' ')).toUtf8();
}

class WorkerProbe final : public QObject {
public:
    QVector<WorkerStatus> statuses;
    // itemScanned: the item, its section, and both as "section|item".
    QStringList scannedItems;
    QStringList scannedSections;
    QStringList scannedPairs;
    QVector<ScanFinding *> recorded;
    QStringList recordedNames;
    QVector<ScanFinding *> resolved;
    QVector<int> outcomes;                 // each resolved finding's outcome as it was when it arrived
    std::function<void(uint code, int step)> atStatus;
    std::function<void()> atFirstRecorded;

    void attach(ScanWorker *worker)
    {
        connect(worker, &ScanWorker::statusChanged, this, [this](WorkStatus status, int step) {
            statuses.append({statusCode(status), step});
            if (atStatus)
                atStatus(statusCode(status), step);
        }, Qt::BlockingQueuedConnection);
        connect(worker, &ScanWorker::itemScanned, this, [this](const QString &section, const QString &item) {
            scannedItems.append(item);
            scannedSections.append(section);
            scannedPairs.append(section + QLatin1Char('|') + item);
        }, Qt::BlockingQueuedConnection);
        connect(worker, &ScanWorker::findingRecorded, this, [this](ScanFinding *finding) {
            recorded.append(finding);
            recordedNames.append(finding->name());
            if (recorded.size() == 1 && atFirstRecorded)
                atFirstRecorded();
        }, Qt::BlockingQueuedConnection);
        connect(worker, &ScanWorker::findingResolved, this, [this](ScanFinding *finding) {
            resolved.append(finding);
            outcomes.append(static_cast<int>(finding->outcome()));
        }, Qt::BlockingQueuedConnection);
    }

    bool has(uint code) const
    {
        for (const WorkerStatus &s : statuses) {
            if (s.code == code)
                return true;
        }
        return false;
    }

    void clear()
    {
        statuses.clear();
        scannedItems.clear();
        scannedSections.clear();
        scannedPairs.clear();
        recorded.clear();
        recordedNames.clear();
        resolved.clear();
        outcomes.clear();
    }

    // Starts a run (ScanWorker::startScan or startRepair) the way the page does, through a queued call, and
    // waits for its end status: 2 after a scan, 12 after a repair.
    bool run(ScanWorker *worker, void (ScanWorker::*start)(), int timeoutMs = 30000)
    {
        clear();
        const uint end = start == &ScanWorker::startScan ? statusCode(WorkStatus::ScanFinished)
                                                         : statusCode(WorkStatus::RepairFinished);
        QMetaObject::invokeMethod(worker, start, Qt::QueuedConnection);
        if (!QTest::qWaitFor([this, end] { return has(end); }, timeoutMs))
            return false;
        QCoreApplication::processEvents();
        return true;
    }

    // The names of the findings a worker holds from its last scan, in order.
    static QStringList findingNames(const ScanWorker *worker)
    {
        QStringList names;
        for (int i = 0; ScanFinding *finding = worker->finding(i); ++i)
            names.append(finding->name());
        return names;
    }
};
