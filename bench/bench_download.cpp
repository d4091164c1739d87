// Download throughput over loopback: the downloader against curl on the same URL, from the test file server
// and from nginx, and what a transfer stalled once at half costs on the wire.
// Usage: bench_download [size in MB, default 200] [runs per server, default 5]

#include "benchcommon.h"
#include "util/timing.h"
#include "net/filedownload.h"
#include "support/testfileserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {

// Creates the parent folders, then writes size bytes in 1 MiB blocks; false when the file cannot
// be opened or a write comes up short.
bool writeBigFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The block is filled once and reused for every write, so the file is that 1 MiB pattern
    // repeated.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + i / 251) & 0xff);
    for (qint64 written = 0; written < size;) {
        // Only the last block is trimmed: for a size of 1.5 MiB, one full block is written, then
        // 512 KiB.
        const qint64 n = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

// Seconds for one download by the downloader; < 0 on failure.
double timeDownload(const QString &url, const QString &path, qint64 expectedSize)
{
    // The old file is removed first so that the size check below can only see bytes from this
    // download.
    QFile::remove(path);
    FileDownload download;
    // The spy exists before start(), so a finished signal emitted at once is still caught; the
    // isEmpty() test then skips the wait.
    QSignalSpy finished(&download, &FileDownload::finished);
    QElapsedTimer timer;
    timer.start();
    download.start(url, path);
    if (finished.isEmpty() && !finished.wait(600000))
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Success needs both an ok result and the exact expected size; a timeout after 600 s also
    // gives -1.
    const bool ok = finished.first().at(0).value<DownloadResult>().ok() && QFileInfo(path).size() == expectedSize;
    QFile::remove(path);
    return ok ? seconds : -1;
}

double timeCurl(const QString &curl, const QString &url, const QString &path, qint64 expectedSize)
{
    QFile::remove(path);
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    // With -f, curl exits nonzero on an HTTP error, so a failed transfer gives -1 instead of a
    // timed error page.
    process.start(curl, {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), path, url});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = QFileInfo(path).size() == expectedSize;
    QFile::remove(path);
    return ok ? seconds : -1;
}

// Takes its own copy, so sorting leaves the caller's list alone; -1 when empty. For an even count
// it averages the middle two: 3, 1, 2, 4 gives (2 + 3) / 2 = 2.5.
double median(QVector<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Only the downloader's failures are counted; a failed curl run, or no curl at all (c = -1), is
// simply left out of curl's median.
void compare(const char *server, const QString &curl, const QString &url, const QString &out, qint64 size, int runs)
{
    const double mb = size / 1048576.0;
    // Interleaved, so both see the same machine load; the median, so one disturbed run does not decide.
    QVector<double> downloads;
    QVector<double> curls;
    int failures = 0;
    for (int round = 0; round < runs; ++round) {
        const double h = timeDownload(url, out, size);
        const double c = curl.isEmpty() ? -1 : timeCurl(curl, url, out, size);
        // A run of -1 stays out of the median rather than pulling it down.
        if (h > 0)
            downloads << h;
        else
            ++failures;
        if (c > 0)
            curls << c;
        std::printf("%-12s run %d: FileDownload %.2f s, curl %.2f s\n", server, round + 1, h, c);
    }
    const double medianDownload = median(downloads);
    const double medianCurl = median(curls);
    // Throughput is size in MiB over the median seconds: 200 MiB in 0.5 s prints 400 MB/s; with no
    // successful run it prints 0.
    std::printf("%-12s FileDownload %8.1f MB/s (median %.2f s of %d runs, %d failed)\n", server,
                medianDownload > 0 ? mb / medianDownload : 0.0, medianDownload, int(downloads.size()), failures);
    std::printf("%-12s curl         %8.1f MB/s (median %.2f s of %d runs)\n", server,
                medianCurl > 0 ? mb / medianCurl : 0.0, medianCurl, int(curls.size()));
    if (medianDownload > 0 && medianCurl > 0)
        std::printf("%-12s FileDownload/curl throughput ratio %.2f (medians)\n", server, medianCurl / medianDownload);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::printLoad("bench_download");
    const qint64 sizeMb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const qint64 size = sizeMb * 1048576;
    // A run count below 1 is raised to 1, so the median is never taken over an empty round list by
    // choice.
    const int runs = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 5;

    // The served folder and the download folder are separate, so a download never overwrites the
    // file being served.
    QTemporaryDir root;
    QTemporaryDir local;
    const QString remote = QStringLiteral("/bench/big.bin");
    if (!root.isValid() || !local.isValid() || !writeBigFile(root.path() + remote, size)) {
        std::fprintf(stderr, "cannot write the %lld MB test file\n", sizeMb);
        return 1;
    }
    const QString out = local.path() + QStringLiteral("/big.bin");
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    std::printf("file %lld MB over 127.0.0.1, %d runs each%s\n", sizeMb, runs, curl.isEmpty() ? " (curl not found)" : "");

    {
        TestFileServer server(root.path());
        if (!server.start()) {
            std::fprintf(stderr, "test file server did not start\n");
            return 1;
        }
        compare("testserver", curl, server.url(remote), out, size, runs);

        // One stall at half: the transfer resumes with a ranged request after the stall limit. The limit is
        // shortened so the run does not wait 15 s; the bytes on the wire do not depend on it.
        Timing::setForTests(Timing::DownloadTick, 100);
        Timing::setForTests(Timing::DownloadStall, 1000);
        TestFileServer::Rule stall;
        // With the default 200 MB, the server stalls once after 100 MB of the body.
        stall.stallAfter = size / 2;
        server.setRule(remote, stall);
        // Both counters start from zero here, so the figures printed cover only the stalled
        // download.
        server.resetBytesSent();
        server.clearRequests();
        const double seconds = timeDownload(server.url(remote), out, size);
        const qint64 sent = server.bytesSent();
        std::printf("stalled once at half: %s, %d requests, %lld bytes on the wire for %lld bytes of file "
                    "(ratio %.4f), %.2f s including a %.1f s stall limit\n",
                    seconds > 0 ? "complete" : "FAILED", int(server.requests().size()), sent, size,
                    double(sent) / double(size), seconds, Timing::ms(Timing::DownloadStall) / 1000.0);
        // Restored here so that the nginx runs below use the default tick and stall limit.
        Timing::restoreDefaults();
    }

    LoopbackNginx nginx(root.path());
    // A missing nginx ends the run with success; nginx being installed but failing to start ends
    // it with 1.
    if (!LoopbackNginx::available()) {
        std::printf("nginx       not installed, skipped\n");
        return 0;
    }
    if (!nginx.start()) {
        std::printf("nginx       did not start: %s\n", qPrintable(nginx.errorText()));
        return 1;
    }
    compare("nginx", curl, nginx.url(remote), out, size, runs);
    return 0;
}
