#pragma once
// The age of a file as the file system keeps it. QFileInfo's dates are local times, and building one costs
// a time-zone lookup per file: more than a junk walk spends on all the rest of that file.

#include <QString>

// True when the file at this host path was changed less than `milliseconds` ago, or when its time cannot be
// read (gone meanwhile, no access): such a file may be in use, and is never taken for an old one.
bool changedWithin(const QString &hostPath, qint64 milliseconds);
