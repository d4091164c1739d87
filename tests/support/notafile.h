#pragma once
// Things that are not files, put where a file is expected (a FIFO, a Unix socket, a folder), and a way to
// run a call that must not wait on them without letting a hang stall the whole test program.

#include <QString>

#include <functional>

namespace NotAFile {

// The kinds, as data-driven tests name them: "fifo", "socket", "folder".
QStringList kinds();

// Puts one at hostPath (replacing a file there). False when it cannot be made.
bool make(const QString &kind, const QString &hostPath);

// Runs call on a thread of its own and waits for it up to timeoutMs. True when it returned in that time.
// When it did not, every FIFO in fifos is opened for writing, which ends a read or an open that waits
// on it, so the thread can still be joined.
bool returns(const std::function<void()> &call, const QStringList &fifos, int timeoutMs = 30000);

} // namespace NotAFile
