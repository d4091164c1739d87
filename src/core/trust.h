#pragma once
// The check that nothing an ordinary user can change steers the program, which runs as administrator or
// root: the rule database, the check lists, the settings and the data folder it writes backups to and
// restores from. Start-up (core/engine.h) runs it and refuses to work on any reason it returns. Any thread.

#include <QString>
#include <QStringList>

namespace Trust {

// Empty when neither the file or folder at path nor any folder above it can be changed by another user;
// else the first reason found. A folder above that only lets each owner remove their own entries (the
// sticky /tmp) may be writable by all. A path that does not exist is judged by the folders above it.
QString pathProblem(const QString &path);

// The reasons, one per path, why the shipped files in shippedFolder (the folder itself, dedazada.db, the
// os/ check lists) or the data folder (the folder, its settings copy, its os.dll copy) cannot be trusted;
// empty when all can.
QStringList installationProblems(const QString &shippedFolder, const QString &dataFolder);

// The same for files found later (the shared settings copy, the exclusion list): those that exist only.
QStringList fileProblems(const QStringList &paths);

} // namespace Trust
