#pragma once
// What every benchmark prints beside its figures: the machine's load when it starts (figures taken on a
// busy machine say little), whether this is the big run (scripts/bench --big), and the process's memory.
// Benchmarks only; single-threaded helpers.

#include <QByteArray>
#include <QFile>
#include <QVector>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// /proc/loadavg as read now, printed with the benchmark's name.
inline void printLoad(const char *name)
{
    // Each figure shows as soon as it is taken, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray text = load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("unknown");
    std::printf("%s: load at start %s (take figures with nothing else running, the median of several runs)\n",
                name, text.constData());
}

// The big sizes (a million files, a million values, 300 000 findings) run only when asked for.
inline bool bigRun(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--big") == 0)
            return true;
    }
    const char *env = std::getenv("FIXWARDEN_BENCH_BIG");
    return env && *env && std::strcmp(env, "0") != 0;
}

// One field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 where there is none.
inline qint64 procStatusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The median of the figures of several rounds (the upper middle one of an even count); -1 for none.
inline qint64 median(QVector<qint64> figures)
{
    if (figures.isEmpty())
        return -1;
    std::sort(figures.begin(), figures.end());
    return figures.at(figures.size() / 2);
}

// Resets the peak figure so a step's own peak can be read (Linux 4.0+); false where it cannot.
inline bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace bench
