/*
 * Builds and reads a ScanFinding. A finding made by inFolder() keeps the folder as its place and
 * its own name in the same allocation, right behind the object, and name() joins the two with a
 * backslash only when asked. The reason and the registry or system-file details go into a
 * Described block, made only once something non-empty is set; size and time always stay in the
 * finding itself. The texts a repair leaves live in a Settled block guarded by the mutex, so the
 * worker can write them while other threads read.
 */
#include "workers/scanfinding.h"

#include <QMutexLocker>

#include <cstring>
#include <limits>
#include <new>

namespace {

// Whether details hold anything beyond a junk file's size and time.
bool hasDescription(const FindingDetails &details)
{
    // A state other than Missing, any registry text, a check number or a missing path needs a
    // Described block; size and modified never do, since the finding holds them itself.
    return details.state != SystemFileState::Missing || !details.root.isEmpty() || !details.key.isEmpty()
           || !details.value.isEmpty() || !details.data.isEmpty() || details.check != 0
           || !details.missingPath.isEmpty();
}

} // namespace

ScanFinding::ScanFinding(ScanCategory category, FindingKind kind, const QString &name)
    : m_name(name),
      m_category(quint8(category)),
      m_kind(quint8(kind))
{
}

ScanFinding::ScanFinding(ScanCategory category, FindingKind kind, const QString &folder, const QString &fileName,
                         std::nullptr_t)
    : m_place(folder),
      m_fileNameLength(quint16(fileName.size())),
      m_inFolder(true),
      m_category(quint8(category)),
      m_kind(quint8(kind))
{
    // Fills the space inFolder() allocated behind the object; m_fileNameLength, not a terminator,
    // marks where the name ends.
    std::memcpy(const_cast<QChar *>(this->fileName()), fileName.constData(), sizeof(QChar) * size_t(fileName.size()));
}

ScanFinding::~ScanFinding() = default;

ScanFinding *ScanFinding::inFolder(ScanCategory category, FindingKind kind, const QString &folder,
                                   const QString &fileName)
{
    // A name longer than the length field holds (no file system has one) is kept whole instead.
    if (fileName.size() > std::numeric_limits<quint16>::max()) {
        // The joined path becomes the plain name: folder "C:\Temp" and name "x" give "C:\Temp\x",
        // and a folder already ending in a backslash gets none added.
        auto *finding = new ScanFinding(category, kind,
                                        folder.endsWith(QLatin1Char('\\')) ? folder + fileName
                                                                           : folder + QLatin1Char('\\') + fileName);
        // On a finding not in a folder this only sets m_place, so its place still reads as the
        // folder.
        finding->setPlace(folder);
        return finding;
    }
    // One allocation for the finding and the name behind it, given back by operator delete as a whole.
    void *memory = ::operator new(sizeof(ScanFinding) + sizeof(QChar) * size_t(fileName.size()));
    return ::new (memory) ScanFinding(category, kind, folder, fileName, nullptr);
}

QString ScanFinding::name() const
{
    if (!m_inFolder)
        return m_name;
    const bool separated = m_place.endsWith(QLatin1Char('\\'));
    QString name;
    // Place "C:\Temp" (7 characters) and a 5-character name reserve 13: 7, plus 1 for the added
    // backslash, plus 5.
    name.reserve(m_place.size() + (separated ? 0 : 1) + m_fileNameLength);
    name += m_place;
    if (!separated)
        name += QLatin1Char('\\');
    name.append(fileName(), m_fileNameLength);
    return name;
}

void ScanFinding::setPlace(const QString &place)
{
    // A file in a folder is named by its place: it keeps its name whole before the place changes.
    if (m_inFolder) {
        // name() reads m_place, so it must be taken before the place is replaced and m_inFolder
        // cleared.
        m_name = name();
        m_inFolder = false;
    }
    m_place = place;
}

QString ScanFinding::reason() const
{
    if (!m_described)
        return QString();
    if (m_described->reason.isEmpty() && !m_described->details.missingPath.isEmpty())
        return QStringLiteral("names %1, which is missing").arg(m_described->details.missingPath);
    return m_described->reason;
}

ScanFinding::Described &ScanFinding::described()
{
    if (!m_described)
        m_described = std::make_unique<Described>();
    return *m_described;
}

void ScanFinding::setReason(const QString &reason)
{
    // An empty reason on a finding with no Described block allocates nothing; once the block
    // exists, an empty reason overwrites the old one.
    if (m_described || !reason.isEmpty())
        described().reason = reason;
}

FindingDetails ScanFinding::details() const
{
    FindingDetails details = m_described ? m_described->details : FindingDetails();
    // Size and time always come from the finding's own fields; setDetails clears them in the kept
    // copy.
    details.size = m_size;
    // In UTC, which asks the C library nothing; whoever shows the time makes it local.
    details.modified = m_modifiedMs >= 0 ? QDateTime::fromMSecsSinceEpoch(m_modifiedMs, Qt::UTC) : QDateTime();
    return details;
}

void ScanFinding::setDetails(const FindingDetails &details)
{
    m_size = details.size;
    // An invalid time is held as -1, which details() turns back into an invalid QDateTime.
    m_modifiedMs = details.modified.isValid() ? details.modified.toMSecsSinceEpoch() : -1;
    if (m_described || hasDescription(details)) {
        FindingDetails &kept = described().details;
        kept = details;
        // Size and time get one owner, m_size and m_modifiedMs, so the copy in Described never
        // disagrees with setFileDetails.
        kept.size = -1;
        kept.modified = QDateTime();
    }
}

QString ScanFinding::settled(QString Settled::*field) const
{
    QMutexLocker lock(&m_mutex);
    return m_settled ? (*m_settled).*field : QString();
}

void ScanFinding::setSettled(QString Settled::*field, const QString &text)
{
    QMutexLocker lock(&m_mutex);
    // An empty text for a finding with no Settled block allocates nothing; settled() reads empty
    // either way.
    if (!m_settled && text.isEmpty())
        return;
    if (!m_settled)
        m_settled = std::make_unique<Settled>();
    (*m_settled).*field = text;
}

QString ScanFinding::failureReason() const
{
    return settled(&Settled::failureReason);
}

void ScanFinding::setFailureReason(const QString &reason)
{
    setSettled(&Settled::failureReason, reason);
}

QString ScanFinding::restoredFrom() const
{
    return settled(&Settled::restoredFrom);
}

void ScanFinding::setRestoredFrom(const QString &source)
{
    setSettled(&Settled::restoredFrom, source);
}
