#include "platform/offline/hivecommitrecord.h"

#include "platform/offline/hivecommit.h"
#include "platform/offline/hiveidentity.h"
#include "util/logcategories.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace offline {
namespace {

const QByteArray kMagic = QByteArrayLiteral("fixwarden-commit 1");

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool renameFile(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    qCWarning(lcPlatform) << "cannot rename" << from << "to" << to << strerror(errno);
    return false;
}

} // namespace

QByteArray HiveCommitRecord::headerHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.read(HiveHeader::kSize), QCryptographicHash::Sha256).toHex();
}

bool HiveCommitRecord::write(const QString &folder, const QStringList &hivePaths, QString *reason)
{
    // Paths are kept relative to the record, so the record still holds when the target is mounted
    // elsewhere next time. Each line: the hashes of the old and the new file's header block, the path.
    const QDir dir(folder);
    QByteArray text = kMagic + '\n';
    for (const QString &hive : hivePaths) {
        text += headerHash(hive) + '\t' + headerHash(HiveCommit::newPath(hive)) + '\t'
                + dir.relativeFilePath(hive).toUtf8() + '\n';
    }
    const QString path = dir.filePath(QLatin1String(kFileName));
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    errno = 0;
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
                    && file.flush() && ::fsync(file.handle()) == 0;
    int error = errno ? errno : EIO;
    file.close();
    if (ok && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    else if (ok)
        error = 0;
    if (error != 0) {
        ::unlink(QFile::encodeName(part).constData());
        *reason = QStringLiteral("cannot write the commit record in %1: %2")
                      .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(strerror(error)));
        qCWarning(lcPlatform).noquote() << *reason;
        return false;
    }
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    m_path = path;
    return true;
}

void HiveCommitRecord::remove()
{
    if (m_path.isEmpty())
        return;
    ::unlink(QFile::encodeName(m_path).constData());
    syncPath(QFileInfo(m_path).absolutePath(), O_RDONLY | O_DIRECTORY);
    m_path.clear();
}

bool HiveCommitRecord::recover(const QString &folder)
{
    if (folder.isEmpty())
        return true;
    const QDir dir(folder);
    const QString path = dir.filePath(QLatin1String(kFileName));
    ::unlink(QFile::encodeName(path + QStringLiteral(".part")).constData()); // never took effect
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    QVector<Entry> entries;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    if (lines.value(0) != kMagic) {
        qCWarning(lcPlatform) << "commit record not understood, left alone:" << path;
        return false;
    }
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields.size() != 3)
            continue;
        entries.append({QDir::cleanPath(dir.absoluteFilePath(QString::fromUtf8(fields[2]))), fields[0], fields[1]});
    }

    // A hive has taken its new file once the new file is gone from beside it. The commit is undone when
    // every hive can go back: those that took their new file still hold it (nothing wrote them since).
    // Where one was written since, it cannot go back: the commit is finished instead, when every hive
    // still waiting for its new file still holds the old one.
    bool allInstalled = true;
    bool canUndo = true;
    bool canFinish = true;
    for (const Entry &e : qAsConst(entries)) {
        const bool installed = !exists(HiveCommit::newPath(e.hivePath));
        allInstalled = allInstalled && installed;
        if (installed && exists(HiveCommit::oldPath(e.hivePath)) && headerHash(e.hivePath) != e.newHeaderHash)
            canUndo = false;
        const QString holder = exists(e.hivePath) ? e.hivePath : HiveCommit::oldPath(e.hivePath);
        if (!installed && headerHash(holder) != e.oldHeaderHash)
            canFinish = false;
    }
    const bool finish = allInstalled || (!canUndo && canFinish);
    if (!canUndo && !canFinish) {
        qCWarning(lcPlatform) << "an interrupted registry write can be neither finished nor undone: registry files"
                              << "were written since; the files beside them in" << folder
                              << "are left for a technician";
        return false;
    }
    bool ok = true;
    for (const Entry &e : qAsConst(entries)) {
        const QString old = HiveCommit::oldPath(e.hivePath);
        const QString fresh = HiveCommit::newPath(e.hivePath);
        const bool installed = !exists(fresh);
        if (finish) {
            if (!installed)
                ok = renameFile(fresh, e.hivePath) && ok;
            ::unlink(QFile::encodeName(old).constData());
        } else if (installed) {
            if (exists(old))
                ok = renameFile(old, e.hivePath) && ok;
        } else {
            // Not installed: the new file goes; the hive keeps (or gets back) its old file.
            if (exists(old)) {
                if (exists(e.hivePath))
                    ::unlink(QFile::encodeName(old).constData());
                else
                    ok = renameFile(old, e.hivePath) && ok;
            }
            ::unlink(QFile::encodeName(fresh).constData());
        }
        syncPath(QFileInfo(e.hivePath).absolutePath(), O_RDONLY | O_DIRECTORY);
    }
    if (!ok)
        return false;
    qCWarning(lcPlatform).noquote() << (finish ? "finished" : "undid") << "an interrupted registry write of"
                                    << entries.size() << "hive file(s) in" << QDir::toNativeSeparators(folder);
    ::unlink(QFile::encodeName(path).constData());
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    return true;
}

} // namespace offline
} // namespace platform
