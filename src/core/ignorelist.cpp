/*
 * Keeps one process-wide State behind a lock. The settings list is parsed from option.ini on first
 * need through loaded(). Each change rebuilds the lowercase key set and writes the whole list back
 * as compact JSON. Command-line extras join the key set but are never saved. Every public function
 * that touches State takes its mutex before calling loaded(), which locks nothing itself, so
 * loading runs under the caller's lock. isIgnored and isEmpty answer from the key set; entries()
 * answers from the list as written.
 */
#include "core/ignorelist.h"

#include "core/global.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>

Q_LOGGING_CATEGORY(lcIgnore, "fixwarden.ignorelist")

namespace IgnoreList {

namespace {

const QString kSettingsKey = QStringLiteral("IgnoreList");
const QString kDamagedKey = QStringLiteral("IgnoreListDamaged");
// Matched case-insensitively against the text before the first ':' of an identity.
const char *const kCategories[] = {"system", "registry", "disk"};

// loaded stays false until the first load, so addExtra before then only stores extra; load's final
// rebuildKeys takes them in.
struct State {
    QMutex mutex;
    bool loaded = false;
    QStringList entries; // as added, in order
    QSet<QString> keys;  // compareKey() of entries and extra
    QStringList extra;
    QString problem;
};

State &state()
{
    // Built on the first call, which the language makes thread-safe.
    static State s;
    return s;
}

// Letter case never tells two findings apart; in a file path neither does '/' against '\' (registry
// names may hold a '/', which is then their own).
QString compareKey(const QString &identity)
{
    // "System:C:/Windows/X.dll" becomes "system:c:\windows\x.dll"; a registry identity is only
    // lowered and keeps its '/'.
    QString key = identity.toLower();
    if (key.startsWith(QLatin1String("system:")) || key.startsWith(QLatin1String("disk:")))
        key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

QString filePath(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

void rebuildKeys(State &s)
{
    s.keys.clear();
    for (const QString &entry : qAsConst(s.entries))
        s.keys.insert(compareKey(entry));
    for (const QString &entry : qAsConst(s.extra))
        s.keys.insert(compareKey(entry));
}

void save(const State &s)
{
    const QJsonDocument document(QJsonArray::fromStringList(s.entries));
    // Only entries are written, never extra, as one compact JSON array such as
    // ["system:C:\\a.dll"].
    Global::writeIniData(kSettingsKey, QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

// Reads the settings list; a damaged one is set aside whole (the text under kDamagedKey) and what of it
// could be read is kept.
void load(State &s)
{
    // Set first, so a read that finds damage is not repeated on every call; reload() is the way to
    // read again.
    s.loaded = true;
    s.entries.clear();
    s.problem.clear();
    const QString raw = Global::readIniData(kSettingsKey);
    if (!raw.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(raw.toUtf8(), &error);
        QStringList rejected;
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            // A parse error or a non-array keeps nothing: the raw text goes under kDamagedKey and
            // an empty list replaces it.
            s.problem = error.error != QJsonParseError::NoError ? error.errorString()
                                                                : QStringLiteral("it is not a list");
        } else {
            for (const QJsonValue &value : document.array()) {
                QString why;
                if (value.isString() && isValidIdentity(value.toString(), &why)) {
                    // Entries that differ only in letter case are dropped quietly; they count as
                    // no damage and cause no rewrite.
                    if (!s.entries.contains(value.toString(), Qt::CaseInsensitive))
                        s.entries.append(value.toString());
                } else {
                    // A non-string value is recorded as compact JSON, e.g. 5 as "[5]"; only the
                    // count of rejected entries reaches the problem text.
                    rejected.append(
                        value.isString()
                            ? value.toString()
                            : QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)));
                }
            }
            if (!rejected.isEmpty())
                s.problem = QStringLiteral("%1 of its entries are no finding").arg(rejected.size());
        }
        if (!s.problem.isEmpty()) {
            qCWarning(lcIgnore).noquote()
                << "the ignore list in the settings is damaged (" + s.problem + "); it was set aside under"
                << kDamagedKey << "and" << s.entries.size() << "of its entries are kept";
            // The raw text is stored before save() replaces the list, so the damaged original can
            // still be read back.
            Global::writeIniData(kDamagedKey, raw);
            save(s);
        }
    }
    rebuildKeys(s);
}

State &loaded()
{
    State &s = state();
    if (!s.loaded)
        load(s);
    return s;
}

} // namespace

QString systemIdentity(const QString &path)
{
    return QStringLiteral("system:") + filePath(path);
}

QString diskIdentity(const QString &path)
{
    return QStringLiteral("disk:") + filePath(path);
}

QString registryIdentity(const QString &root, const QString &key, const QString &valueName, bool value)
{
    // Root "HKLM", key "SOFTWARE\Foo" and value "Bar" give "registry:HKLM\SOFTWARE\Foo\\Bar"; the
    // default value (empty name) ends in "\\".
    QString identity = QStringLiteral("registry:") + root + QLatin1Char('\\') + key;
    if (value)
        identity += QStringLiteral("\\\\") + valueName;
    return identity;
}

bool isValidIdentity(const QString &identity, QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    const int colon = identity.indexOf(QLatin1Char(':'));
    bool known = false;
    for (const char *category : kCategories)
        known = known || identity.leftRef(qMax(colon, 0)).compare(QLatin1String(category), Qt::CaseInsensitive) == 0;
    if (colon <= 0 || !known)
        return fail(QStringLiteral("it does not start with system:, registry: or disk:"));
    // A bare category such as "disk:" is refused here.
    if (identity.size() == colon + 1)
        return fail(QStringLiteral("it names no place after its category"));
    // Tabs and line breaks are below 0x20 and are refused like any other control character.
    for (const QChar c : identity) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return fail(QStringLiteral("it holds a control character"));
    }
    return true;
}

bool isIgnored(const QString &identity)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return loaded().keys.contains(compareKey(identity));
}

bool isEmpty()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return loaded().keys.isEmpty();
}

QStringList entries()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return loaded().entries;
}

bool add(const QString &identity, QString *why)
{
    if (!isValidIdentity(identity, why))
        return false;
    // True whenever the one identity counts as held, including one already on the list.
    return add(QStringList{identity}) == 1;
}

int add(const QStringList &identities, QStringList *refused)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    loaded();
    int held = 0;
    bool changed = false;
    // Built from the settings entries only, not extra, so an identity added for this run alone is
    // still written to the settings.
    QSet<QString> listed;
    for (const QString &entry : qAsConst(s.entries))
        listed.insert(compareKey(entry));
    for (const QString &identity : identities) {
        QString why;
        if (!isValidIdentity(identity, &why)) {
            if (refused)
                refused->append(identity + QStringLiteral(": ") + why);
            continue;
        }
        // Counted before the duplicate test: {"system:C:\a", "SYSTEM:c:/A", "x"} holds 2, appends
        // one entry and refuses "x".
        ++held;
        const QString key = compareKey(identity);
        if (listed.contains(key))
            continue;
        listed.insert(key);
        s.entries.append(identity);
        changed = true;
    }
    // Nothing is written when every identity was refused or already listed.
    if (changed) {
        rebuildKeys(s);
        save(s);
    }
    return held;
}

bool remove(const QString &identity)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    loaded();
    bool removed = false;
    // Walks backwards so removeAt keeps unvisited indices valid, and every spelling that compares
    // equal goes.
    for (int i = s.entries.size() - 1; i >= 0; --i) {
        if (compareKey(s.entries.at(i)) == compareKey(identity)) {
            s.entries.removeAt(i);
            removed = true;
        }
    }
    if (removed) {
        rebuildKeys(s);
        save(s);
    }
    // True even when nothing matched, as the header promises for an absent identity.
    return true;
}

QString problem()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return loaded().problem;
}

void reload()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // Reads again even if loaded before; extra is kept and folded back in by load's rebuild.
    load(s);
}

void addExtra(const QStringList &identities)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.extra += identities;
    // The settings list is read where it is first needed (the program folder may not be current yet).
    if (s.loaded)
        rebuildKeys(s);
}

QStringList extra()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return s.extra;
}

void clearExtra()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.extra.clear();
    if (s.loaded)
        rebuildKeys(s);
}

bool readFile(const QString &path, QStringList *identities, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QStringList read;
    // Counts every physical line, skipped ones included, so the error names the line as an editor
    // shows it.
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        QString line = QString::fromUtf8(file.readLine());
        // Strips "\n" and any "\r" before it, so both line endings read alike.
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Only a '#' in the first column marks a comment; a line of whitespace alone counts as
        // blank.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString why;
        if (!isValidIdentity(line, &why)) {
            *error = QStringLiteral("%1 line %2 is no finding: %3").arg(path).arg(number).arg(why);
            // One bad line fails the whole file and leaves *identities untouched.
            return false;
        }
        read.append(line);
    }
    *identities = read;
    return true;
}

} // namespace IgnoreList
