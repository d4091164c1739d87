#pragma once
// Replacing a damaged system file with a verified copy, keeping the damaged one so the repair can be undone:
// the copy goes in only when it is a sound file of the target's build and the file in place is still found
// damaged; the damaged bytes are first kept in the program's Damaged folder ("<data folder>/Damaged/
// <yyyy-MM-dd>/<path below the drive>"), then the copy is written beside the file, synced and renamed over
// it. Used by the system-file worker on its thread; no state of its own, so any thread may call it.

#include <QByteArray>
#include <QString>

namespace DamagedFiles {

// The folder below which today's repair keeps the damaged files it replaces: "<data folder>/Damaged/
// <yyyy-MM-dd>", a host path. Each is kept at its path below the drive ("Windows/System32/a.dll").
QString folder();

// Copies the damaged file at host (the host path of the Windows path `path`) to "<folder()>/<path below the
// drive>", or beside it with ".2", ".3", ... when a copy of that file was kept earlier the same day. False,
// with the reason, when the name climbs or names nothing, the file cannot be read or the copy not written.
bool keep(const QString &path, const QString &host, QString *reason);

// Puts verified bytes over the damaged file at the Windows path `path`, after keeping the damaged one. Only a
// sound copy of the target's build goes in, and only over a file the check still finds damaged (never a
// folder or a link). journal names the part file while it exists (Tool::writeFileReplacing). False, with
// the reason, when nothing was replaced. *deferred: held open by the running Windows, it is replaced at the
// next restart.
bool replace(const QString &path, const QByteArray &bytes, const QString &journal, QString *reason, bool *deferred);

} // namespace DamagedFiles
