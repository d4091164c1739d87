#include "workers/damagedfiles.h"

#include "core/global.h"
#include "core/tool.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "util/logcategories.h"
#include "workers/redirectionoff.h"
#include "workers/systemfilecheck.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DamagedFiles {

QString folder()
{
    return Global::dataFolder() + QStringLiteral("/Damaged/")
           + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

bool keep(const QString &path, const QString &host, QString *reason)
{
    // "C:\\Windows\\System32\\a.dll" is kept as "Windows/System32/a.dll" below the day's folder; a path that
    // climbs or names nothing is refused rather than written somewhere else.
    const QStringList parts = path.mid(path.indexOf(QLatin1Char('\\')) + 1).split(QLatin1Char('\\'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
            || part.contains(QLatin1Char('/'))) {
            *reason = QStringLiteral("The file name is invalid");
            return false;
        }
    }
    QFile damaged(host);
    if (!platform::files().openRegularFile(host, QIODevice::ReadOnly, &damaged)) {
        *reason = QStringLiteral("Cannot read the damaged file to keep it: %1").arg(damaged.errorString());
        return false;
    }
    const QByteArray kept = damaged.readAll();
    if (damaged.error() != QFileDevice::NoError) {
        *reason = QStringLiteral("Cannot read the damaged file to keep it: %1").arg(damaged.errorString());
        return false;
    }
    damaged.close();
    const QString target = folder() + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        *reason = QStringLiteral("Cannot create the folder for the damaged file: %1")
                      .arg(QFileInfo(target).absolutePath());
        return false;
    }
    // The first copy kept on a day is the one to go back to; a later repair of the same file keeps its own
    // beside it.
    QString keptAt = target;
    for (int n = 2; QFileInfo::exists(keptAt) || QFileInfo(keptAt).isSymLink(); ++n) {
        if (n > 99) {
            *reason = QStringLiteral("Too many damaged copies of the file are kept today");
            return false;
        }
        keptAt = target + QStringLiteral(".%1").arg(n);
    }
    if (!Tool::writeNewFileWhole(keptAt, kept, QString(), reason)) {
        *reason = QStringLiteral("Cannot keep the damaged file: %1").arg(*reason);
        return false;
    }
    qCInfo(lcWorkers) << "damaged system file kept:" << path << "->" << keptAt;
    return true;
}

bool replace(const QString &path, const QByteArray &bytes, const QString &journal, QString *reason, bool *deferred)
{
    *deferred = false;
    // Only a whole copy of this Windows' build goes in: the list proves where it came from, not that it fits.
    const int targetBuild = SystemFileCheck::readTargetBuild();
    const SystemFileVerdict copy = SystemFileCheck::checkContent(path, bytes, targetBuild);
    if (!copy.sound) {
        *reason = QStringLiteral("The copy cannot replace it: %1").arg(copy.reason);
        return false;
    }
    // A program file's build must be seen to match: a copy without a version, or a Windows whose build
    // cannot be told, proves nothing.
    if (SystemFileCheck::mustBeProgram(path) && (targetBuild <= 0 || copy.version.isEmpty())) {
        *reason = targetBuild <= 0 ? QStringLiteral("The copy cannot be verified: this Windows' build cannot be told")
                                   : QStringLiteral("The copy cannot be verified: it carries no version");
        return false;
    }
    // The file is judged again as it is now: one the user put right since the scan is left alone, and
    // nothing but a file is ever moved aside.
    const SystemFileVerdict now = SystemFileCheck(targetBuild).check(path);
    // A file found changed is sound to look at: it is still damaged while it has the copy's version and
    // other content.
    bool stillChanged = false;
    if (now.sound && !copy.version.isEmpty() && now.version == copy.version) {
        platform::Sha256 hash;
        hash.addData(bytes.constData(), bytes.size());
        stillChanged = now.sha256 != hash.result();
    }
    if (now.sound && !stillChanged) {
        *reason = QStringLiteral("It is no longer damaged; left as it is");
        return false;
    }
    if (!now.sound
        && (now.state == SystemFileState::NotAFile || now.state == SystemFileState::NotChecked
            || now.state == SystemFileState::Missing)) {
        *reason = now.state == SystemFileState::Missing ? QStringLiteral("It went away since the scan")
                                                        : QStringLiteral("Not replaced: %1").arg(now.reason);
        return false;
    }
    RedirectionOff realSystemFolder(path);
    platform::Files &files = platform::files();
    const QString host = files.hostPath(path);
    if (host.isEmpty()) {
        *reason = QStringLiteral("Its place cannot be reached");
        return false;
    }
    if (!keep(path, host, reason))
        return false;
    const bool written = Tool::writeFileReplacing(host, bytes, journal, reason, deferred);
    files.forget(path);
    return written;
}

} // namespace DamagedFiles
