// The thread a scan worker lives in: started with the worker inside, ended without deadlocking against a
// blocking emission the worker has pending for the ending thread.

#include "workers/workerthread.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>

namespace {

class Worker final : public QObject {
    Q_OBJECT
public:
    std::atomic<bool> emitted{false};
    QSemaphore aboutToEmit;
    QThread *ranIn = nullptr;
public slots:
    void run()
    {
        ranIn = QThread::currentThread();
        aboutToEmit.release();
        emit status(1);
        emitted.store(true);
    }
signals:
    void status(int step);
};

class Page final : public QObject {
    Q_OBJECT
public:
    QList<int> steps;
public slots:
    void onStatus(int step) { steps.append(step); }
};

} // namespace

class TestWorkerThread final : public QObject
{
    Q_OBJECT

private slots:
    void runsWorkerInNamedThread();
    void stopDeliversPendingBlockingEmission();
    void stopTwiceAndWithoutStart();
};

void TestWorkerThread::runsWorkerInNamedThread()
{
    Worker worker;
    WorkerThread thread(QStringLiteral("TestWorker"));
    thread.start(&worker);
    QVERIFY(worker.thread() != QThread::currentThread());
    QCOMPARE(worker.thread()->objectName(), QStringLiteral("TestWorker"));
    QVERIFY(worker.thread()->isRunning());
    QVERIFY(!thread.isClosing());

    QMetaObject::invokeMethod(&worker, "run", Qt::QueuedConnection);
    QVERIFY(worker.aboutToEmit.tryAcquire(1, 5000));
    thread.stop();
    QCOMPARE(worker.ranIn, worker.thread());
    QVERIFY(thread.isClosing());
    QVERIFY(worker.thread()->isFinished());
}

void TestWorkerThread::stopDeliversPendingBlockingEmission()
{
    Worker worker;
    Page page;
    WorkerThread thread(QStringLiteral("TestWorker"));
    QObject::connect(&worker, &Worker::status, &page, &Page::onStatus, Qt::BlockingQueuedConnection);
    thread.start(&worker);

    // The worker blocks in its emission until this thread delivers it; this thread stops without
    // processing events first, as a page being destroyed does.
    QMetaObject::invokeMethod(&worker, "run", Qt::QueuedConnection);
    QVERIFY(worker.aboutToEmit.tryAcquire(1, 5000));
    QThread::msleep(50);
    QVERIFY(!worker.emitted.load());
    thread.stop();

    QVERIFY(worker.emitted.load());
    QCOMPARE(page.steps, QList<int>{1});
    QVERIFY(worker.thread()->isFinished());
    // Nothing listens to the worker any more.
    QVERIFY(!QObject::disconnect(&worker, &Worker::status, &page, &Page::onStatus));
}

void TestWorkerThread::stopTwiceAndWithoutStart()
{
    WorkerThread idle(QStringLiteral("Idle"));
    idle.stop();
    QVERIFY(idle.isClosing());

    Worker worker;
    WorkerThread thread(QStringLiteral("TestWorker"));
    thread.start(&worker);
    thread.stop();
    thread.stop();
    QVERIFY(worker.thread()->isFinished());
}

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_workerthread.moc"
