// The home page's construction on a mounted Windows 7 with as many services as a real installation keeps:
// the time the window waits for the page, and (apart from it) how long the paced graphics adapter scan
// runs on its own thread until its label is filled. The pacing is the program's own 5 ms.
#include "benchcommon.h"
#include "core/engine.h"
#include "core/global.h"
#include "pages/cpage_homeinfo.h"
#include "support/targetbuilder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    bench::printLoad("bench_homepage");
    QTemporaryDir program;
    QTemporaryDir data;
    QTemporaryDir root;
    QDir::setCurrent(program.path());
    qputenv("FIXWARDEN_DATA_DIR", data.path().toUtf8());

    const int services = 600;
    TargetBuilder target(root.path());
    target.useWindows(TargetBuilder::Windows7ProSP1x64);
    const QString servicesKey = QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\");
    for (int i = 0; i < services; ++i)
        target.setString(platform::RegRoot::LocalMachine, servicesKey + QStringLiteral("svc%1").arg(i, 3, 10, QLatin1Char('0')),
                         QStringLiteral("Group"), i == 300 ? QStringLiteral("Video") : QStringLiteral("Base"));
    target.setDword(platform::RegRoot::LocalMachine, servicesKey + QStringLiteral("svc300\\Enum"), QStringLiteral("Count"), 1);
    target.setString(platform::RegRoot::LocalMachine, servicesKey + QStringLiteral("svc300\\Enum"), QStringLiteral("0"),
                     QStringLiteral("PCI\\VEN_1234&DEV_1111\\3&1&0&10"));
    target.setString(platform::RegRoot::LocalMachine, QStringLiteral("SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1234&DEV_1111\\3&1&0&10"),
                     QStringLiteral("DeviceDesc"), QStringLiteral("@display.inf,%qemu%;QEMU Standard VGA"));
    if (!target.write()) {
        std::fprintf(stderr, "cannot write the target\n");
        return 1;
    }
    target.activate();

    // The first widgets of a process load fonts and styles; the main window pays that before the home page,
    // so it is measured apart.
    {
        QElapsedTimer t;
        t.start();
        QLabel warmUp(QStringLiteral("warm-up"));
        warmUp.setFont(QFont(QStringLiteral("Arial"), 20));
        warmUp.ensurePolished();
        warmUp.grab();
        std::printf("first label of the process (fonts, style): %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
    }

    // What the program pays once before its window: start-up's edition detection opens the target's hives
    // and copies os.dll. Images are decoded on the first page's use.
    Edition started;
    {
        QElapsedTimer t;
        t.start();
        started = startEngine(program.path());
        std::printf("start-up (opens the hives, copies os.dll): %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
        t.restart();
        const QPixmap images[] = {QPixmap(QStringLiteral(":/home/pc")), QPixmap(QStringLiteral(":/home/watch")),
                                  QPixmap(QStringLiteral(":/home/scan"))};
        std::printf("first decode of the page's three images: %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
    }

    std::vector<double> build;
    std::vector<double> graphics;
    for (int run = 0; run < 5; ++run) {
        Global::resetForTests();
        useEditionForTests(started);   // the page shows what start-up found
        QElapsedTimer t;
        t.start();
        CPage_HomeInfo page;
        build.push_back(double(t.nsecsElapsed()) / 1e6);
        while (page.graphicsLookupRunning())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        graphics.push_back(double(t.nsecsElapsed()) / 1e6);
        if (page.findChild<QLabel *>(QStringLiteral("label_os_graid"))->text() != QLatin1String("QEMU Standard VGA")) {
            std::fprintf(stderr, "graphics adapter not found\n");
            return 1;
        }
    }
    const double first = build[0];
    std::sort(build.begin(), build.end());
    std::sort(graphics.begin(), graphics.end());
    std::printf("home page, %d services, 5 runs\n", services);
    std::printf("  construction, first run:           %.1f ms\n", first);
    std::printf("  construction (GUI thread waits):   median %.1f ms, min %.1f ms, max %.1f ms\n", build[2], build[0], build[4]);
    std::printf("  graphics label filled (own thread): median %.1f ms, min %.1f ms, max %.1f ms\n", graphics[2], graphics[0],
                graphics[4]);
    return 0;
}
