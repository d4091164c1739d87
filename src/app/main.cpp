#include "app/guinotifier.h"
#include "app/widgetmain.h"
#include "core/engine.h"
#include "core/loghandler.h"
#include "platform/singleinstance.h"
#include "util/logcategories.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    GuiNotifier::install();
    // The program lives in the tray: closing or hiding a window never ends it, only the tray's Exit does.
    QApplication::setQuitOnLastWindowClosed(false);

    // A running copy takes the request and brings its window forward; this one ends at once.
    if (platform::SingleInstance::notifyRunningCopy())
        return 0;
    // Another copy holds the marker but has no show event yet: it is still starting up.
    platform::SingleInstance marker;
    if (!marker.claim())
        return 0;

    // Program folder, environment, edition: everything from the window on reads them.
    startEngine(QCoreApplication::applicationDirPath(), [] { LogHandler::install(LogHandler::Terminal::Qt); });

    WidgetMain mainWindow;
    // Any argument at all (an autostart entry passes one) starts the program in the tray.
    if (argc < 2) {
        mainWindow.show();
        qCDebug(lcGui) << "start-up: main window shown";
    } else {
        mainWindow.hide();
        qCDebug(lcGui) << "start-up: started hidden in the tray";
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/main/inno")));

    mainWindow.startWork();
    qCDebug(lcGui) << "start-up done";
    return app.exec();
}
