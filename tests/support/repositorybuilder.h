#pragma once
// Runs tools/make-repository, the builder of a file server's signed list of files, as the tests need it:
// "--make-key <folder>" for a key pair, "--key <private key> <server folder>" to sign a folder.

#include <QProcess>
#include <QStringList>

inline bool runRepositoryBuilder(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("python3"),
               QStringList{QStringLiteral(FIXWARDEN_SOURCE_DIR "/tools/make-repository")} + arguments);
    return tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
