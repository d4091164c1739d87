#include "app/guinotifier.h"
#include "app/widgetmain.h"
#include "core/engine.h"
#include "core/loghandler.h"
#include "platform/singleinstance.h"
#include "util/logcategories.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QIcon>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Asked by an installer or a package check: answered before any window system is needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("fixwarden %s\n", FIXWARDEN_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    GuiNotifier::install();
    // The program lives in the tray: closing or hiding a window never ends it, only the tray's Exit does.
    QApplication::setQuitOnLastWindowClosed(false);

    // A running copy takes the request and brings its window forward; this one ends at once.
    if (platform::SingleInstance::notifyRunningCopy())
        return 0;
    // Another copy holds the marker but has no show event yet: it is still starting up.
    platform::SingleInstance marker;
    if (!marker.claim()) {
        if (!marker.targetHeldByAnother())
            return 0;
        // Another copy (the command line, or a window of another user) is repairing this Windows: ending
        // without a word would look like a start that failed.
        const QString text = QObject::tr("Another copy of FixWarden is working on this Windows installation. "
                                         "Start FixWarden again when it has finished.");
        qCWarning(lcGui).noquote() << text;
        const QString platformName = QGuiApplication::platformName();
        if (platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal"))
            QMessageBox::warning(nullptr, QStringLiteral("FixWarden"), text);
        return 1;
    }

    // Program folder, environment, edition: everything from the window on reads them.
    startEngine(QCoreApplication::applicationDirPath(), [] { LogHandler::install(LogHandler::Terminal::Qt); });
    // Files other users can change would steer what the repair deletes or restores: the window does not open.
    if (!engineRefusal().isEmpty()) {
        const QString text = QObject::tr("FixWarden does not start: other users can change files it trusts.\n\n%1")
                                 .arg(engineRefusal());
        qCCritical(lcGui).noquote() << text;
        const QString platformName = QGuiApplication::platformName();
        if (platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal"))
            QMessageBox::critical(nullptr, QStringLiteral("FixWarden"), text);
        return 1;
    }

    WidgetMain mainWindow;
    // Any argument at all (an autostart entry passes one) starts the program in the tray; where there is no
    // tray (a Linux desktop without one), a hidden window could be neither seen nor ended: it shows.
    if (argc < 2) {
        mainWindow.show();
        qCDebug(lcGui) << "start-up: main window shown";
    } else if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        mainWindow.show();
        qCInfo(lcGui) << "start-up: no system tray to start in, main window shown";
    } else {
        mainWindow.hide();
        qCDebug(lcGui) << "start-up: started hidden in the tray";
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/main/inno")));

    mainWindow.startWork();
    qCDebug(lcGui) << "start-up done";
    return app.exec();
}
