#include "workers/systemfilecheck.h"

#include "core/editiondetection.h"
#include "core/engine.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "util/logcategories.h"
#include "util/pereader.h"
#include "workers/redirectionoff.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <string>

namespace {

// Bytes read at a time, and the largest file kept in memory for the PE reader after its one read; a larger
// one (no system file is near it) has its headers read again from the disk.
constexpr qint64 kChunk = 1 << 20;
constexpr qint64 kKeepLimit = qint64(256) << 20;

// The names that must be program files.
bool mustBeProgram(const QString &name)
{
    static const char *const kSuffixes[] = {".dll", ".exe", ".sys", ".drv", ".ocx", ".cpl"};
    for (const char *suffix : kSuffixes) {
        if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The PE reader's view of a file on the disk, for an image too large to keep after its read.
class FileSource final : public pe::Source {
public:
    explicit FileSource(QFile *file) : m_file(file) {}
    bool read(std::uint64_t offset, void *dst, std::size_t n) override
    {
        const qint64 size = m_file->size();
        if (offset > std::uint64_t(size) || n > std::uint64_t(size) - offset || !m_file->seek(qint64(offset)))
            return false;
        return m_file->read(static_cast<char *>(dst), qint64(n)) == qint64(n);
    }

private:
    QFile *m_file;
};

QString versionText(const pe::FileVersion &v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v.part[0]).arg(v.part[1]).arg(v.part[2]).arg(v.part[3]);
}

// Version numbers that Windows gives its own files: 5.0-5.2, 6.0-6.3 and 10.0. Components that ship with
// Windows under numbers of their own (Internet Explorer 11.0, Media Player 12.0, the C runtime 7.0) carry
// builds that have nothing to do with the system's and are not compared.
bool isWindowsNumbering(const pe::FileVersion &v)
{
    const int major = v.part[0];
    const int minor = v.part[1];
    return (major == 5 && minor <= 2) || (major == 6 && minor <= 3) || (major == 10 && minor == 0);
}

void damage(SystemFileVerdict *verdict, SystemFileState state, const QString &reason)
{
    verdict->sound = false;
    verdict->state = state;
    verdict->reason = reason;
}

// Judges the content of a file read whole. src reads the same bytes (memory, or the file for a large one).
void judge(const QString &name, qint64 size, bool allZero, pe::Source &src, int targetBuild, SystemFileVerdict *verdict)
{
    verdict->sound = true;
    verdict->state = SystemFileState::NotChecked;
    verdict->reason.clear();
    if (size == 0) {
        damage(verdict, SystemFileState::Empty, QStringLiteral("The file is empty (0 bytes)"));
        return;
    }
    if (allZero) {
        damage(verdict, SystemFileState::ZeroFilled,
               QStringLiteral("Every byte of the file is zero (%1 bytes), as a power loss leaves a file").arg(size));
        return;
    }
    if (!mustBeProgram(name))
        return;
    std::string why;
    if (!pe::checkImage(src, std::uint64_t(size), &why)) {
        damage(verdict, SystemFileState::NotAProgram,
               QStringLiteral("Not a valid program file: %1").arg(QString::fromStdString(why)));
        return;
    }
    pe::FileVersion v;
    if (!pe::readFileVersion(src, &v))
        return;
    verdict->version = versionText(v);
    if (targetBuild > 0 && isWindowsNumbering(v) && !SystemFileCheck::sameRelease(v.part[2], targetBuild)) {
        damage(verdict, SystemFileState::OtherBuild,
               QStringLiteral("Another Windows build: version %1 is build %2; this Windows is build %3")
                   .arg(verdict->version)
                   .arg(v.part[2])
                   .arg(targetBuild));
    }
}

// One read of a file: its bytes (when small enough to keep), hash, size and whether all were zero.
struct Reading {
    bool changed = false;
    QByteArray bytes;
    bool kept = true;
    qint64 size = 0;
    bool allZero = true;
    QByteArray sha256;
};

bool allZeroBytes(const char *data, qint64 n)
{
    // A block of zeros to compare with: memcmp is far quicker than a loop over bytes.
    static const char kZeros[4096] = {};
    while (n > 0) {
        const qint64 part = qMin<qint64>(n, sizeof kZeros);
        if (std::memcmp(data, kZeros, std::size_t(part)) != 0)
            return false;
        data += part;
        n -= part;
    }
    return true;
}

} // namespace

SystemFileCheck::SystemFileCheck(int targetBuild) : m_targetBuild(targetBuild) {}

bool SystemFileCheck::sameRelease(int file, int target)
{
    if (file == target)
        return true;
    // Builds that share one release's files: Vista and its service packs, 7 and SP1, and the releases of 10
    // and 11 that an enablement package renumbered over the same files.
    static const QVector<QVector<int>> kReleases = {
        {6000, 6001, 6002, 6003}, {7600, 7601},   {18362, 18363}, {19041, 19042, 19043, 19044, 19045},
        {22621, 22631},           {26100, 26200},
    };
    for (const QVector<int> &release : kReleases) {
        if (release.contains(file) && release.contains(target))
            return true;
    }
    return false;
}

int SystemFileCheck::readTargetBuild()
{
    const QString path = platform::current().system().systemDirectory() + QStringLiteral("\\kernel32.dll");
    {
        RedirectionOff realSystemFolder(path);
        const QString host = platform::hostPath(path);
        QFile file(host);
        if (!host.isEmpty() && platform::files().openRegularFile(host, QIODevice::ReadOnly, &file)) {
            FileSource src(&file);
            pe::FileVersion v;
            if (pe::readFileVersion(src, &v) && v.part[2] != 0)
                return v.part[2];
        }
    }
    // A kernel32.dll without a readable version (damaged itself) leaves the registry's word for the build.
    return int(EditionDetection::readFacts().build);
}

bool SystemFileCheck::mustBeProgram(const QString &name)
{
    return ::mustBeProgram(name);
}

SystemFileVerdict SystemFileCheck::checkContent(const QString &name, const QByteArray &bytes, int targetBuild)
{
    SystemFileVerdict verdict;
    pe::MemorySource src(bytes.constData(), std::size_t(bytes.size()));
    judge(name, bytes.size(), allZeroBytes(bytes.constData(), bytes.size()), src, targetBuild, &verdict);
    platform::Sha256 hash;
    hash.addData(bytes.constData(), bytes.size());
    verdict.sha256 = hash.result();
    return verdict;
}

SystemFileVerdict SystemFileCheck::check(const QString &path) const
{
    RedirectionOff realSystemFolder(path);
    platform::Files &files = platform::files();
    SystemFileVerdict verdict;
    switch (files.state(path)) {
    case platform::PathState::Missing:
        damage(&verdict, SystemFileState::Missing, QStringLiteral("The file is missing"));
        return verdict;
    case platform::PathState::Unknown:
        return checkNotSettled(path);
    case platform::PathState::Present:
        break;
    }
    const QString host = files.hostPath(path);
    if (host.isEmpty())
        return checkNotSettled(path);
    verdict = checkPresent(path, host);
    if (verdict.sound)
        compare(path, &verdict);
    return verdict;
}

SystemFileVerdict SystemFileCheck::checkNotSettled(const QString &path) const
{
    SystemFileVerdict verdict;
    damage(&verdict, SystemFileState::NotChecked, QStringLiteral("Cannot tell whether this file is there"));
    // The door refuses a link that leads out of the installation. When the link is the file's own place
    // (its folder is settled), that is a link where a file should be.
    const int cut = path.lastIndexOf(QLatin1Char('\\'));
    if (cut <= 0)
        return verdict;
    const QString parent = path.left(cut);
    const QString name = path.mid(cut + 1);
    platform::Files &files = platform::files();
    if (name.isEmpty() || files.state(parent) != platform::PathState::Present)
        return verdict;
    const QString parentHost = files.hostPath(parent);
    if (parentHost.isEmpty())
        return verdict;
    const QFileInfoList
        entries = QDir(parentHost).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().compare(name, Qt::CaseInsensitive) == 0 && entry.isSymLink()) {
            damage(&verdict, SystemFileState::NotAFile,
                   QStringLiteral("A link leading outside the Windows installation is in the file's place (to %1)")
                       .arg(entry.symLinkTarget()));
            break;
        }
    }
    return verdict;
}

SystemFileVerdict SystemFileCheck::checkPresent(const QString &path, const QString &host) const
{
    SystemFileVerdict verdict;
    const QFileInfo info(host);
    if (info.isSymLink() && !info.exists()) {
        damage(&verdict, SystemFileState::NotAFile,
               QStringLiteral("A link to something that is not there is in the file's place (to %1)")
                   .arg(info.symLinkTarget()));
        return verdict;
    }
    if (info.isDir()) {
        damage(&verdict, SystemFileState::NotAFile, QStringLiteral("A folder is in the file's place"));
        return verdict;
    }
    if (info.exists() && !info.isFile()) {
        damage(&verdict, SystemFileState::NotAFile, QStringLiteral("A device, pipe or socket is in the file's place"));
        return verdict;
    }

    // One read: the hash, the zero test and the bytes for the PE reader come from it. A file that changes
    // meanwhile (an update, another tool) is read once more; a second change leaves it unjudged.
    Reading reading;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        reading = Reading();
        QFile file(host);
        if (!platform::files().openRegularFile(host, QIODevice::ReadOnly, &file)) {
            const QFileInfo now(host);
            if (now.exists() && !now.isFile() && !now.isSymLink()) {
                damage(&verdict, SystemFileState::NotAFile,
                       QStringLiteral("Something that is not a file is in the file's place"));
            } else {
                damage(&verdict, SystemFileState::NotChecked,
                       QStringLiteral("The file cannot be opened: %1")
                           .arg(file.errorString().isEmpty() ? QStringLiteral("access refused") : file.errorString()));
            }
            return verdict;
        }
        const qint64 sizeBefore = file.size();
        const QDateTime modifiedBefore = file.fileTime(QFileDevice::FileModificationTime);
        // Read straight into the buffer the PE reader looks at (one byte more than the size, to see a file
        // that grew); a file too large to keep goes through one reused part instead.
        reading.kept = sizeBefore < kKeepLimit;
        const qint64 capacity = reading.kept ? sizeBefore + 1 : kChunk;
        reading.bytes.resize(int(qMax<qint64>(capacity, 1)));
        platform::Sha256 hash;
        bool first = true;
        for (;;) {
            char *at = reading.kept ? reading.bytes.data() + reading.size : reading.bytes.data();
            const qint64 room = reading.kept ? qMin(kChunk, capacity - reading.size) : kChunk;
            if (room <= 0)
                break; // more than it was: told apart below by the size
            const qint64 n = file.read(at, room);
            if (n <= 0)
                break;
            hash.addData(at, n);
            if (reading.allZero)
                reading.allZero = allZeroBytes(at, n);
            reading.size += n;
            if (first && m_readObserver)
                m_readObserver(host, attempt);
            first = false;
        }
        if (first && m_readObserver)
            m_readObserver(host, attempt);
        if (reading.kept)
            reading.bytes.resize(int(reading.size));
        else
            reading.bytes.clear();
        if (file.error() != QFileDevice::NoError) {
            damage(&verdict, SystemFileState::NotChecked,
                   QStringLiteral("The file cannot be read: %1").arg(file.errorString()));
            return verdict;
        }
        const QFileInfo after(host);
        reading.changed = reading.size != sizeBefore || after.size() != sizeBefore
                          || after.lastModified() != modifiedBefore;
        if (!reading.changed) {
            reading.sha256 = hash.result();
            if (reading.kept) {
                pe::MemorySource src(reading.bytes.constData(), std::size_t(reading.bytes.size()));
                judge(path, reading.size, reading.allZero, src, m_targetBuild, &verdict);
            } else {
                FileSource src(&file);
                judge(path, reading.size, reading.allZero, src, m_targetBuild, &verdict);
            }
            verdict.sha256 = reading.sha256;
            return verdict;
        }
        qCDebug(lcWorkers) << "system file changed while it was read:" << path << "attempt" << attempt;
    }
    damage(&verdict, SystemFileState::NotChecked, QStringLiteral("The file changed while it was read, twice"));
    return verdict;
}

void SystemFileCheck::compare(const QString &path, SystemFileVerdict *verdict) const
{
    if (!m_trusted)
        return;
    TrustedCopy copy;
    if (!m_trusted(path, &copy)) {
        verdict->comparison = SystemFileVerdict::Comparison::NoCopy;
        return;
    }
    // Only exactly the same version says anything: updates change files, and a file without a version
    // cannot be matched to one.
    if (verdict->version.isEmpty() || copy.version != verdict->version || copy.sha256.isEmpty()) {
        verdict->comparison = SystemFileVerdict::Comparison::NotCompared;
        return;
    }
    if (copy.sha256 == verdict->sha256) {
        verdict->comparison = SystemFileVerdict::Comparison::Same;
        return;
    }
    verdict->comparison = SystemFileVerdict::Comparison::Differs;
    damage(
        verdict, SystemFileState::Changed,
        QStringLiteral("Changed: version %1 differs from the trusted copy of the same version").arg(verdict->version));
}

QString systemFileStateName(SystemFileState state)
{
    switch (state) {
    case SystemFileState::Missing:
        return QStringLiteral("missing");
    case SystemFileState::NotAFile:
        return QStringLiteral("not-a-file");
    case SystemFileState::Empty:
        return QStringLiteral("empty");
    case SystemFileState::ZeroFilled:
        return QStringLiteral("zero-filled");
    case SystemFileState::NotAProgram:
        return QStringLiteral("not-a-program");
    case SystemFileState::OtherBuild:
        return QStringLiteral("other-build");
    case SystemFileState::Changed:
        return QStringLiteral("changed");
    case SystemFileState::NotChecked:
        return QStringLiteral("not-checked");
    }
    return QStringLiteral("not-checked");
}

QString systemFileStateText(SystemFileState state)
{
    switch (state) {
    case SystemFileState::Missing:
        return QStringLiteral("missing");
    case SystemFileState::NotAFile:
        return QStringLiteral("not a file");
    case SystemFileState::Empty:
        return QStringLiteral("empty");
    case SystemFileState::ZeroFilled:
        return QStringLiteral("all zeros");
    case SystemFileState::NotAProgram:
        return QStringLiteral("not a valid program file");
    case SystemFileState::OtherBuild:
        return QStringLiteral("another Windows build");
    case SystemFileState::Changed:
        return QStringLiteral("changed");
    case SystemFileState::NotChecked:
        return QStringLiteral("could not be checked");
    }
    return QString();
}
