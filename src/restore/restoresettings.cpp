/*
 * Stores two lists, local source paths and server URLs, in the program's ini data as text with one
 * entry per line, read and written through Global. On both reading and writing, each entry is
 * trimmed and empty entries and duplicates are dropped. serversInUse decides which servers a
 * repair asks.
 */
#include "restore/restoresettings.h"

#include "core/global.h"

namespace RestoreSettings {

const char *const kSourcesKey = "RestoreSources";
const char *const kServersKey = "RestoreServers";

namespace {

QStringList readList(const char *key)
{
    QStringList list;
    for (const QString &line : Global::readIniData(QLatin1String(key)).split(QLatin1Char('\n'))) {
        const QString item = line.trimmed();
        // Duplicates are found after trimming and are matched with case; the first occurrence
        // keeps its place.
        if (!item.isEmpty() && !list.contains(item))
            list << item;
    }
    return list;
}

void writeList(const char *key, const QStringList &list)
{
    QStringList kept;
    for (const QString &line : list) {
        const QString item = line.trimmed();
        // An entry with a newline inside it is dropped, because when read back it would split into
        // several entries.
        if (!item.isEmpty() && !item.contains(QLatin1Char('\n')) && !kept.contains(item))
            kept << item;
    }
    Global::writeIniData(QLatin1String(key), kept.join(QLatin1Char('\n')));
}

} // namespace

QStringList sources()
{
    return readList(kSourcesKey);
}
void setSources(const QStringList &paths)
{
    writeList(kSourcesKey, paths);
}
QStringList servers()
{
    return readList(kServersKey);
}
void setServers(const QStringList &urls)
{
    writeList(kServersKey, urls);
}

QStringList serversInUse()
{
    const QStringList own = servers();
    // Example: no servers set but local sources set gives an empty list; neither set gives only
    // the built-in URL.
    if (!own.isEmpty())
        return own;
    if (!sources().isEmpty())
        return {};
    return {Global::strServerUrl.value()};
}

} // namespace RestoreSettings
