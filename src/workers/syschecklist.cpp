#include "workers/syschecklist.h"

#include "core/engine.h"
#include "core/global.h"
#include "platform/platform.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>

namespace {
// "C:\Windows\": every listed path is built on the Windows folder, which the file server mirrors.
const int kWindowsPrefixLength = 11;
}

QString SysCheckList::listFilePath()
{
    return Global::strCurrentPath + QLatin1Char('\\') + engineEdition().checkList;
}

QString SysCheckList::exclusionFilePath()
{
    const QString dataPath = Global::dataPath();
    if (dataPath.isEmpty())
        return QString();
    // Backslashes become '/' on every platform: the host opens it, and Windows takes '/' as well.
    return QStringLiteral("%1\\fixwarden\\file.dat").arg(dataPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QStringList SysCheckList::readExclusions()
{
    const QString path = exclusionFilePath();
    QStringList lines;
    if (path.isEmpty()) {
        qCDebug(lcRules) << "no shared data folder, nothing is excluded from the system scan";
        return lines;
    }
    // Opening it read-write creates it, so the user finds an empty file to fill in.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!platform::files().openRegularFile(path, QIODevice::ReadWrite | QIODevice::Text, &file)) {
        qCWarning(lcRules) << "the system scan's exclusion list" << path << "cannot be read, nothing is excluded:" << file.errorString();
        return lines;
    }
    QTextStream in(&file);
    while (!in.atEnd())
        lines << in.readLine();
    return lines;
}

bool SysCheckList::isFileNotCheck(const QString &name)
{
    return readExclusions().contains(name);
}

QString SysCheckList::skipReason()
{
    return engineEdition().systemScanSkipReason;
}

void SysCheckList::LoadSysCheckDatFiles(QStringList *checkList, QString *skipReason)
{
    const QString reason = SysCheckList::skipReason();
    if (skipReason)
        *skipReason = reason;
    if (!reason.isEmpty()) {
        qCInfo(lcRules).noquote() << "system file scan skipped:" << reason;
        return;
    }
    const QString windowsPrefix = platform::current().system().systemDirectory().left(kWindowsPrefixLength);
    const QString listPath = listFilePath();
    const QString host = platform::hostPath(listPath);
    QFile file(host);
    if (host.isEmpty() || !platform::files().openRegularFile(host, QIODevice::ReadOnly | QIODevice::Text, &file)) {
        qCWarning(lcRules) << "the system scan's check list" << listPath << "cannot be read, no system file is checked:" << file.errorString();
        return;
    }
    // Read once for the whole list rather than once per line: the same answer, without N reads.
    const QStringList lines = readExclusions();
    const QSet<QString> excluded(lines.cbegin(), lines.cend());

    QTextStream in(&file);
    QString prefix;   // names before the first section stand as written
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1Char('['))) {
            const int open = line.indexOf(QLatin1Char('['));
            const int close = line.indexOf(QLatin1Char(']'));
            prefix = windowsPrefix + line.mid(open + 1, close - open - 1) + QLatin1Char('\\');
        } else if (!excluded.contains(line)) {
            checkList->append(prefix + line);
        }
    }
}
