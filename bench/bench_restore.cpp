// 200 system files restored from a solid install image (ESD) through the restore sources, one pass ahead and
// then file by file as a repair takes them, against wimextract of the same 200 files; with the peak memory
// of each. The image holds FIXWARDEN_BENCH_RESTORE_MB megabytes (default 1024) of files that compress as
// program files do, in 1 MiB files; the 200 are spread over all of it.
#include "benchcommon.h"
#include "restore/restorechain.h"
#include "support/targetbuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Bytes that compress about as a program file does: runs of a small alphabet with random spots.
QByteArray payload(quint32 seed, int size)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(100) < 70 ? "ABCDEFGH"[i % 8] : random.bounded(256));
    return bytes;
}

long peakKiB(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::printLoad("bench_restore");
    const int megabytes = qEnvironmentVariableIsSet("FIXWARDEN_BENCH_RESTORE_MB")
                              ? qEnvironmentVariableIntValue("FIXWARDEN_BENCH_RESTORE_MB")
                              : 1024;
    const int files = qMax(megabytes, 200);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    TargetBuilder::WindowsSpec home = TargetBuilder::spec(TargetBuilder::Windows10Homex64);
    home.kernel32Version = QStringLiteral("10.0.19041.1");
    QDir().mkpath(dir.filePath(QStringLiteral("target")));
    TargetBuilder target(dir.filePath(QStringLiteral("target")));
    target.useWindows(home);
    if (!target.write())
        return 1;
    target.activate();

    // The image is made once per size and may be kept between runs (FIXWARDEN_BENCH_RESTORE_IMAGE_DIR): making
    // a solid image of a gigabyte takes far longer than what is measured, and is not part of it.
    const QString imageDir = qEnvironmentVariableIsSet("FIXWARDEN_BENCH_RESTORE_IMAGE_DIR")
                                 ? qEnvironmentVariable("FIXWARDEN_BENCH_RESTORE_IMAGE_DIR")
                                 : dir.path();
    const QString esd = imageDir + QStringLiteral("/install-%1mb.esd").arg(megabytes);
    const QString capture = dir.filePath(QStringLiteral("capture/Windows/System32"));
    const bool haveImage = QFileInfo::exists(esd);
    if (!haveImage)
        QDir().mkpath(capture);
    const int size = int(qint64(megabytes) * 1024 * 1024 / files);
    QStringList wanted;
    QStringList listed;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("file%1.dll").arg(i, 5, 10, QLatin1Char('0'));
        if (!haveImage) {
            QFile file(capture + QLatin1Char('/') + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(payload(quint32(i), size)) != size)
                return 1;
        }
        if (i % (files / 200) == 0 && wanted.size() < 200) {
            wanted << QStringLiteral("C:\\Windows\\System32\\") + name;
            listed << QStringLiteral("/Windows/System32/") + name;
        }
    }
    if (!haveImage) {
        std::printf("capturing %d MB in %d files as a solid ESD...\n", megabytes, files);
        std::fflush(stdout);
        QDir().mkpath(imageDir);
        const QString partial = esd + QStringLiteral(".part");
        if (!run(QStringLiteral("wimcapture"),
                 {dir.filePath(QStringLiteral("capture")), partial, QStringLiteral("bench"), QStringLiteral("--solid"),
                  QStringLiteral("--image-property"), QStringLiteral("WINDOWS/EDITIONID=Core"),
                  QStringLiteral("--image-property"), QStringLiteral("WINDOWS/ARCH=9"),
                  QStringLiteral("--image-property"), QStringLiteral("WINDOWS/VERSION/BUILD=19041")})
            || !QFile::rename(partial, esd))
            return 1;
        QDir(dir.filePath(QStringLiteral("capture"))).removeRecursively();
    } else {
        std::printf("using the image made before: %s\n", qPrintable(esd));
    }
    const long capturePeak = peakKiB(RUSAGE_CHILDREN);

    // wimextract of the same 200 files, and the restore sources as a repair asks them, in turns on the same
    // image; each side's median over the rounds is compared.
    QFile list(dir.filePath(QStringLiteral("list.txt")));
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    list.write(listed.join(QLatin1Char('\n')).toUtf8() + '\n');
    list.close();
    const int rounds = qEnvironmentVariableIsSet("FIXWARDEN_BENCH_ROUNDS")
                           ? qMax(1, qEnvironmentVariableIntValue("FIXWARDEN_BENCH_ROUNDS"))
                           : 3;
    QVector<qint64> extractTimes;
    QVector<qint64> restoreTimes;
    const long before = peakKiB(RUSAGE_SELF);
    int restored = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString extracted = dir.filePath(QStringLiteral("extract"));
        QDir(extracted).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        if (!run(QStringLiteral("wimextract"), {esd, QStringLiteral("1"), QStringLiteral("@") + list.fileName(),
                                                QStringLiteral("--dest-dir=") + extracted,
                                                QStringLiteral("--no-acls"), QStringLiteral("--no-attributes")}))
            return 1;
        extractTimes << timer.elapsed();

        const QString work = dir.filePath(QStringLiteral("work"));
        QDir(work).removeRecursively();
        timer.restart();
        RestoreChain chain(RestoreTarget::ofEngine());
        chain.addPath(esd);
        chain.prefetch(wanted, work, [] { return false; });
        restored = 0;
        for (const QString &path : qAsConst(wanted))
            restored += chain.restore(path, work).restored ? 1 : 0;
        restoreTimes << timer.elapsed();
    }
    const long extractPeak = peakKiB(RUSAGE_CHILDREN);
    const long restorePeak = peakKiB(RUSAGE_SELF);
    const auto median = [](QVector<qint64> times) {
        std::sort(times.begin(), times.end());
        return times.at(times.size() / 2);
    };
    const auto joined = [](const QVector<qint64> &times) {
        QStringList parts;
        for (qint64 t : times)
            parts << QString::number(t);
        return parts.join(QLatin1Char(' ')).toStdString();
    };
    const qint64 restoreMs = median(restoreTimes);
    const qint64 extractMs = median(extractTimes);

    std::printf("restore sources: %d of %d files, median %lld ms of %d rounds (%s), peak %ld KiB (%ld KiB before)\n",
                restored, int(wanted.size()), static_cast<long long>(restoreMs), rounds,
                joined(restoreTimes).c_str(), restorePeak, before);
    std::printf("wimextract:      %d files, median %lld ms (%s), peak %ld KiB%s\n", int(wanted.size()),
                static_cast<long long>(extractMs), joined(extractTimes).c_str(), extractPeak,
                extractPeak == capturePeak ? " (wimcapture's peak: the larger of the two)" : "");
    std::printf("ratio: %.2f (goal: at most 1.20)\n", extractMs > 0 ? double(restoreMs) / double(extractMs) : 0.0);
    TargetBuilder::deactivate();
    return restored == int(wanted.size()) ? 0 : 1;
}
