#pragma once
// Where missing system files are restored from, as the user set it (the settings page, or the command
// line's --source and --server): the local sources (install images, XP media, installations) and the file
// servers, each in the user's order. Kept in the program's settings; any thread.

#include <QString>
#include <QStringList>

namespace RestoreSettings {

// Settings keys, kept as they are spelt: stored settings rely on them.
extern const char *const kSourcesKey; // "RestoreSources": host paths, one per line
extern const char *const kServersKey; // "RestoreServers": base URLs, one per line

QStringList sources();
void setSources(const QStringList &paths);
QStringList servers();
void setServers(const QStringList &urls);

// The file servers a repair asks, in order: the user's; with none set, the built-in one
// (Global::strServerUrl) unless the user set local sources, which are then all there is.
QStringList serversInUse();

} // namespace RestoreSettings
