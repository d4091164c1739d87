// make-demo: builds the demo Windows and its file server folder, or serves that folder while the program runs.
//
//   make-demo build PROGRAM_FOLDER OUT_FOLDER KEY_FOLDER [--windows 7|11]
//       OUT_FOLDER/target (the demo's C:\) and OUT_FOLDER/repository, signed with KEY_FOLDER's private key
//       by tools/make-repository (a key pair is made there first when it holds none). Replaces both. The
//       demo is Windows 7 Professional x64 unless --windows 11 asks for Windows 11 Pro x64.
//   make-demo serve REPOSITORY PROGRAM [ARGUMENTS...]
//       serves REPOSITORY with nginx on 127.0.0.1 (a free port), runs PROGRAM with FIXWARDEN_SERVER_URL
//       pointing there, and stops nginx when PROGRAM ends. Exits with PROGRAM's exit code.

#include "demowindows.h"

#include "support/testfileserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#include <csignal>
#include <cstdio>

#include <sys/types.h>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "make-demo: %s\n", qPrintable(text));
    return 1;
}

bool runRepositoryTool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral("python3"),
               QStringList{QStringLiteral(FIXWARDEN_SOURCE_DIR "/tools/make-repository")} + arguments);
    return tool.waitForFinished(300000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

int build(const QString &programFolder, const QString &outFolder, const QString &keyFolder,
          DemoWindows::Windows windows)
{
    const QDir out(outFolder);
    const QString target = out.filePath(QStringLiteral("target"));
    const QString repository = out.filePath(QStringLiteral("repository"));
    for (const QString &folder : {target, repository}) {
        if (!QDir(folder).removeRecursively() || !QDir().mkpath(folder))
            return fail(QStringLiteral("cannot empty ") + folder);
    }
    DemoWindows demo(programFolder);
    demo.setWindows(windows);
    if (!demo.buildTarget(target) || !demo.buildRepository(repository))
        return fail(demo.errorText());
    const QString privateKey = QDir(keyFolder).filePath(QStringLiteral("manifest-private.pem"));
    if (!QFileInfo::exists(privateKey) && !runRepositoryTool({QStringLiteral("--make-key"), keyFolder}))
        return fail(QStringLiteral("cannot make a key pair in ") + keyFolder);
    if (!runRepositoryTool({QStringLiteral("--key"), privateKey, repository}))
        return fail(QStringLiteral("cannot sign ") + repository);
    int planted = 0;
    for (const DemoWindows::Problem &problem : demo.problems())
        planted += problem.kind == DemoWindows::Problem::MissingFile ? 0 : 1;
    std::printf("demo Windows in %s (%d registry and junk problems, %d missing system files), file server folder %s\n",
                qPrintable(target), planted, static_cast<int>(demo.problems().size()) - planted,
                qPrintable(repository));
    return 0;
}

pid_t g_child = 0;

// Ctrl-C reaches the program too (same terminal), which ends it; the server is then stopped below. A
// termination request is passed on, so the program ends first and nginx never outlives this process.
void onSignal(int number)
{
    if (number != SIGINT && g_child > 0)
        ::kill(g_child, number);
}

int serve(const QString &repository, const QString &program, const QStringList &arguments)
{
    LoopbackNginx nginx(repository);
    if (!nginx.start())
        return fail(QStringLiteral("nginx did not start: ") + nginx.errorText());
    const QString url = nginx.url(QString());
    std::printf("file server: %s serving %s\n", qPrintable(url), qPrintable(repository));
    std::fflush(stdout);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FIXWARDEN_SERVER_URL"), url);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    child.start(program, arguments);
    if (!child.waitForStarted(30000))
        return fail(QStringLiteral("cannot start ") + program + QStringLiteral(": ") + child.errorString());
    g_child = static_cast<pid_t>(child.processId());
    child.waitForFinished(-1);
    g_child = 0;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The engine's debug and info lines (the rules it reads to plant the demo's problems, the edition it
    // detects) stay off the terminal; QT_LOGGING_RULES, which takes precedence, turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("fixwarden.*.debug=false\nfixwarden.*.info=false"));
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args[0] == QLatin1String("build"))
        return build(args[1], args[2], args[3], DemoWindows::Windows::Seven);
    if (args.size() == 6 && args[0] == QLatin1String("build") && args[4] == QLatin1String("--windows")
        && (args[5] == QLatin1String("7") || args[5] == QLatin1String("11")))
        return build(args[1], args[2], args[3],
                     args[5] == QLatin1String("11") ? DemoWindows::Windows::Eleven : DemoWindows::Windows::Seven);
    if (args.size() >= 3 && args[0] == QLatin1String("serve"))
        return serve(args[1], args[2], args.mid(3));
    return fail(QStringLiteral("usage: make-demo build PROGRAM_FOLDER OUT_FOLDER KEY_FOLDER [--windows 7|11]\n"
                               "       make-demo serve REPOSITORY PROGRAM [ARGUMENTS...]"));
}
