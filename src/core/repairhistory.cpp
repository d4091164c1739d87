/*
 * Keeps the list of past repairs in one JSON file, tagged with a format name and a version. load
 * reads the whole file into m_records, or sets a damaged file aside under a new name and starts
 * empty. append and markUndone both load first, change a copy of the records, and hand that copy
 * to write. write replaces the file through QSaveFile, and only then adopts the copy, so m_records
 * always matches what was last read or written. The history keeps at most kMaxRecords, dropping
 * the oldest first.
 */
#include "core/repairhistory.h"

#include "core/global.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace {

const QString kFormat = QStringLiteral("fixwarden-history");
// Written into every file; load checks only the format tag, never this number.
constexpr int kVersion = 1;

// False for anything that is not a record as this program writes it.
bool fromJson(const QJsonValue &value, RepairRecord *r)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    // Only id and categories are required to have the right type; other fields that are absent
    // read as empty text, zero or an invalid date.
    if (!o.value(QStringLiteral("id")).isString() || !o.value(QStringLiteral("categories")).isArray())
        return false;
    r->id = o.value(QStringLiteral("id")).toString();
    // The date must parse as ISO 8601; an empty or malformed date rejects the record just as a
    // missing id does.
    r->date = QDateTime::fromString(o.value(QStringLiteral("date")).toString(), Qt::ISODate);
    if (r->id.isEmpty() || !r->date.isValid())
        return false;
    r->trigger = o.value(QStringLiteral("trigger")).toString();
    // One category that is not an object rejects the whole record; missing counts inside a
    // category read as 0.
    for (const QJsonValue &c : o.value(QStringLiteral("categories")).toArray()) {
        if (!c.isObject())
            return false;
        const QJsonObject co = c.toObject();
        r->categories.append({co.value(QStringLiteral("category")).toString(),
                              co.value(QStringLiteral("found")).toInt(), co.value(QStringLiteral("fixed")).toInt(),
                              co.value(QStringLiteral("failed")).toInt()});
    }
    // Stored as a JSON double, which holds whole byte counts exactly up to 2^53, then truncated
    // back to qint64.
    r->spaceFreed = qint64(o.value(QStringLiteral("spaceFreed")).toDouble());
    r->registryBackup = o.value(QStringLiteral("registryBackup")).toString();
    // An absent list gives an empty array and no entries. A non-object entry becomes an empty
    // object, fails the check below and rejects the record.
    for (const QJsonValue &k : o.value(QStringLiteral("damagedFiles")).toArray()) {
        const QJsonObject ko = k.toObject();
        const KeptFile kept{ko.value(QStringLiteral("original")).toString(),
                            ko.value(QStringLiteral("kept")).toString()};
        if (kept.original.isEmpty() || kept.kept.isEmpty())
            return false;
        r->damagedFiles.append(kept);
    }
    r->report = o.value(QStringLiteral("report")).toString();
    // Absent in a record never undone, giving an invalid date; toJson relies on that to leave the
    // undo fields out.
    r->undoneAt = QDateTime::fromString(o.value(QStringLiteral("undoneAt")).toString(), Qt::ISODate);
    r->undoResult = o.value(QStringLiteral("undoResult")).toString();
    r->installation = o.value(QStringLiteral("installation")).toString();
    return true;
}

// Turns the two internal category names into the words summary shows; any other name is shown
// unchanged.
QString categoryWord(const QString &name)
{
    if (name == QLatin1String("system"))
        return QStringLiteral("system files");
    if (name == QLatin1String("disk"))
        return QStringLiteral("junk");
    return name;
}

} // namespace

int RepairRecord::fixedTotal() const
{
    int total = 0;
    for (const Category &c : categories)
        total += c.fixed;
    return total;
}

int RepairRecord::failedTotal() const
{
    int total = 0;
    for (const Category &c : categories)
        total += c.failed;
    return total;
}

// A category with nothing found is left out of the list but still counts in the totals. Example:
// system found 3, fixed 2, failed 1, plus disk found 0, gives "2 fixed, 1 failed: system files
// 2/3".
QString RepairRecord::summary() const
{
    QStringList parts;
    for (const Category &c : categories) {
        if (c.found > 0)
            parts << QStringLiteral("%1 %2/%3").arg(categoryWord(c.name)).arg(c.fixed).arg(c.found);
    }
    QString text = QStringLiteral("%1 fixed, %2 failed").arg(fixedTotal()).arg(failedTotal());
    if (!parts.isEmpty())
        text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    return text;
}

QJsonObject RepairRecord::toJson() const
{
    QJsonArray categoryList;
    for (const Category &c : categories)
        categoryList.append(QJsonObject{{QStringLiteral("category"), c.name},
                                        {QStringLiteral("found"), c.found},
                                        {QStringLiteral("fixed"), c.fixed},
                                        {QStringLiteral("failed"), c.failed}});
    QJsonArray keptList;
    for (const KeptFile &k : damagedFiles)
        keptList.append(QJsonObject{{QStringLiteral("original"), k.original}, {QStringLiteral("kept"), k.kept}});
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("date"), date.toString(Qt::ISODate)},
                  {QStringLiteral("trigger"), trigger},
                  {QStringLiteral("categories"), categoryList},
                  {QStringLiteral("spaceFreed"), double(spaceFreed)},
                  {QStringLiteral("registryBackup"), registryBackup},
                  {QStringLiteral("damagedFiles"), keptList},
                  {QStringLiteral("report"), report}};
    // Optional fields are written only when set, and fromJson reads their absence back as empty or
    // invalid, so a record survives the round trip.
    if (!installation.isEmpty())
        o.insert(QStringLiteral("installation"), installation);
    if (undoneAt.isValid()) {
        o.insert(QStringLiteral("undoneAt"), undoneAt.toString(Qt::ISODate));
        o.insert(QStringLiteral("undoResult"), undoResult);
    }
    return o;
}

// The id is left empty here; append assigns one.
RepairRecord RepairRecord::fromReport(const RepairReport &report, const QString &reportFile)
{
    RepairRecord r;
    r.date = report.date;
    r.trigger = report.trigger;
    for (const ReportCategory &c : report.categories)
        r.categories.append({c.name, c.found, c.fixed, c.failed});
    r.spaceFreed = report.spaceFreed();
    r.registryBackup = report.registryBackup;
    r.damagedFiles = report.damagedFiles;
    r.report = reportFile;
    return r;
}

QString RepairHistory::defaultPath()
{
    return QDir::fromNativeSeparators(Global::dataPath()) + QStringLiteral("/fixwarden/history.json");
}

RepairHistory::RepairHistory(const QString &filePath) : m_path(filePath) {}

// A missing file is an empty history and counts as success.
bool RepairHistory::load()
{
    // Cleared first, so a load that fails leaves no records from an earlier load.
    m_records.clear();
    m_problem.clear();
    QFile file(m_path);
    if (!file.exists())
        return true;
    QString why;
    QJsonParseError parse{};
    QJsonDocument doc;
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("it cannot be read: %1").arg(file.errorString());
    } else {
        doc = QJsonDocument::fromJson(file.readAll(), &parse);
        file.close();
        if (parse.error != QJsonParseError::NoError)
            why = QStringLiteral("it is not JSON (%1 at byte %2)").arg(parse.errorString()).arg(parse.offset);
        else if (!doc.isObject() || doc.object().value(QStringLiteral("format")).toString() != kFormat)
            why = QStringLiteral("it is not a repair history");
    }
    // Parsed into a local list so that m_records is replaced only when every record is sound.
    QVector<RepairRecord> records;
    if (why.isEmpty()) {
        for (const QJsonValue &value : doc.object().value(QStringLiteral("records")).toArray()) {
            RepairRecord record;
            if (!fromJson(value, &record)) {
                // The count of good records plus one gives the 1-based position of the bad one.
                why = QStringLiteral("record %1 is damaged").arg(records.size() + 1);
                break;
            }
            records.append(record);
        }
    }
    if (why.isEmpty()) {
        m_records = records;
        return true;
    }
    // Set aside, never overwritten: what is in it may still matter to someone reading it by hand.
    const QString aside = m_path + QStringLiteral(".damaged-")
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    // When the rename fails, false stops append and markUndone from writing over the damaged file.
    if (!QFile::rename(m_path, aside)) {
        m_problem = QStringLiteral("The repair history %1 is damaged (%2) and cannot be moved aside; it is left as it "
                                   "is and no repair is recorded in it.")
                        .arg(QDir::toNativeSeparators(m_path), why);
        qCWarning(lcWorkers).noquote() << m_problem;
        return false;
    }
    // Renamed: true, with m_records empty and m_problem telling the front end what happened.
    m_problem = QStringLiteral("The repair history was damaged (%1); it was moved to %2 and a new one begins.")
                    .arg(why, QDir::toNativeSeparators(aside));
    qCWarning(lcWorkers).noquote() << m_problem;
    return true;
}

// Returns the first match, pointing into m_records; the pointer can dangle once m_records is next
// replaced by load or write.
const RepairRecord *RepairHistory::record(const QString &id) const
{
    for (const RepairRecord &r : m_records) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

bool RepairHistory::write(const QVector<RepairRecord> &records, QString *reason)
{
    QJsonArray list;
    for (const RepairRecord &r : records)
        list.append(r.toJson());
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("format"), kFormat},
                                                       {QStringLiteral("version"), kVersion},
                                                       {QStringLiteral("records"), list}})
                                 .toJson(QJsonDocument::Indented);
    QString why;
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        why = QStringLiteral("cannot create the folder %1").arg(QFileInfo(m_path).absolutePath());
    } else {
        QSaveFile file(m_path);
        // Without the direct-write fallback, commit fails rather than writing in place, so the old
        // file is never left half written.
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            why = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
    }
    if (!why.isEmpty()) {
        qCWarning(lcWorkers).noquote() << "repair history not written:" << why;
        if (reason)
            *reason = why;
        return false;
    }
    // Adopted only after commit succeeded, so a failed write leaves the loaded records as they
    // were.
    m_records = records;
    return true;
}

// The reason a failed load gives is the text that load stored in m_problem.
bool RepairHistory::append(RepairRecord record, QString *reason, QString *id)
{
    // Read again: another front end may have added a record since this one was loaded.
    if (!load()) {
        if (reason)
            *reason = m_problem;
        return false;
    }
    QVector<RepairRecord> records = m_records;
    // Ids come from the record's date to the second. When that stem S is taken the loop tries S-2,
    // then S-3, and so on, until no loaded record has it.
    const QString stem = record.date.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString unique = stem;
    for (int n = 2;
         std::any_of(records.cbegin(), records.cend(), [&unique](const RepairRecord &r) { return r.id == unique; });
         ++n)
        unique = stem + QLatin1Char('-') + QString::number(n);
    record.id = unique;
    records.append(record);
    // Records are kept in the order they were appended, so dropping from the front discards the
    // oldest.
    while (records.size() > kMaxRecords)
        records.removeFirst();
    if (!write(records, reason))
        return false;
    // The id is reported only once the file has been written.
    if (id)
        *id = unique;
    return true;
}

bool RepairHistory::markUndone(const QString &id, const QDateTime &when, const QString &result, QString *reason)
{
    if (!load()) {
        if (reason)
            *reason = m_problem;
        return false;
    }
    QVector<RepairRecord> records = m_records;
    bool found = false;
    // Every record carrying the id is marked; append never repeats an id, but a file edited by
    // hand could.
    for (RepairRecord &r : records) {
        if (r.id == id) {
            r.undoneAt = when;
            r.undoResult = result;
            found = true;
        }
    }
    if (!found) {
        if (reason)
            *reason = QStringLiteral("the history holds no repair %1").arg(id);
        return false;
    }
    return write(records, reason);
}
