// The damage check of a system scan against sha256sum: about 600 program files of some 300 MB in a mounted
// target, each judged by SystemFileCheck (one read: hash, zero test, PE headers and version), against one
// sha256sum run over the same files. Both run on a warm cache (the first round reads the files in), five
// times each; the median of each is compared. Goal: the check takes at most 1.3 times sha256sum's time.
// Usage: bench_damagecheck [files] [total MB]
#include "benchcommon.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"
#include "support/testfileserver.h"

#include "workers/systemfilecheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray programOf(int index, qint64 size)
{
    PeWriter pe;
    pe.machine = PeWriter::Amd64;
    pe.dll = true;
    pe.setVersion(10, 0, 19041, quint16(1000 + index % 3000));
    QByteArray bytes = pe.image();
    if (bytes.size() < size)
        bytes += ServedFiles::patterned(size - bytes.size());
    return bytes;
}

qint64 runSha256sum(const QStringList &hostFiles)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("sha256sum"), hostFiles);
    if (!process.waitForStarted() || !process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::printLoad("bench_damagecheck");
    const int files = argc > 1 ? QByteArray(argv[1]).toInt() : 600;
    const qint64 totalMb = argc > 2 ? QByteArray(argv[2]).toLongLong() : 300;
    if (QStandardPaths::findExecutable(QStringLiteral("sha256sum")).isEmpty()) {
        std::printf("sha256sum is not installed: nothing to compare with\n");
        return 1;
    }

    QTemporaryDir dir;
    TargetBuilder target(dir.path());
    TargetBuilder::WindowsSpec spec = TargetBuilder::spec(TargetBuilder::Windows10Homex64);
    spec.kernel32Version = QStringLiteral("10.0.19041.1");
    target.useWindows(spec);
    if (!dir.isValid() || !target.write()) {
        std::printf("cannot build the target\n");
        return 1;
    }
    // Sizes spread as a system folder's are: many small files, a few large ones, the total as asked.
    QStringList paths;
    QStringList hosts;
    const qint64 total = totalMb << 20;
    qint64 written = 0;
    for (int i = 0; i < files; ++i) {
        const qint64 share = total / files;
        const qint64 size = i % 50 == 0 ? share * 10 : share * 40 / 49;
        const QString path = QStringLiteral("C:\\Windows\\System32\\file%1.dll").arg(i);
        if (!target.addFile(path, programOf(i, size))) {
            std::printf("cannot write %s\n", qPrintable(path));
            return 1;
        }
        written += size;
        paths << path;
        hosts << target.hostPath(path);
    }
    target.activate();

    const int build = SystemFileCheck::readTargetBuild();
    std::printf("%d files, %.0f MB, target build %d\n", files, double(written) / (1 << 20), build);
    if (runSha256sum(hosts) < 0) {
        std::printf("sha256sum failed\n");
        return 1;
    }

    // Five rounds, each side's median compared: the first round also warms the page cache for both.
    QVector<qint64> checkTimes;
    QVector<qint64> sumTimes;
    int damaged = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        SystemFileCheck check(build);
        damaged = 0;
        for (const QString &path : qAsConst(paths))
            damaged += check.check(path).sound ? 0 : 1;
        const qint64 checkNs = timer.nsecsElapsed();
        const qint64 sumNs = runSha256sum(hosts);
        checkTimes << checkNs;
        sumTimes << sumNs;
        std::printf("round %d: check %.1f ms, sha256sum %.1f ms\n", round + 1, checkNs / 1e6, sumNs / 1e6);
    }
    std::sort(checkTimes.begin(), checkTimes.end());
    std::sort(sumTimes.begin(), sumTimes.end());
    const qint64 check = checkTimes.at(checkTimes.size() / 2);
    const qint64 sum = sumTimes.at(sumTimes.size() / 2);
    std::printf("median: check %.1f ms, sha256sum %.1f ms, ratio %.2f (goal <= 1.30); %d flagged (expected 0)\n",
                check / 1e6, sum / 1e6, double(check) / double(sum), damaged);
    TargetBuilder::deactivate();
    return damaged == 0 ? 0 : 1;
}
