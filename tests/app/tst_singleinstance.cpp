// One copy per machine, checked with real processes of the built program: a second start brings the
// first copy forward and ends with 0, a start during another's start-up ends silently, any argument starts
// the program in the tray, and a copy that died does not lock the next start out.

#include "platform/singleinstance.h"

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString kReady = QStringLiteral("start-up done");
const QString kShown = QStringLiteral("start-up: main window shown");
const QString kHidden = QStringLiteral("start-up: started hidden in the tray");
const QString kNoTray = QStringLiteral("start-up: no system tray to start in, main window shown");
const QString kBroughtForward = QStringLiteral("main window brought forward");
const QString kStarting = QStringLiteral("program folder:");
#ifdef Q_OS_WIN
const QString kProgram = QStringLiteral(FIXWARDEN_PROGRAM_DIR "/fixwarden.exe");
#else
const QString kProgram = QStringLiteral(FIXWARDEN_PROGRAM_DIR "/fixwarden");
#endif
constexpr int kTimeoutMs = 30000;

// A started copy of the program whose diagnostic output is collected as it comes.
class Copy final {
public:
    explicit Copy(const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Copy()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kTimeoutMs);
        }
    }

    bool start(const QStringList &arguments)
    {
        // Wine now and then refuses to create a process right after it tore another one down; the start,
        // which is not what these tests are about, is tried again then, and every refusal is shown.
        for (int attempt = 1;; ++attempt) {
            m_process.start(kProgram, arguments);
            if (m_process.waitForStarted(kTimeoutMs))
                return true;
            qWarning() << "cannot start" << kProgram << arguments << ":" << m_process.errorString();
            if (attempt == 3 || m_process.error() != QProcess::FailedToStart)
                return false;
            QTest::qWait(1000);
        }
    }

    // Waits until the output holds the text, or the process ended, or the time is up.
    bool waitFor(const QString &text)
    {
        QElapsedTimer timer;
        timer.start();
        while (!output().contains(text) && timer.elapsed() < kTimeoutMs) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(100);
            m_output += m_process.readAll();
        }
        m_output += m_process.readAll();
        return output().contains(text);
    }

    bool finish()
    {
        const bool done = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(kTimeoutMs);
        m_output += m_process.readAll();
        return done;
    }

    QString output() const { return QString::fromLocal8Bit(m_output); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class TstSingleInstance final : public QObject {
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_runtime;
    QProcessEnvironment m_env;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(kProgram), "build the fixwarden target first");
    }

    void init()
    {
        // A private runtime folder per case: its own marker and show event, untouched by any other copy.
        m_runtime.reset(new QTemporaryDir);
        QVERIFY(m_runtime->isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime->path().toUtf8());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
#ifdef Q_OS_WIN
        // The copies show their windows on the test's desktop; their diagnostics go to stderr, not the debugger.
        m_env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
#else
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("fixwarden.*.debug=true"));
        m_env.insert(QStringLiteral("FIXWARDEN_DATA_DIR"), m_runtime->path() + QStringLiteral("/data"));
    }

    void argumentsDecideShownOrHidden_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no argument") << QStringList() << true;
        QTest::newRow("one argument") << QStringList{QStringLiteral("-autorun")} << false;
        QTest::newRow("empty argument") << QStringList{QString()} << false;
        QTest::newRow("two arguments") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false;
    }

    void argumentsDecideShownOrHidden()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, shown);
        Copy copy(m_env);
        QVERIFY(copy.start(arguments));
        QVERIFY2(copy.waitFor(kReady), qPrintable(copy.output()));
        // Without a system tray (the offscreen platform has none) the tray start shows the window instead:
        // hidden there, nothing could bring it back or end it.
        const bool noTray = copy.output().contains(kNoTray);
        if (!shown && noTray) {
            QVERIFY(!copy.output().contains(kHidden));
            return;
        }
        QVERIFY2(copy.output().contains(shown ? kShown : kHidden), qPrintable(copy.output()));
        QVERIFY(!copy.output().contains(shown ? kHidden : kShown));
    }

    // The log of the last run is emptied at start; relative names resolve against the data folder
    // whatever folder the program was started from.
    void startEmptiesLastLogInDataFolder()
    {
        const QString data = m_runtime->path() + QStringLiteral("/data");
        QVERIFY(QDir().mkpath(data));
        QFile log(data + QStringLiteral("/dedazada-log.txt"));
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
        log.write("[INFO][2016-05-04 13:07:21]left from the last run\n");
        log.close();
        Copy copy(m_env);
        copy.process().setWorkingDirectory(m_runtime->path());
        QVERIFY(copy.start({QStringLiteral("-autorun")}));
        QVERIFY2(copy.waitFor(kReady), qPrintable(copy.output()));
        // This run's own lines are there (its debug lines go to the file as well); the last run's are gone.
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray written = log.readAll();
        log.close();
        QVERIFY2(!written.contains("left from the last run"), written.constData());
        QVERIFY2(written.contains(kHidden.toUtf8()) || written.contains(kNoTray.toUtf8()), written.constData());
        QVERIFY(!QFileInfo::exists(m_runtime->path() + QStringLiteral("/dedazada-log.txt")));
        QVERIFY2(copy.output().contains(QStringLiteral("data folder: \"%1\"").arg(QDir::cleanPath(data))),
                 qPrintable(copy.output()));
    }

    // A data folder every user can write: the window does not open, and the reason is given.
    void untrustedDataFolderKeepsTheWindowClosed()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX modes: the ACL check has its own test under Wine");
#endif
        const QString data = m_runtime->path() + QStringLiteral("/open");
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther
                                                | QFileDevice::ExeOther));
        m_env.insert(QStringLiteral("FIXWARDEN_DATA_DIR"), data);
        Copy copy(m_env);
        QVERIFY(copy.start({}));
        QVERIFY(copy.finish());
        QCOMPARE(copy.process().exitCode(), 1);
        QVERIFY2(copy.output().contains(QStringLiteral("FixWarden does not start")), qPrintable(copy.output()));
        QVERIFY2(copy.output().contains(data + QStringLiteral(" is writable by every user")),
                 qPrintable(copy.output()));
        QVERIFY(!copy.output().contains(kShown));
    }

    void secondStartBringsFirstForward()
    {
        Copy first(m_env);
        QVERIFY(first.start({QStringLiteral("-autorun")}));
        QVERIFY2(first.waitFor(kReady), qPrintable(first.output()));
        // In the tray, or shown where there is none.
        QVERIFY(first.output().contains(kHidden) || first.output().contains(kNoTray));
        QVERIFY(!first.output().contains(kBroughtForward));

        for (int round = 0; round < 2; ++round) {
            Copy second(m_env);
            QVERIFY(second.start({}));
            QVERIFY(second.finish());
            QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.process().exitCode(), 0);
            QVERIFY2(!second.output().contains(kStarting), qPrintable(second.output()));
        }
        QVERIFY2(first.waitFor(kBroughtForward), qPrintable(first.output()));
        QCOMPARE(first.process().state(), QProcess::Running);
        // The second starts only knocked: the log of the running copy, in the data folder, still holds its
        // start-up.
        QFile log(m_runtime->path() + QStringLiteral("/data/dedazada-log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(logged.contains(kHidden.toUtf8()) || logged.contains(kNoTray.toUtf8()));
    }

    void startDuringAnothersStartUpEndsSilently()
    {
        // This test holds the marker as a copy that is still starting up would: no show event yet.
        platform::SingleInstance starting;
        QVERIFY(starting.claim());

        Copy late(m_env);
        QVERIFY(late.start({}));
        QVERIFY(late.finish());
        QCOMPARE(late.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(late.process().exitCode(), 0);
        QVERIFY2(!late.output().contains(kStarting), qPrintable(late.output()));
        QVERIFY(!platform::SingleInstance::notifyRunningCopy());   // it left no show event behind
    }

    // The marker of a copy that was killed must not keep every later start out.
    void killedCopyDoesNotLockOut()
    {
        {
            Copy first(m_env);
            QVERIFY(first.start({QStringLiteral("-autorun")}));
            QVERIFY2(first.waitFor(kReady), qPrintable(first.output()));
            first.process().kill();
            QVERIFY(first.finish());
        }
        Copy next(m_env);
        QVERIFY(next.start({}));
        QVERIFY2(next.waitFor(kReady), qPrintable(next.output()));
        QVERIFY(next.output().contains(kShown));

        // And it is the running copy now: a further start reaches it.
        Copy another(m_env);
        QVERIFY(another.start({}));
        QVERIFY(another.finish());
        QCOMPARE(another.process().exitCode(), 0);
        QVERIFY2(next.waitFor(kBroughtForward), qPrintable(next.output()));
    }

    void markerIsExclusiveWhileHeld()
    {
        platform::SingleInstance first;
        QVERIFY(first.claim());
        {
            platform::SingleInstance second;
            QVERIFY(!second.claim());
        }
        platform::SingleInstance third;
        QVERIFY(!third.claim());
    }

    // Copies of two accounts (two runtime folders) never repair one mounted Windows at once, however they
    // reach it; another installation stays free.
    // The command line holds the target: the window does not end in silence, it says why and fails.
    void windowSaysWhyWhenTheTargetIsHeld()
    {
#ifdef Q_OS_WIN
        // The running Windows is the target, and the machine's one marker says who holds it: a window that
        // finds the command line there is told so (and says why, as offline), one that finds another window
        // starting up is not (and ends silently).
        {
            platform::SingleInstance cli;
            QVERIFY(cli.claimTarget());
            platform::SingleInstance window;
            QVERIFY(!window.claim());
            QVERIFY(window.targetHeldByAnother());
        }
        {
            platform::SingleInstance starting;
            QVERIFY(starting.claim());
            platform::SingleInstance window;
            QVERIFY(!window.claim());
            QVERIFY(!window.targetHeldByAnother());
        }
#else
        QTemporaryDir target;
        QVERIFY(QDir(target.path()).mkpath(QStringLiteral("Windows")));
        const QByteArray savedTarget = qgetenv("FIXWARDEN_TARGET");
        qputenv("FIXWARDEN_TARGET", QFile::encodeName(target.path()));
        // As the command line does: only the target, under another runtime folder (another user's session).
        QTemporaryDir cliRuntime;
        qputenv("XDG_RUNTIME_DIR", cliRuntime.path().toUtf8());
        platform::SingleInstance cli;
        QVERIFY(cli.claimTarget());
        qputenv("XDG_RUNTIME_DIR", m_runtime->path().toUtf8());

        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("FIXWARDEN_TARGET"), target.path());
        Copy window(env);
        QVERIFY(window.start({}));
        QVERIFY(window.finish());
        QCOMPARE(window.process().exitCode(), 1);
        QVERIFY2(window.output().contains(QStringLiteral("Another copy of FixWarden is working on this Windows installation")),
                 qPrintable(window.output()));
        qputenv("FIXWARDEN_TARGET", savedTarget);
#endif
    }

    void oneCopyPerTarget()
    {
#ifdef Q_OS_WIN
        QSKIP("the running Windows is the only target: one copy per machine");
#endif
        QTemporaryDir targets;
        QVERIFY(QDir(targets.path()).mkpath(QStringLiteral("win/Windows")));
        QVERIFY(QDir(targets.path()).mkpath(QStringLiteral("other/Windows")));
        QVERIFY(QFile::link(targets.path() + QStringLiteral("/win"), targets.path() + QStringLiteral("/alias")));
        QTemporaryDir secondRuntime;
        const QByteArray savedTarget = qgetenv("FIXWARDEN_TARGET");

        qputenv("FIXWARDEN_TARGET", QFile::encodeName(targets.path() + QStringLiteral("/win")));
        platform::SingleInstance root;
        QVERIFY(root.claim());

        qputenv("XDG_RUNTIME_DIR", secondRuntime.path().toUtf8());
        qputenv("FIXWARDEN_TARGET", QFile::encodeName(targets.path() + QStringLiteral("/alias")));
        {
            platform::SingleInstance user;
            QVERIFY(!user.claim());
        }
        qputenv("FIXWARDEN_TARGET", QFile::encodeName(targets.path() + QStringLiteral("/other")));
        {
            platform::SingleInstance user;
            QVERIFY(user.claim());
        }
        qputenv("FIXWARDEN_TARGET", savedTarget);
    }
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_singleinstance.moc"
