/*
 * Turns the first Ctrl-C, Ctrl-Break, console close or SIGINT/SIGTERM into CliInterrupt::raise()
 * on the main thread, and lets a second one end the process as it would by default. One shared
 * atomic counter decides first or later across threads and signals. On Windows a console handler
 * queues the call to raise. Elsewhere the signal handler writes a byte to a pipe that a
 * QSocketNotifier on the main thread reads.
 */
#include "cli/cliinterrupt.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>
#include <unistd.h>
#endif

namespace {

CliInterrupt *g_instance = nullptr;
std::atomic<int> g_count{0};

#ifdef Q_OS_WIN
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // fetch_add returns the count before the increment, so only the very first event gets 0 and is
    // handled here. Returning FALSE hands later events to the next handler, which by default ends
    // the process.
    if (g_count.fetch_add(1) > 0)
        return FALSE;   // the second one: the default handling ends the process
    // Called on a thread of its own: the stop is handed to the main thread.
    QMetaObject::invokeMethod(g_instance, "raise", Qt::QueuedConnection);
    return TRUE;
}
#else
int g_pipe[2] = {-1, -1};

void onSignal(int number)
{
    // A later signal restores the default action and raises the signal again, so the process ends
    // as if no handler were installed.
    if (g_count.fetch_add(1) > 0) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    const char byte = 1;
    // Only async-signal-safe calls here; the main thread's notifier does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}
#endif

} // namespace

// Repeated calls return the first instance. It is parented to the application object, so it lives
// as long as the application does.
CliInterrupt *CliInterrupt::install()
{
    if (g_instance)
        return g_instance;
    g_instance = new CliInterrupt;
    g_instance->setParent(QCoreApplication::instance());
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    // If the pipe cannot be created, no notifier or signal handler is installed and SIGINT and
    // SIGTERM keep their default effect.
    if (::pipe(g_pipe) == 0) {
        auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, g_instance);
        // Draining the byte keeps the notifier from firing again for the same signal.
        QObject::connect(notifier, &QSocketNotifier::activated, g_instance, [] {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(g_pipe[0], &byte, 1);
            g_instance->raise();
        });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
#endif
    return g_instance;
}

CliInterrupt *CliInterrupt::instance()
{
    return g_instance;
}

// Emits interrupted() at most once. Later calls find the flag already set and return.
void CliInterrupt::raise()
{
    if (m_interrupted)
        return;
    m_interrupted = true;
    emit interrupted();
}
