#pragma once
// Expansion of the one %VARIABLE% reference that rule folders and registry paths may hold, with the
// environment of the Windows being repaired (not the environment this process happens to run in).

#include <QProcessEnvironment>
#include <QString>

// Replaces the span from the first '%' to the last '%' (both included) by the value of the variable named
// between them; names match case-insensitively, as on Windows. Only one reference per path is expanded, and a
// path without '%' is left as it is.
//
// Returns false, and leaves the path unchanged, when the named variable is not set in that environment (an
// empty name, as in "50%" or "%%", is never set, and an empty value counts as not set). Dropping the
// reference instead would turn "%TEMP%\x" into "\x", a different folder: callers skip such a path rather
// than act on it.
bool expandEnvVariable(QString &path, const QProcessEnvironment &environment);

// The same with the target's environment (platform::current().environment()).
bool expandEnvVariable(QString &path);

// The value of one variable of that environment, name matched case-insensitively (an exact match wins).
// False when it is not set.
bool lookupEnvVariable(const QProcessEnvironment &environment, const QString &name, QString *value);
