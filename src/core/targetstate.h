#pragma once
// Whether the target may be written: the verdict start-up takes once (startEngine), so that every writer
// asks one place instead of finding out file by file. A read-only mount and a hibernated or Fast Startup
// Windows are both "cannot be written": scans run as usual, every repair, clean, restore and startup change
// is refused before anything is written, with the reason the user is shown.
// refresh() runs on the main thread at start-up; writeRefusal() may be read from any thread.

#include <QString>

namespace TargetState {

// Asks the platform for the target's state (reading only; nothing is created on the target, not even a
// probe file) and keeps the answer. startEngine calls it; returns the kept reason.
QString refresh();

// Why nothing may be written to the target, as a sentence for the user; empty when writes may go through,
// and for a process that has not started the engine.
QString writeRefusal();

// Tests: back to "not asked" (writes allowed).
void reset();

} // namespace TargetState
