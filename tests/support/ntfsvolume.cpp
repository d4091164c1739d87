/*
 * Builds and drives a throwaway NTFS volume for tests. create sizes an image file and formats it
 * with mkntfs, and mount starts ntfs-3g as a foreground child, polling /proc/self/mountinfo until
 * the kernel lists the mount point. unmount runs umount, then waits for that child to exit. The
 * daemon's merged output builds up in m_log, and each failure stores its text through fail. The
 * static helpers build reparse buffers byte by byte and store them through ntfs-3g's extended
 * attribute, while process-wide state left by enterPrivateMountNamespace decides what
 * unavailableReason reports first.
 */
#include "support/ntfsvolume.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Starts out as a problem, so unavailableReason reports one until enterPrivateMountNamespace has
// succeeded and cleared it.
QString g_namespaceProblem = QStringLiteral("the process did not ask for a private mount namespace");

const char kReparseAttribute[] = "system.ntfs_reparse_data";
constexpr quint32 kMountPointTag = 0xA0000003; // a junction (mount point)
constexpr quint32 kSymlinkTag = 0xA000000C;    // a symbolic link
constexpr quint32 kSymlinkRelative = 1;        // the symbolic link's target is relative to its folder

// Little-endian, low byte first: 0x1234 is appended as 0x34, then 0x12.
void putU16(QByteArray *out, quint16 v)
{
    out->append(char(v & 0xff));
    out->append(char(v >> 8));
}

void putU32(QByteArray *out, quint32 v)
{
    putU16(out, quint16(v & 0xffff));
    putU16(out, quint16(v >> 16));
}

// UTF-16LE without a terminator; each QChar becomes two bytes, so "C:" gives four bytes.
QByteArray utf16(const QString &text)
{
    QByteArray out;
    for (const QChar c : text)
        putU16(&out, c.unicode());
    return out;
}

// The reparse buffer: tag, length of what follows the eight-byte header, a reserved word, then the
// tag's own part.
QByteArray reparseBuffer(quint32 tag, const QByteArray &body)
{
    QByteArray out;
    putU32(&out, tag);
    putU16(&out, quint16(body.size()));
    putU16(&out, 0);
    return out + body;
}

bool setReparseData(const QString &hostFolder, const QByteArray &data)
{
    // The attribute goes on the folder itself, so the folder is made first; mkpath also succeeds
    // when the folder already exists.
    if (!QDir().mkpath(hostFolder))
        return false;
    return ::setxattr(QFile::encodeName(hostFolder).constData(), kReparseAttribute, data.constData(),
                      size_t(data.size()), 0)
           == 0;
}

bool mountedAt(const QString &mountPoint)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    // Field 5 is the mount point, with spaces and the like escaped as octal.
    const QByteArray wanted = QFile::encodeName(mountPoint).replace(" ", "\\040");
    for (const QByteArray &line : info.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields.at(4) == wanted)
            return true;
    }
    return false;
}

bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The limit is two minutes; a program still running after that is killed and reaped, and the
    // call counts as failed.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAll();
    // Success needs both a normal exit and exit code 0, so a crash counts as a failure.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

void NtfsVolume::enterPrivateMountNamespace()
{
    // Creating a mount namespace needs privilege, so a run without root only records the reason
    // and stops.
    if (::geteuid() != 0) {
        g_namespaceProblem = QStringLiteral("not running as root");
        return;
    }
    // The caller moves to a new namespace, and programs started afterwards inherit it, so ntfs-3g,
    // umount and the mountinfo read all see the same mounts.
    if (::unshare(CLONE_NEWNS) != 0) {
        g_namespaceProblem = QStringLiteral("no private mount namespace: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Mounts made here stay here: nothing propagates back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_namespaceProblem = QStringLiteral("mounts cannot be made private: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // An empty text is what tells unavailableReason that the namespace is ready.
    g_namespaceProblem.clear();
}

QString NtfsVolume::unavailableReason()
{
    if (!g_namespaceProblem.isEmpty())
        return g_namespaceProblem;
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("/dev/fuse is missing");
    // Each tool is looked up on PATH first, then in /sbin and /usr/sbin, since PATH may leave
    // those out.
    for (const char *tool : {"mkntfs", "ntfs-3g", "ntfsfix", "ntfsls", "umount"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()
            && QStandardPaths::findExecutable(QLatin1String(tool),
                                              {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")})
                   .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    }
    return QString();
}

NtfsVolume::NtfsVolume(const QString &folder, qint64 sizeBytes)
    : m_image(QDir(folder).filePath(QStringLiteral("volume.img"))),
      m_mountPoint(QDir(folder).filePath(QStringLiteral("C"))),
      m_size(sizeBytes)
{
}

NtfsVolume::~NtfsVolume()
{
    // Unmounts only while ntfs-3g still runs, so a volume that is already unmounted, or whose
    // daemon died, is left alone.
    if (isMounted())
        unmount();
}

bool NtfsVolume::fail(const QString &text)
{
    m_error = text;
    return false;
}

bool NtfsVolume::create()
{
    QFile image(m_image);
    // Resizing a freshly truncated file extends it without writing data, so the image can stay
    // sparse.
    if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.resize(m_size))
        return fail(QStringLiteral("cannot make the image %1").arg(m_image));
    image.close();
    QByteArray output;
    // -F: a file, not a block device; -f: no zeroing of a sparse image; -L: its label.
    if (!run(QStringLiteral("mkntfs"),
             {QStringLiteral("-F"), QStringLiteral("-f"), QStringLiteral("-q"), QStringLiteral("-L"),
              QStringLiteral("FWTEST"), m_image},
             &output))
        return fail(QStringLiteral("mkntfs failed: ") + QString::fromLocal8Bit(output));
    return true;
}

bool NtfsVolume::mount(const QStringList &options)
{
    if (isMounted())
        return fail(QStringLiteral("already mounted"));
    if (!QDir().mkpath(m_mountPoint))
        return fail(QStringLiteral("cannot make the mount point %1").arg(m_mountPoint));
    // The options are kept so remount can reuse them; the log starts fresh with each mount.
    m_options = options;
    m_log.clear();
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    // In the foreground: the process ends once the volume is unmounted and written.
    QStringList arguments{QStringLiteral("-o"),
                          (QStringList{QStringLiteral("no_detach")} + options).join(QLatin1Char(','))};
    // With options {"ro"}, the command becomes ntfs-3g -o no_detach,ro image mountPoint.
    arguments << m_image << m_mountPoint;
    m_daemon->start(QStringLiteral("ntfs-3g"), arguments);
    if (!m_daemon->waitForStarted(30000))
        return fail(QStringLiteral("ntfs-3g cannot be started"));
    // Ready once the kernel lists the mount; or ntfs-3g ended, refusing it.
    QDeadlineTimer deadline(60000);
    // Polls every 20 ms for up to 60 seconds; waitForFinished returns early if ntfs-3g exits.
    while (!mountedAt(m_mountPoint)) {
        if (m_daemon->state() == QProcess::NotRunning || deadline.hasExpired()) {
            // Output is gathered before the daemon is dropped, so the failure text carries what
            // ntfs-3g printed.
            m_daemon->waitForFinished(1000);
            m_log += m_daemon->readAll();
            m_daemon.reset();
            return fail(QStringLiteral("ntfs-3g did not mount the volume: ") + QString::fromLocal8Bit(m_log));
        }
        m_daemon->waitForFinished(20);
    }
    m_log += m_daemon->readAll();
    return true;
}

bool NtfsVolume::isMounted() const
{
    return m_daemon && m_daemon->state() != QProcess::NotRunning;
}

bool NtfsVolume::unmount()
{
    if (!m_daemon)
        return fail(QStringLiteral("not mounted"));
    QByteArray output;
    // When this fails, m_daemon is kept, so isMounted can still be true and the destructor will
    // try again.
    const bool unmounted = run(QStringLiteral("umount"), {m_mountPoint}, &output);
    if (!unmounted || !m_daemon->waitForFinished(120000)) {
        return fail(QStringLiteral("the volume could not be unmounted: ") + QString::fromLocal8Bit(output));
    }
    m_log += m_daemon->readAll();
    m_daemon.reset();
    return true;
}

bool NtfsVolume::remount()
{
    // Short-circuits: no mount is tried when the unmount fails.
    return unmount() && mount(m_options);
}

bool NtfsVolume::check(QString *report) const
{
    QByteArray output;
    const bool ok = run(QStringLiteral("ntfsfix"), {QStringLiteral("-n"), m_image}, &output);
    if (report)
        *report = QString::fromLocal8Bit(output);
    // Requires both a zero exit and the "processed successfully" text in the output.
    return ok && output.contains("processed successfully");
}

QString NtfsVolume::list(const QString &path) const
{
    QByteArray output;
    // Reads the image file directly, without going through ntfs-3g.
    if (!run(QStringLiteral("ntfsls"), {QStringLiteral("-l"), QStringLiteral("-p"), path, m_image}, &output))
        return QString();
    return QString::fromLocal8Bit(output);
}

QByteArray NtfsVolume::mountPointData(const QString &target)
{
    // Substitute name "\??\C:\..." and the print name "C:\...", each followed by a NUL the lengths leave out.
    const QByteArray substitute = utf16(QStringLiteral("\\??\\") + target);
    const QByteArray print = utf16(target);
    QByteArray body;
    // For "C:\Users" the substitute name is 24 bytes and the print name 16, so the four words are
    // 0, 24, 26 and 16: the print name starts just past the substitute and its NUL.
    putU16(&body, 0);
    putU16(&body, quint16(substitute.size()));
    putU16(&body, quint16(substitute.size() + 2));
    putU16(&body, quint16(print.size()));
    body += substitute + QByteArray(2, '\0') + print + QByteArray(2, '\0');
    return reparseBuffer(kMountPointTag, body);
}

QByteArray NtfsVolume::symlinkData(const QString &target)
{
    const bool absolute = target.size() >= 2 && target.at(1) == QLatin1Char(':');
    const QByteArray substitute = utf16(absolute ? QStringLiteral("\\??\\") + target : target);
    const QByteArray print = utf16(target);
    QByteArray body;
    putU16(&body, 0);
    putU16(&body, quint16(substitute.size()));
    // Unlike the junction, no NULs separate the names, so the print name begins exactly at the
    // substitute's length.
    putU16(&body, quint16(substitute.size()));
    putU16(&body, quint16(print.size()));
    putU32(&body, absolute ? 0 : kSymlinkRelative);
    body += substitute + print;
    return reparseBuffer(kSymlinkTag, body);
}

bool NtfsVolume::makeJunction(const QString &hostFolder, const QString &target)
{
    return setReparseData(hostFolder, mountPointData(target));
}

bool NtfsVolume::makeDirectorySymlink(const QString &hostFolder, const QString &target)
{
    return setReparseData(hostFolder, symlinkData(target));
}
