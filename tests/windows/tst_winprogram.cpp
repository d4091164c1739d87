// The program itself on the running Windows: fixwarden.exe is started from its folder, its main window is
// found among the desktop's windows as Windows sees them, and the screen is photographed with the window on
// it (fixwarden-on-windows.png beside this test, or in FIXWARDEN_SCREENSHOT_DIR) so a person can look at it.
// Both programs keep their log file, dedazada-log.txt, in the program folder; what they say reaches it.

#include <QtTest>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>

#include <windows.h>

#include <algorithm>

namespace {

const QString kProgram = QStringLiteral(FIXWARDEN_PROGRAM_DIR "/fixwarden.exe");
const QString kCli = QStringLiteral(FIXWARDEN_PROGRAM_DIR "/fixwarden-cli.exe");
// The log is kept in the data folder the tests are given (FIXWARDEN_DATA_DIR), which the programs started
// here inherit.
QByteArray logFileText()
{
    QFile log(qEnvironmentVariable("FIXWARDEN_DATA_DIR") + QStringLiteral("/dedazada-log.txt"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}
constexpr int kTimeoutMs = 60000;

struct FoundWindow {
    DWORD processId = 0;
    HWND window = nullptr;
    RECT rect = {};
};

// The largest visible top-level window of the process.
BOOL CALLBACK visitWindow(HWND window, LPARAM data)
{
    auto *found = reinterpret_cast<FoundWindow *>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    RECT rect = {};
    if (owner == found->processId && IsWindowVisible(window) && GetWindowRect(window, &rect)) {
        const long area = (rect.right - rect.left) * (rect.bottom - rect.top);
        const long best = (found->rect.right - found->rect.left) * (found->rect.bottom - found->rect.top);
        if (area > best) {
            found->window = window;
            found->rect = rect;
        }
    }
    return TRUE;
}

FoundWindow mainWindowOf(qint64 processId)
{
    FoundWindow found;
    found.processId = DWORD(processId);
    EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace

class TstWinProgram final : public QObject {
    Q_OBJECT

private slots:
    void startsAndShowsItsWindow()
    {
        QVERIFY2(QFileInfo::exists(kProgram), "build the fixwarden target first");
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("fixwarden.*.debug=true"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(kProgram, QStringList());
        QVERIFY(program.waitForStarted(kTimeoutMs));

        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        while (!output.contains("start-up done") && program.state() == QProcess::Running
               && timer.elapsed() < kTimeoutMs) {
            program.waitForReadyRead(200);
            output += program.readAll();
        }
        QVERIFY2(output.contains("start-up: main window shown"), output.constData());
        QVERIFY2(output.contains("start-up done"), output.constData());
        // The edition was recognised and the shipped rules were read from the program folder.
        QVERIFY2(output.contains("system: \"Windows"), output.constData());
        const QByteArray log = logFileText();
        QVERIFY2(log.contains("system: \"Windows") && log.contains("start-up: main window shown"), log.constData());

        FoundWindow found;
        QTRY_VERIFY_WITH_TIMEOUT((found = mainWindowOf(program.processId())).window != nullptr, kTimeoutMs);
        const int width = found.rect.right - found.rect.left;
        const int height = found.rect.bottom - found.rect.top;
        QVERIFY2(width >= 980 && height >= 700, qPrintable(QStringLiteral("%1x%2").arg(width).arg(height)));

        // Let it paint, then photograph the desktop as Windows draws it.
        QTest::qWait(1500);
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QVERIFY(!screen.isNull());
        const QString folder = qEnvironmentVariableIsEmpty("FIXWARDEN_SCREENSHOT_DIR")
            ? QDir::currentPath()
            : qEnvironmentVariable("FIXWARDEN_SCREENSHOT_DIR");
        const QString shot = folder + QStringLiteral("/fixwarden-on-windows.png");
        QVERIFY(screen.save(shot));
        qInfo() << "screenshot:" << QDir::toNativeSeparators(shot);

        // The window's part of the picture holds the program's artwork, not an empty or black frame.
        const QRect area = QRect(found.rect.left, found.rect.top, width, height).intersected(screen.rect());
        QVERIFY(!area.isEmpty());
        QSet<QRgb> colours;
        for (int y = area.top(); y <= area.bottom(); y += 3) {
            for (int x = area.left(); x <= area.right(); x += 3)
                colours.insert(screen.pixel(x, y));
        }
        QVERIFY2(colours.size() > 100, qPrintable(QString::number(colours.size())));

        program.kill();
        QVERIFY(program.waitForFinished(kTimeoutMs));
    }

    // A failure the command line reports is a warning line in the log file as well, with its reason.
    void commandLineFailureReachesTheLogFile()
    {
        QVERIFY2(QFileInfo::exists(kCli), "build the fixwarden-cli target first");
        QProcess cli;
        cli.setProcessChannelMode(QProcess::MergedChannels);
        // No 7z.exe beside the test build's programs, and nothing listens on port 1: the fetch fails.
        cli.start(kCli, {QStringLiteral("fetch"), QStringLiteral("kernel32.dll"), QStringLiteral("--server"),
                         QStringLiteral("http://127.0.0.1:1/")});
        QVERIFY(cli.waitForFinished(kTimeoutMs));
        const QByteArray output = cli.readAll();
        QCOMPARE(cli.exitCode(), 1);
        const QByteArray log = logFileText();
        const QList<QByteArray> lines = log.split('\n');
        const bool logged = std::any_of(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
            return line.startsWith("[WARN]") && line.contains("kernel32.dll") && line.contains("failed");
        });
        QVERIFY2(logged, (output + "\n--- log file ---\n" + log).constData());
    }
};

QTEST_MAIN(TstWinProgram)
#include "tst_winprogram.moc"
