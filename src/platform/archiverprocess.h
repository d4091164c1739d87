#pragma once
// Runs a 7-Zip program on one archive: "x <archive> -o<folder> -y" as an argument list (never a command
// line), with its window hidden, and waits for it to end.

#include <QString>

namespace platform {

class Shell;

// True only when the program ran to its end within timeoutMs and reported success; otherwise it is ended
// and *reason (when given) says why.
bool runArchiver(Shell &shell, const QString &programHost, const QString &archiveHost, const QString &folderHost,
                 int timeoutMs, QString *reason = nullptr);

} // namespace platform
