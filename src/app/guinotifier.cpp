#include "app/guinotifier.h"

#include "core/notifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace GuiNotifier {

void install()
{
    Notifier::install([](const QString &title, const QString &text) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!qobject_cast<QApplication *>(app))
            return;
        if (QThread::currentThread() == app->thread()) {
            QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
            return;
        }
        // A worker must not touch widgets: the box is handed to the GUI thread and not waited for, so a
        // GUI thread that is itself waiting for this worker cannot deadlock.
        QMetaObject::invokeMethod(app, [title, text] {
            auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        }, Qt::QueuedConnection);
    });
}

} // namespace GuiNotifier
