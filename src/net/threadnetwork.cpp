#include "net/threadnetwork.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>
#include <QThreadStorage>

namespace {

QThreadStorage<QNetworkAccessManager *> &managers()
{
    static QThreadStorage<QNetworkAccessManager *> storage;
    return storage;
}

// The main thread's manager must go before the application object does; other threads' managers go
// with their thread.
void dropMainThreadManager()
{
    managers().setLocalData(nullptr);
}

} // namespace

QNetworkAccessManager *threadNetworkManager()
{
    QThreadStorage<QNetworkAccessManager *> &storage = managers();
    if (!storage.hasLocalData() || !storage.localData()) {
        storage.setLocalData(new QNetworkAccessManager);
        QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            qAddPostRoutine(dropMainThreadManager);
    }
    return storage.localData();
}
