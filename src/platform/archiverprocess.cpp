/*
 * Unpacks an archive with an external archive program in two runs. The first run asks for a
 * technical listing and checks each entry's size, and their sum, against the unpack limits. The
 * second run extracts into the folder. The limits live in one mutex-guarded global, copied out by
 * unpackLimits and replaced by setUnpackLimitsForTests. The budget is the total limit, or the free
 * space less what must stay free when that is smaller. Every failure returns false, with its text
 * written through the optional reason pointer.
 */
#include "platform/archiverprocess.h"

#include "platform/platform.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStorageInfo>

namespace platform {

namespace {
// reason may be null, in which case only false is returned.
bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

// Guards g_limits, which can be read from other threads while tests replace it.
QMutex g_limitsMutex;
UnpackLimits g_limits;

// Runs the program with arguments to its end; false, with the reason, when it did not end well.
bool runToEnd(Shell &shell, QProcess &process, const QString &programHost, const QStringList &arguments,
              int timeoutMs, QString *reason)
{
    process.setProgram(programHost);
    process.setArguments(arguments);
    // Merged channels, so readAll returns the program's errors and its normal output together.
    process.setProcessChannelMode(QProcess::MergedChannels);
    shell.hideWindowOf(process);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return fail(reason, QStringLiteral("cannot start %1: %2").arg(programHost, process.errorString()));
    if (!process.waitForFinished(timeoutMs)) {
        // A program that overruns is killed and waited for, so it does not outlive the call.
        process.kill();
        process.waitForFinished();
        return fail(reason, QStringLiteral("still running after %1 ms, ended").arg(timeoutMs));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return fail(reason, QStringLiteral("exit code %1: %2")
                                .arg(process.exitCode())
                                .arg(QString::fromLocal8Bit(process.readAll()).trimmed()));
    }
    return true;
}

// Holds the sizes a technical listing ("l -slt") gives against the limits.
bool listingWithinLimits(const QByteArray &listing, const UnpackLimits &limits, qint64 budget, bool byFreeSpace,
                         QString *reason)
{
    qint64 total = 0;
    bool inEntries = false;
    QString path;
    for (const QByteArray &raw : listing.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.startsWith(QLatin1String("----------"))) {
            inEntries = true;
            continue;
        }
        if (!inEntries)
            continue;
        if (line.startsWith(QLatin1String("Path = "))) {
            path = line.mid(7);
        } else if (line.startsWith(QLatin1String("Size = "))) {
            bool ok = false;
            const qint64 size = line.mid(7).toLongLong(&ok);
            if (!ok)
                continue;   // a folder's empty size
            if (size > limits.perFile) {
                return fail(reason, QStringLiteral("%1 unpacks to more than %2, the most one file of an archive may have")
                                        .arg(path, unpackSizeText(limits.perFile)));
            }
            total += size;
            if (total > budget) {
                return fail(reason, byFreeSpace
                                        ? QStringLiteral("the archive unpacks to more than the free space allows")
                                        : QStringLiteral("the archive unpacks to more than %1, the most an archive "
                                                         "may unpack to").arg(unpackSizeText(limits.total)));
            }
        }
    }
    return true;
}
} // namespace

UnpackLimits unpackLimits()
{
    QMutexLocker lock(&g_limitsMutex);
    return g_limits;
}

void setUnpackLimitsForTests(const UnpackLimits &limits)
{
    QMutexLocker lock(&g_limitsMutex);
    g_limits = limits;
}

qint64 unpackBudget(const UnpackLimits &limits, const QString &folderHost, bool *byFreeSpace)
{
    // A freeSpace of zero or more replaces the measured space; a negative free value, meaning
    // unknown, leaves the total limit.
    const qint64 free = limits.freeSpace >= 0 ? limits.freeSpace : QStorageInfo(folderHost).bytesAvailable();
    *byFreeSpace = false;
    // Example: total 500 MiB, free 600 MiB, keepFree 200 MiB: 400 < 500, so the budget is 400 MiB
    // and the free space is named. When free is below keepFree the budget is 0.
    if (free >= 0 && free - limits.keepFree < limits.total) {
        *byFreeSpace = true;
        return qMax<qint64>(0, free - limits.keepFree);
    }
    return limits.total;
}

QString unpackSizeText(qint64 bytes)
{
    // 3145728 gives "3 MiB", 2048 gives "2 KiB", 1536 and 0 give "1536 bytes" and "0 bytes".
    if (bytes > 0 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes > 0 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

bool runArchiver(Shell &shell, const QString &programHost, const QString &archiveHost, const QString &folderHost,
                 int timeoutMs, QString *reason)
{
    if (programHost.isEmpty())
        return fail(reason, QStringLiteral("no archive program"));
    // The archive path is made absolute and used for both runs.
    const QString archive = QFileInfo(archiveHost).absoluteFilePath();
    // What the archive says it holds, before anything is written: 7-Zip writes every entry whole.
    {
        QProcess listing;
        if (!runToEnd(shell, listing, programHost, {QStringLiteral("l"), QStringLiteral("-slt"), archive}, timeoutMs,
                      reason))
            return false;
        // A copy of the limits, so both checks use the same values even if they are replaced
        // meanwhile.
        const UnpackLimits limits = unpackLimits();
        bool byFreeSpace = false;
        const qint64 budget = unpackBudget(limits, folderHost, &byFreeSpace);
        if (!listingWithinLimits(listing.readAll(), limits, budget, byFreeSpace, reason))
            return false;
    }
    QProcess process;
    // Absolute paths, so a name can never be taken for a switch.
    if (!runToEnd(shell, process, programHost,
                  {QStringLiteral("x"), archive, QStringLiteral("-o") + QFileInfo(folderHost).absoluteFilePath(),
                   QStringLiteral("-y")},
                  timeoutMs, reason))
        return false;
    return true;
}

} // namespace platform
