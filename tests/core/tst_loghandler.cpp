// The log handler as the programs install it: what reaches the log file and what the terminal, by default
// and under QT_LOGGING_RULES, in the window's and the command line's format. Each case runs this test's
// own executable again as a small program that installs the handler, logs one line of each kind and
// ends, so the terminal seen is a real process's stderr.

#include "core/loghandler.h"
#include "util/logcategories.h"

#include <QtTest>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>

namespace {

// Set only in the environment of the process that runChildProgram starts; main reads it to choose
// between the tests and runChild, and runChild reads its value to choose the terminal format.
const char kChildVariable[] = "FIXWARDEN_LOGHANDLER_CHILD";   // "qt" or "cli": run as the logging program
// If this variable is set at all, whatever its value, runChild turns the terminal off; the quiet
// row then expects empty stderr while the file still gets every line.
const char kQuietVariable[] = "FIXWARDEN_LOGHANDLER_QUIET";
// Looked for in the child's working directory, which runChildProgram sets to a fresh temporary
// folder, so each run reads only its own log.
const QString kLogName = QStringLiteral("dedazada-log.txt");

// The logging program: one line of each kind, each with a word of its own to look for.
int runChild(int argc, char *argv[])
{
    // The handler is installed before any logging call, so every line below goes through it, and
    // the order of the calls is the order both expected lists use.
    QCoreApplication app(argc, argv);
    const bool cli = qgetenv(kChildVariable) == "cli";
    LogHandler::install(cli ? LogHandler::Terminal::Cli : LogHandler::Terminal::Qt);
    LogHandler::setTerminalQuiet(qEnvironmentVariableIsSet(kQuietVariable));
    qCDebug(lcWorkers) << "workers-debug-line";
    qCDebug(lcNet) << "net-debug-line";
    // The registry debug line is the one debug line the file leaves out by default; only the rows
    // that enable it through rules expect it.
    qCDebug(lcRegistry) << "registry-debug-line";
    qCInfo(lcWorkers) << "workers-info-line";
    // By default, warning and critical are the only kinds that reach the terminal, in both
    // formats.
    qCWarning(lcNet) << "net-warning-line";
    qCCritical(lcRules) << "rules-critical-line";
    // noquote keeps the stream from wrapping the text in quotes, and the Chinese characters let
    // the tests check the file's GBK and the terminal's UTF-8.
    qCDebug(lcRules).noquote() << QStringLiteral("rules-debug-中文-line");
    return 0;
}

// What one child run leaves behind: finished is true only for a normal exit with code 0 before the
// timeout, err and out hold raw stderr and stdout, and file holds the log's bytes, or stays empty
// if the log could not be opened.
struct Run {
    bool finished = false;
    QByteArray err;
    QByteArray out;
    QByteArray file;
};

} // namespace

class TstLogHandler final : public QObject {
    Q_OBJECT

private:
    Run runChildProgram(const QString &terminal, const QString &rules, bool quiet)
    {
        // The folder and the log in it are deleted when this function returns, so the log is read
        // before then; if the folder cannot be made, the returned Run has finished false and the
        // caller's first check fails.
        QTemporaryDir folder;
        Run run;
        if (!folder.isValid())
            return run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildVariable), terminal);
        // Removing these stops a pattern or a configuration file from the runner's own environment
        // from changing the format or the enabled categories that the rows expect.
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        env.remove(QStringLiteral("QT_LOGGING_CONF"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));   // the terminal's text as UTF-8
        // An empty string stands for no rules: the variable is removed so that a value from the
        // runner's environment cannot leak into the by-default rows.
        if (rules.isEmpty())
            env.remove(QStringLiteral("QT_LOGGING_RULES"));
        else
            env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        if (quiet)
            env.insert(QLatin1String(kQuietVariable), QStringLiteral("1"));
        else
            env.remove(QLatin1String(kQuietVariable));
        // A log file of the last run is emptied by the start.
        QFile old(folder.filePath(kLogName));
        // The stale line is in the log's own format, so if the child appended instead of starting
        // the file afresh, it would pass the pattern check in destinations and show up as an extra
        // [INFO] entry, failing the comparison.
        if (old.open(QIODevice::WriteOnly))
            old.write("[INFO][2016-05-04 13:07:21]left from the last run\n");
        old.close();

        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder.path());
        // The child is this same executable with no arguments; main sees the child variable and
        // runs runChild instead of the tests.
        process.start(QCoreApplication::applicationFilePath(), QStringList());
        // Sixty seconds at most; a crash, a timeout or a non-zero exit code each leave finished
        // false.
        run.finished = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        run.err = process.readAllStandardError();
        run.out = process.readAllStandardOutput();
        QFile log(folder.filePath(kLogName));
        if (log.open(QIODevice::ReadOnly))
            run.file = log.readAll();
        return run;
    }

    static QByteArray describe(const Run &run)
    {
        // Message for a failed check, so the test output shows what the child wrote to stderr and
        // to the file.
        return "stderr:\n" + run.err + "\nlog file:\n" + run.file;
    }

private slots:
    void destinations_data()
    {
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QStringList>("fileLines");       // exact lines after the tag and time
        QTest::addColumn<QStringList>("terminalLines");   // exact stderr lines, in order

        // The file lines expected with no rules: every debug line except the registry one, plus
        // info, warning and critical under the tags DEBUG, INFO, WARN and ERROR.
        const QStringList everyDefault{
            QStringLiteral("[DEBUG]workers-debug-line"), QStringLiteral("[DEBUG]net-debug-line"),
            QStringLiteral("[INFO]workers-info-line"), QStringLiteral("[WARN]net-warning-line"),
            QStringLiteral("[ERROR]rules-critical-line"), QStringLiteral("[DEBUG]rules-debug-中文-line")};
        QStringList everything = everyDefault;
        // Index 2 puts the registry debug line after the workers and net debug lines, matching the
        // order in which runChild logs them.
        everything.insert(2, QStringLiteral("[DEBUG]registry-debug-line"));

        // In the window format, each terminal line is the category name, a colon, a space and the
        // text.
        QTest::newRow("window, by default: debug and info only in the file")
            << "qt" << QString() << false << everyDefault
            << QStringList{QStringLiteral("fixwarden.net: net-warning-line"),
                           QStringLiteral("fixwarden.rules: rules-critical-line")};
        QTest::newRow("window, all debug asked for")
            << "qt" << "fixwarden.*.debug=true" << false << everything
            << QStringList{QStringLiteral("fixwarden.workers: workers-debug-line"),
                           QStringLiteral("fixwarden.net: net-debug-line"),
                           QStringLiteral("fixwarden.registry: registry-debug-line"),
                           QStringLiteral("fixwarden.workers: workers-info-line"),
                           QStringLiteral("fixwarden.net: net-warning-line"),
                           QStringLiteral("fixwarden.rules: rules-critical-line"),
                           QStringLiteral("fixwarden.rules: rules-debug-中文-line")};
        // Enabling one category's debug adds only that category's debug line to the terminal; the
        // file keeps the default set.
        QTest::newRow("window, one category asked for")
            << "qt" << "fixwarden.net.debug=true" << false << everyDefault
            << QStringList{QStringLiteral("fixwarden.net: net-debug-line"),
                           QStringLiteral("fixwarden.net: net-warning-line"),
                           QStringLiteral("fixwarden.rules: rules-critical-line")};
        QStringList withoutWorkersDebug = everyDefault;
        withoutWorkersDebug.removeFirst();
        // A rule set to false drops the line from the file as well, so the expected file list
        // loses workers-debug-line, which the removeFirst above takes off.
        QTest::newRow("window, a category's debug turned off: not in the file either")
            << "qt" << "fixwarden.workers.debug=false" << false << withoutWorkersDebug
            << QStringList{QStringLiteral("fixwarden.net: net-warning-line"),
                           QStringLiteral("fixwarden.rules: rules-critical-line")};
        // In the command-line format, both warning and critical lines start with "warning: " and
        // carry no category, while a debug line enabled by a rule starts with "debug: " and keeps
        // its category.
        QTest::newRow("command line, by default")
            << "cli" << QString() << false << everyDefault
            << QStringList{QStringLiteral("warning: net-warning-line"), QStringLiteral("warning: rules-critical-line")};
        QTest::newRow("command line, debug asked for")
            << "cli" << "fixwarden.rules.debug=true" << false << everyDefault
            << QStringList{QStringLiteral("warning: net-warning-line"), QStringLiteral("warning: rules-critical-line"),
                           QStringLiteral("debug: fixwarden.rules: rules-debug-中文-line")};
        // Quiet leaves stderr empty even with all debug enabled, while the file still matches the
        // full list.
        QTest::newRow("command line, quiet: the file still has everything")
            << "cli" << "fixwarden.*.debug=true" << true << everything << QStringList();
    }

    void destinations()
    {
        QFETCH(QString, terminal);
        QFETCH(QString, rules);
        QFETCH(bool, quiet);
        QFETCH(QStringList, fileLines);
        QFETCH(QStringList, terminalLines);

        const Run run = runChildProgram(terminal, rules, quiet);
        QVERIFY2(run.finished, describe(run).constData());
        // Every row expects stdout to stay empty, so all terminal output must arrive on stderr.
        QVERIFY2(run.out.isEmpty(), run.out.constData());

        QStringList seen;
        // Splitting on newline leaves an empty piece after the last newline, which is skipped;
        // stderr is decoded as UTF-8 because the child ran under LC_ALL=C.UTF-8.
        for (const QByteArray &line : run.err.split('\n')) {
            if (!line.isEmpty())
                seen << QString::fromUtf8(line);
        }
        QCOMPARE(seen, terminalLines);

        // "[TAG][yyyy-MM-dd HH:mm:ss]text": the old run's line is gone, the tag and text are kept.
        QTextCodec *gbk = QTextCodec::codecForName("GBK");
        QVERIFY(gbk);
        QStringList logged;
        // Captures the tag and the text and drops the timestamp between them, so "[WARN][date
        // time]net-warning-line" becomes "[WARN]net-warning-line".
        const QRegularExpression line(QStringLiteral("^(\\[[A-Z]+\\])\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\](.*)$"));
        for (const QByteArray &bytes : run.file.split('\n')) {
            if (bytes.isEmpty())
                continue;
            // Each byte line is decoded as GBK before matching; a line that does not fit the
            // pattern fails the test, and its raw bytes are printed.
            const QRegularExpressionMatch match = line.match(gbk->toUnicode(bytes));
            QVERIFY2(match.hasMatch(), bytes.constData());
            logged << match.captured(1) + match.captured(2);
        }
        QCOMPARE(logged, fileLines);
    }

    // The file's Chinese text is GBK, as it has always been, whatever the locale; the terminal's follows it.
    void fileTextIsGbk()
    {
        // A default window run; the rules debug line, the only one with Chinese text, is in the
        // file by default.
        const Run run = runChildProgram(QStringLiteral("qt"), QString(), false);
        QVERIFY2(run.finished, describe(run).constData());
        const QByteArray gbkText = QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral("rules-debug-中文-line"));
        // The closing bracket before the text and the newline after it show that the text follows
        // the timestamp directly and ends the line.
        QVERIFY2(run.file.contains("]" + gbkText + '\n'), run.file.constData());
        // The UTF-8 bytes of the same characters must not appear anywhere in the file.
        QVERIFY(!run.file.contains(QStringLiteral("中文").toUtf8()));
    }
};

int main(int argc, char *argv[])
{
    // A process started by runChildProgram carries the child variable and only logs; without it,
    // the process runs the test class.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TstLogHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loghandler.moc"
