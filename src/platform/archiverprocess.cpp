#include "platform/archiverprocess.h"

#include "platform/platform.h"

#include <QFileInfo>
#include <QProcess>

namespace platform {

namespace {
bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}
} // namespace

bool runArchiver(Shell &shell, const QString &programHost, const QString &archiveHost, const QString &folderHost,
                 int timeoutMs, QString *reason)
{
    if (programHost.isEmpty())
        return fail(reason, QStringLiteral("no archive program"));
    QProcess process;
    process.setProgram(programHost);
    // Absolute paths, so a name can never be taken for a switch.
    process.setArguments({QStringLiteral("x"), QFileInfo(archiveHost).absoluteFilePath(),
                          QStringLiteral("-o") + QFileInfo(folderHost).absoluteFilePath(), QStringLiteral("-y")});
    process.setProcessChannelMode(QProcess::MergedChannels);
    shell.hideWindowOf(process);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return fail(reason, QStringLiteral("cannot start %1: %2").arg(programHost, process.errorString()));
    if (!process.waitForFinished(timeoutMs)) {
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

} // namespace platform
