// The window shows the engine's warnings as message boxes, always on the GUI thread, and a worker that
// raises one never waits for the user.
#include "app/guinotifier.h"
#include "core/notifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

class TestGuiNotifier final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { GuiNotifier::install(); }
    void cleanupTestCase() { Notifier::install({}); }
    void warningFromWorkerShowsOnGuiThread();
};

void TestGuiNotifier::warningFromWorkerShowsOnGuiThread()
{
    struct Seen {
        QString title, text;
        bool onGuiThread;
    };
    QVector<Seen> seen;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&seen] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            seen.append({box->windowTitle(), box->text(), box->thread() == qApp->thread()});
            box->done(QMessageBox::Ok);
            box->hide();
        }
    });
    closer.start(10);

    std::atomic<bool> returned{false};
    QThread *worker = QThread::create([&returned] {
        Notifier::warn(QStringLiteral("Dedazada"), QStringLiteral("create directory C:\\x failed"));
        returned = true;
    });
    worker->start();
    // The worker ends before the GUI thread has run a single event: it did not wait for the box.
    QVERIFY(worker->wait(10000));
    QVERIFY(returned);
    delete worker;
    QTRY_COMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0).title, QStringLiteral("Dedazada"));
    QCOMPARE(seen.at(0).text, QStringLiteral("create directory C:\\x failed"));
    QVERIFY(seen.at(0).onGuiThread);
}

QTEST_MAIN(TestGuiNotifier)
#include "tst_guinotifier.moc"
