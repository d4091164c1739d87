/*
 * Serves files for a restore from another Windows installation, reached through a folder that
 * stands for its C:\. open() checks the folder and refuses the target's own Windows. It then opens
 * the installation through the platform backend and compares its edition text, build and
 * architecture with the target's; only when all three match is m_fits set. fetch() needs m_fits,
 * maps a path below the target's Windows folder to the same path below the installation's Windows
 * folder, and copies that file to a new host file. Every failure text is prefixed with label(), so
 * the user sees which source refused.
 */
#include "restore/installationsource.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Finds a direct subfolder by name in any letter case, as Windows matches names, and returns its
// path spelled as it is on disk. For example, "windows" finds a folder spelled "WINDOWS". The
// result is empty when there is no such folder or the folder cannot be listed.
QString childOf(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    for (const QString &entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return QString();
}

} // namespace

InstallationSource::InstallationSource(const QString &root) : m_root(root) {}

InstallationSource::~InstallationSource() = default;

bool InstallationSource::looksLikeInstallation(const QString &root)
{
    QString folder = root;
    // Walks down one level at a time, and each step searches the folder the step before found. A
    // missing level ends the walk with false.
    for (const char *name : {"Windows", "System32", "config"}) {
        folder = childOf(folder, QLatin1String(name));
        if (folder.isEmpty())
            return false;
    }
    return true;
}

QString InstallationSource::label() const
{
    return QStringLiteral("installation %1").arg(QDir::toNativeSeparators(m_root));
}

QString InstallationSource::failure(const QString &what) const
{
    return QStringLiteral("%1: %2").arg(label(), what);
}

QString InstallationSource::open(const RestoreTarget &target)
{
    // open may be called again, so whatever an earlier open established is cleared first; after a
    // failed open, fetch refuses.
    m_fits = false;
    m_backend.reset();
    m_installation = RestoreTarget();
    m_targetWindows = target.windowsFolder;
    if (!QFileInfo(m_root).isDir())
        return failure(QStringLiteral("there is no such folder"));
    if (!looksLikeInstallation(m_root))
        return failure(QStringLiteral("the folder holds no Windows installation (no Windows\\System32\\config)"));
    // The damaged Windows is no copy of itself.
    const QString targetWindows = QFileInfo(platform::hostPath(target.windowsFolder)).canonicalFilePath();
    const QString ownWindows = QFileInfo(childOf(m_root, QStringLiteral("Windows"))).canonicalFilePath();
    // Canonical paths make the same folder compare equal when it is reached by two spellings or
    // through a link. An empty target path, one that does not resolve on the host, skips this
    // check instead of being compared.
    if (!targetWindows.isEmpty() && targetWindows == ownWindows)
        return failure(QStringLiteral("it is the Windows being repaired"));

    m_backend = platform::openInstallation(m_root);
    // The Windows program reads the registry of the Windows it runs on only: another installation's hives
    // are not loaded, so its edition and build cannot be told, and a file of the wrong build could slip in.
    if (!m_backend)
        return failure(QStringLiteral("this program cannot read another installation's registry, so its edition and "
                                      "build cannot be checked: point at its install media instead (the folder "
                                      "holding sources\\install.wim or I386)"));
    m_installation = RestoreTarget::read(*m_backend);
    // Empty text or a build of 0 means the installation's registry did not give its edition, which
    // is treated as a failure.
    if (m_installation.text.isEmpty() || m_installation.build == 0)
        return failure(QStringLiteral("its edition and build cannot be read"));
    // The edition text is compared exactly, case included, unlike folder names.
    if (m_installation.text != target.text || m_installation.build != target.build
        || m_installation.arch != target.arch)
        return failure(QStringLiteral("it is %1 (%2); this Windows is %3 (%4)")
                           .arg(m_installation.describe(), m_installation.arch, target.describe(), target.arch));
    m_fits = true;
    return QString();
}

QString InstallationSource::holds() const
{
    // Stays empty until an open has read the installation's edition text.
    return m_installation.text.isEmpty()
               ? QString()
               : QStringLiteral("%1 (%2)").arg(m_installation.describe(), m_installation.arch);
}

RestoreSource::Fetch InstallationSource::fetch(const QString &windowsPath, const QString &hostFile)
{
    Fetch result;
    if (!m_fits || !m_backend) {
        result.reason = failure(QStringLiteral("it does not fit this Windows"));
        return result;
    }
    // The same place below the installation's own Windows folder, however either spells it.
    if (!windowsPath.startsWith(m_targetWindows + QLatin1Char('\\'), Qt::CaseInsensitive)) {
        result.reason = failure(QStringLiteral("%1 is not below this Windows' folder").arg(windowsPath));
        return result;
    }
    // The remainder keeps its leading backslash. Target "C:\Windows" and installation folder
    // "C:\WINDOWS" turn "C:\Windows\System32\x.dll" into "C:\WINDOWS\System32\x.dll".
    const QString own = m_installation.windowsFolder + windowsPath.mid(m_targetWindows.size());
    platform::Files &files = m_backend->files();
    const platform::PathState state = files.state(own);
    // Only a missing path counts as NotHeld, so the next source can be asked. Any other problem is
    // a failure with the outcome left at its default.
    if (state == platform::PathState::Missing) {
        result.outcome = Outcome::NotHeld;
        result.reason = failure(QStringLiteral("it does not hold %1 either").arg(windowsPath));
        return result;
    }
    const QString host = files.hostPath(own);
    QFile in;
    if (state != platform::PathState::Present || host.isEmpty()
        || !files.openRegularFile(host, QIODevice::ReadOnly, &in)) {
        result.reason = failure(QStringLiteral("its %1 cannot be read as a file").arg(own));
        return result;
    }
    QFile out(hostFile);
    // NewOnly refuses an existing host file, so a file already there is never overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        result.reason = failure(QStringLiteral("cannot write %1: %2").arg(hostFile, out.errorString()));
        return result;
    }
    char buffer[64 * 1024];
    qint64 got;
    bool written = true;
    // Copies in 64 KiB chunks. read returns 0 at the end and -1 on an error, so got < 0 after the
    // loop marks a read failure, while written marks a short write.
    while ((got = in.read(buffer, sizeof buffer)) > 0) {
        if (out.write(buffer, got) != got) {
            written = false;
            break;
        }
    }
    out.close();
    // A partial copy is removed, so no truncated file stays under hostFile's name.
    if (!written || got < 0) {
        out.remove();
        result.reason = failure(QStringLiteral("its %1 cannot be read whole: %2").arg(own, in.errorString()));
        return result;
    }
    result.outcome = Outcome::Restored;
    return result;
}
