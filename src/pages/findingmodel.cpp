/*
 * Presents the findings of one scan category as a five-column table model for the result list, and
 * turns each finding into the texts, icons, tick states and sort and filter keys that the view and
 * its proxy ask for. Rows are kept as pointers in m_findings, with m_rows mapping each pointer
 * back to its row so refresh can redraw one finding. Filter texts are made on first use in data()
 * and dropped by setFindings, refresh and refreshAll when what they contain may have changed.
 * Whether a tick can change is decided in flags(), which setData also checks.
 */
#include "pages/findingmodel.h"

#include "core/ignorelist.h"
#include "workers/objregrepair.h"
#include "workers/scanfinding.h"
#include "workers/systemfilecheck.h"

#include <QLocale>
#include <QTimeZone>

namespace {

// A text as one row of a list shows it: control characters (a line break in a registry value name) as
// their visible symbols, everything else as it is.
QString visible(QString text)
{
    // The text is taken by value and changed in place. Example: a line feed (0x0A) becomes U+240A
    // and DEL (0x7F) becomes U+2421; every other character from 0x20 up stays as it is.
    for (QChar &c : text) {
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7f)
            c = QChar(0x2421);
    }
    return text;
}

// The last part of a Windows path, and the folder before it.
QString fileName(const QString &path)
{
    // Example: for C:\a\b.txt the name is b.txt and the folder C:\a\, so the two put together give
    // the path back; a path without a backslash is all name and has no folder.
    const int cut = path.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

QString folderOf(const QString &path)
{
    const int cut = path.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? QString() : path.left(cut + 1);
}

QString sizeText(qint64 bytes)
{
    // A negative size means the finding has none and shows as an empty cell.
    return bytes < 0 ? QString() : QLocale::system().formattedDataSize(bytes);
}

bool isKeyCheck(int check)
{
    return check == 4 || check == 7 || check == 8;
}

// A file's time as the user's clock showed it, "2026-11-02T08:30:00". The time zone is asked once: making
// each row's time local through the C library would look at /etc/localtime again for every one of
// hundreds of thousands of rows when the list is filtered.
QString localTimeText(qint64 msSinceEpoch)
{
    // Example: a UTC time of 07:30 at a moment when the zone's offset is 3600 seconds shows as
    // 08:30; the offset is taken for that moment, so summer and winter times each get their own.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
    const int offset = zone.isValid() ? zone.offsetFromUtc(utc) : utc.toLocalTime().offsetFromUtc();
    return utc.addSecs(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

} // namespace

FindingModel::FindingModel(QObject *parent) : QAbstractTableModel(parent) {}

void FindingModel::setFindings(const QVector<ScanFinding *> &findings)
{
    // A reset rather than row signals, since every row may change; the filter cache goes too
    // because its rows no longer match.
    beginResetModel();
    m_findings.clear();
    m_filterTexts.clear();
    m_rows.clear();
    m_findings.reserve(findings.size());
    m_rows.reserve(findings.size());
    for (ScanFinding *finding : findings) {
        if (!finding)
            continue;
        // A pointer listed twice maps to its last row.
        m_rows.insert(finding, m_findings.size());
        m_findings.append(finding);
    }
    endResetModel();
}

void FindingModel::append(ScanFinding *finding)
{
    if (!finding)
        return;
    const int row = m_findings.size();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(finding, row);
    m_findings.append(finding);
    // The filter cache is either empty, meaning none made yet, or holds one text per row; a new
    // row gets an empty text, made when first asked for.
    if (!m_filterTexts.isEmpty())
        m_filterTexts.append(QString());
    endInsertRows();
}

void FindingModel::clear()
{
    setFindings({});
}

void FindingModel::refresh(const ScanFinding *finding)
{
    const int row = rowOf(finding);
    // Emptying the cached filter text makes data() build it again from the changed finding; a row
    // beyond the cache has nothing to empty.
    if (row >= 0 && row < m_filterTexts.size())
        m_filterTexts[row].clear();
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void FindingModel::refreshAll()
{
    // All filter texts go, since any row's details or outcome may have changed.
    m_filterTexts.clear();
    if (!m_findings.isEmpty())
        emit dataChanged(index(0, 0), index(m_findings.size() - 1, ColumnCount - 1));
}

ScanFinding *FindingModel::finding(int row) const
{
    // QVector::value gives null for a row outside the list, which every caller in this model tests
    // for.
    return m_findings.value(row);
}

int FindingModel::rowOf(const ScanFinding *finding) const
{
    return m_rows.value(finding, -1);
}

int FindingModel::selectedCount() const
{
    int count = 0;
    for (const ScanFinding *finding : m_findings)
        count += finding->isSelected() ? 1 : 0;
    return count;
}

qint64 FindingModel::totalSize() const
{
    // Example: sizes -1, 10 and 5 give -1, then 10, then 15; -1 comes back only when no finding
    // has a size.
    qint64 total = -1;
    for (const ScanFinding *finding : m_findings) {
        const qint64 size = finding->fileSize();
        if (size >= 0)
            total = qMax<qint64>(total, 0) + size;
    }
    return total;
}

QString FindingModel::identity(const ScanFinding &finding)
{
    // Each category builds its identity from different fields: the full name for files, and root,
    // key and value for registry entries, where whether the check is one of 4, 7 and 8 sets the
    // last flag.
    switch (finding.category()) {
    case ScanCategory::SystemFiles:
        return IgnoreList::systemIdentity(finding.name());
    case ScanCategory::Registry: {
        const FindingDetails &details = finding.details();
        return IgnoreList::registryIdentity(details.root, details.key, details.value, !isKeyCheck(details.check));
    }
    case ScanCategory::Disk:
        return IgnoreList::diskIdentity(finding.name());
    }
    // Reached only for a category value outside the three cases, which gets an empty identity.
    return QString();
}

QPixmap FindingModel::outcomePixmap(int outcome)
{
    // Any code other than 0 and 1 shows the error icon.
    switch (outcome) {
    case 0:
        return QPixmap(QStringLiteral(":/frame/resultnot"));
    case 1:
        return QPixmap(QStringLiteral(":/frame/resultok"));
    default:
        return QPixmap(QStringLiteral(":/frame/resulterr"));
    }
}

int FindingModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : m_findings.size();
}

int FindingModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString FindingModel::text(const ScanFinding &finding, int column) const
{
    const FindingDetails &details = finding.details();
    // Every category but Registry names a file path, which the Name and Place columns split
    // between them.
    const bool files = finding.category() != ScanCategory::Registry;
    switch (column) {
    case Name:
        return files ? fileName(finding.name()) : finding.name();
    case Details:
        switch (finding.category()) {
        case ScanCategory::SystemFiles: {
            // A damaged file says how it is damaged; the words are the command line's.
            QString state = systemFileStateText(details.state);
            // A missing file gets no reason added, even when one is set.
            if (details.state != SystemFileState::Missing && !finding.reason().isEmpty())
                state = tr("%1: %2").arg(state, finding.reason());
            const QString source = finding.restoredFrom();
            return source.isEmpty() ? state : tr("%1, restored from %2").arg(state, source);
        }
        case ScanCategory::Registry: {
            // A check number of 0 or less gives no check text; otherwise the check text comes
            // first and the reason follows after a semicolon.
            const QString check = details.check > 0 ? tr("check %1: %2")
                                                          .arg(details.check)
                                                          .arg(ObjRegRepair::checkName(details.check))
                                                    : QString();
            // The check first: a narrow column cuts the middle of the text, never what flagged the entry.
            if (finding.reason().isEmpty())
                return check;
            return check.isEmpty() ? finding.reason() : tr("%1; %2").arg(check, finding.reason());
        }
        case ScanCategory::Disk:
            // A negative modification time means none is known, and only the rule is shown.
            return finding.modifiedMs() >= 0
                       ? tr("%1, last changed %2").arg(finding.rule(), localTimeText(finding.modifiedMs()))
                       : finding.rule();
        }
        return QString();
    case Place:
        if (!files)
            return details.root.isEmpty() ? details.key : details.root + QLatin1Char('\\') + details.key;
        return folderOf(finding.name());
    case Size:
        return sizeText(details.size);
    case Outcome:
        // A settled outcome is shown whatever the tick; only a pending finding reads as to fix or
        // kept.
        switch (finding.outcome()) {
        case FindingOutcome::Fixed:
            return tr("fixed");
        case FindingOutcome::Failed: {
            const QString reason = finding.failureReason();
            return reason.isEmpty() ? tr("not fixed") : tr("not fixed: %1").arg(reason);
        }
        case FindingOutcome::Pending:
            break;
        }
        return finding.isSelected() ? tr("to fix") : tr("kept");
    default:
        return QString();
    }
}

QVariant FindingModel::data(const QModelIndex &index, int role) const
{
    const ScanFinding *item = index.isValid() ? finding(index.row()) : nullptr;
    if (!item)
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // Display text passes through visible(), so a control character never breaks a row.
        return visible(text(*item, column));
    case SortRole:
        // Size sorts by the number of bytes, so a file of 900 bytes sorts before one of 2000 bytes
        // whatever their formatted texts look like.
        if (column == Size)
            return item->fileSize();
        if (column == Outcome)
            return static_cast<int>(item->outcome()) * 2 + (item->isSelected() ? 0 : 1);
        return text(*item, column);
    case Qt::CheckStateRole:
        if (column == Name)
            return item->isSelected() ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case Qt::DecorationRole:
        if (column == Outcome)
            return outcomePixmap(static_cast<int>(item->outcome()));
        return QVariant();
    case Qt::ToolTipRole: {
        // Rich text, so the escaping holds whatever the text looks like.
        QStringList lines{item->name()};
        const FindingDetails &details = item->details();
        // Registry data and a missing path are listed only when present; the outcome text is added
        // only for a failed repair.
        if (item->category() == ScanCategory::Registry && !details.data.isEmpty())
            lines << tr("data: %1").arg(details.data);
        if (!details.missingPath.isEmpty())
            lines << tr("missing: %1").arg(details.missingPath);
        const QString detail = text(*item, Details);
        if (!detail.isEmpty())
            lines << detail;
        if (item->outcome() == FindingOutcome::Failed)
            lines << text(*item, Outcome);
        QString html;
        for (const QString &line : qAsConst(lines))
            html += (html.isEmpty() ? QString() : QStringLiteral("<br>")) + visible(line).toHtmlEscaped();
        return QStringLiteral("<qt>%1</qt>").arg(html);
    }
    case IdentityRole:
        return identity(*item);
    case FilterRole: {
        // The cache is sized here on demand, which is why it is mutable; an empty text stands for
        // one not yet made, since a made one always holds two line breaks.
        if (m_filterTexts.size() != m_findings.size())
            m_filterTexts.resize(m_findings.size());
        QString &filter = m_filterTexts[index.row()];
        if (filter.isEmpty())
            filter = item->name() + QLatin1Char('\n') + text(*item, Details) + QLatin1Char('\n') + text(*item, Place);
        return filter;
    }
    case Qt::TextAlignmentRole:
        if (column == Size)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    default:
        return QVariant();
    }
}

bool FindingModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    ScanFinding *item = index.isValid() ? finding(index.row()) : nullptr;
    // The flags test makes setData refuse the same changes the view is not offered: a settled
    // finding, or any finding while ticks are locked.
    if (!item || role != Qt::CheckStateRole || index.column() != Name || !(flags(index) & Qt::ItemIsUserCheckable))
        return false;
    item->setSelected(value.toInt() == Qt::Checked);
    // The whole row is redrawn, not only the tick, because the Outcome column reads to fix or kept
    // from the tick.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    emit selectionChanged();
    return true;
}

void FindingModel::setTicksLocked(bool locked)
{
    // Setting the same state again sends no redraw.
    if (m_ticksLocked == locked)
        return;
    m_ticksLocked = locked;
    // The view asks the flags again when the rows are drawn again.
    if (!m_findings.isEmpty())
        emit dataChanged(index(0, Name), index(m_findings.size() - 1, Name), {Qt::CheckStateRole});
}

Qt::ItemFlags FindingModel::flags(const QModelIndex &index) const
{
    const ScanFinding *item = index.isValid() ? finding(index.row()) : nullptr;
    if (!item)
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only a finding still waiting for its repair can be kept out of it, and only while no repair runs.
    if (index.column() == Name && item->outcome() == FindingOutcome::Pending && !m_ticksLocked)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant FindingModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles get an empty value, leaving them to the view's defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Name:
        return tr("Name");
    case Details:
        return tr("Details");
    case Place:
        return tr("Place");
    case Size:
        return tr("Size");
    case Outcome:
        return tr("Outcome");
    default:
        return QVariant();
    }
}
