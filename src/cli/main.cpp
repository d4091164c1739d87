// fixwarden-cli: the whole repair from a terminal or a script. The same workers, rules, settings and scan
// coordinator as the window, without a widget.

#include "cli/clicommands.h"
#include "cli/clioptions.h"
#include "cli/clireport.h"
#include "cli/cliscan.h"
#include "cli/cliinterrupt.h"
#include "core/engine.h"
#include "core/global.h"
#include "core/loghandler.h"
#include "core/notifier.h"
#include "util/timing.h"
#include "platform/platform.h"
#include "platform/singleinstance.h"
#include "restore/restoresettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> g_quiet{false};

// Empty when the target can be worked on; else why not.
QString targetProblem()
{
#ifdef Q_OS_WIN
    return QString();   // the running Windows is the target
#else
    const QString target = qEnvironmentVariable("FIXWARDEN_TARGET");
    if (target.isEmpty())
        return QStringLiteral("no target: give --target DIR (the mounted Windows' C:\\)");
    const QFileInfo info(target);
    if (info.exists() && !info.isDir())
        return QStringLiteral("the target %1 is not a folder: give the folder that stands for the Windows' C:\\").arg(target);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return QStringLiteral("the target %1 cannot be read").arg(target);
    if (platform::current().system().systemDirectory().isEmpty())
        return QStringLiteral("the target %1 holds no Windows installation (no Windows\\System32\\config)").arg(target);
    // A user asked for by name and not found would leave every per-user check silently empty.
    const QString user = qEnvironmentVariable("FIXWARDEN_TARGET_USER");
    if (!user.isEmpty() && platform::current().environment().value(QStringLiteral("USERPROFILE")).isEmpty())
        return QStringLiteral("the target %1 has no user profile %2").arg(target, user);
    return QString();
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fixwarden-cli"));

    const CliOptions options = parseCliOptions(QCoreApplication::arguments());
    CliReport report(options.command, options.json, options.quiet);
    if (options.outcome == CliOptions::ShowText) {
        std::fputs(options.text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.outcome == CliOptions::UsageError) {
        report.setError(options.text);
        return report.finish(CliReport::UsageError);
    }

    g_quiet = options.quiet;
    LogHandler::setTerminalQuiet(options.quiet);
    // Ctrl-C and SIGTERM stop a scan or repair at its next safe point instead of ending the process mid-file.
    CliInterrupt::install();
    Notifier::install([](const QString &title, const QString &text) {
        if (!g_quiet.load())
            std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    });

    // Before anything builds the platform backend, which reads these once. A target named in the environment
    // is taken from where the program was started, as --target is: start-up makes the program folder the
    // current folder afterwards.
    if (!options.target.isEmpty())
        qputenv("FIXWARDEN_TARGET", QFile::encodeName(options.target));
    else if (const QString named = qEnvironmentVariable("FIXWARDEN_TARGET"); !named.isEmpty() && QDir::isRelativePath(named))
        qputenv("FIXWARDEN_TARGET", QFile::encodeName(QDir(named).absolutePath()));
    if (!options.user.isEmpty())
        qputenv("FIXWARDEN_TARGET_USER", options.user.toLocal8Bit());
    if (!options.server.isEmpty()) {
        qputenv("FIXWARDEN_SERVER_URL", options.server.toUtf8());
        Global::strServerUrl = options.server;
    }
    // A technician's run has no reason to wait between steps; --pace keeps the window's rhythm.
    if (!options.pace) {
        Timing::set(Timing::WorkerPacing, 0);
        Timing::set(Timing::ScanStartSpacing, 0);
    }

    // Rules, check lists and settings are found relative to the program folder, as the window finds them.
    // Paths given on the command line were made absolute before this.
    QString restoreFile;
    if (options.command == QLatin1String("restore-registry"))
        restoreFile = QFileInfo(options.arguments.first()).absoluteFilePath();
    const QString programFolder = QCoreApplication::applicationDirPath();
    // The engine's messages go to the log file in the program folder; only warnings and worse reach stderr,
    // as "warning: ...", where a technician's log collects them.
    const auto installLog = [] { LogHandler::install(LogHandler::Terminal::Cli); };

    const bool progress = !options.json && !options.quiet && CliReport::stderrIsTerminal();
    if (options.command == QLatin1String("fetch")) {
        // The file server and the program folder only: no target is touched.
        startEngineWithoutTarget(programFolder, installLog);
        if (!engineRefusal().isEmpty()) {
            report.setError(QStringLiteral("refusing to work: ") + engineRefusal());
            return report.finish(CliReport::TargetUnavailable);
        }
        return report.finish(runFetch(options.arguments.first(), progress, report));
    }

    const QString problem = targetProblem();
    if (!problem.isEmpty()) {
        report.setError(problem);
        return report.finish(CliReport::TargetUnavailable);
    }
    platform::SingleInstance instance;
    if (!instance.claimTarget()) {
        report.setError(QStringLiteral("another copy is working on this target"));
        return report.finish(CliReport::TargetUnavailable);
    }
    report.set(QStringLiteral("target"), qEnvironmentVariable("FIXWARDEN_TARGET"));
    report.set(QStringLiteral("user"), platform::current().environment().value(QStringLiteral("USERNAME")));

    // Program folder, environment, edition: the check list, the server folder and the rule set follow from it.
    startEngine(programFolder, installLog);
    // Files other users can change would steer what this run deletes or restores.
    if (!engineRefusal().isEmpty()) {
        report.setError(QStringLiteral("refusing to work: ") + engineRefusal());
        return report.finish(CliReport::TargetUnavailable);
    }

    // A target that cannot be written is refused before anything is scanned for a repair.
    CliReport::Exit code = refuseWritesTo(options.command, options.arguments.value(0), report);
    if (code != CliReport::Clean)
        return report.finish(code);
    if (options.command == QLatin1String("detect")) {
        code = runDetect(report);
    } else if (options.command == QLatin1String("scan") || options.command == QLatin1String("repair")) {
        // Where missing system files are restored from, kept for the next run and the window as well.
        if (!options.sources.isEmpty())
            RestoreSettings::setSources(options.sources);
        if (!options.servers.isEmpty())
            RestoreSettings::setServers(options.servers);
        CliScanRequest request;
        request.categories = options.categories;
        request.repair = options.command == QLatin1String("repair");
        request.assumeYes = options.yes;
        request.progress = progress;
        request.ignored = options.ignored;
        request.reportFile = options.report;
        code = runScan(request, report);
    } else if (options.command == QLatin1String("startup")) {
        code = runStartup(options.arguments.first(), options.arguments.value(1), report);
    } else if (options.command == QLatin1String("restore-registry")) {
        code = runRestoreRegistry(restoreFile, report);
    } else if (options.command == QLatin1String("history")) {
        code = runHistory(report);
    } else if (options.command == QLatin1String("undo")) {
        code = runUndo(options.arguments.first(), report);
    }
    return report.finish(code);
}
