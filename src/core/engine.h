#pragma once
// The engine's start-up, in the one order it needs, and the edition it found. The window, the command line,
// the tools and the test fixtures start the engine here; everything after reads engineEdition().
// startEngine runs on the main thread before any worker starts; engineEdition may be read from any thread.

#include "core/editiondetection.h"

#include <QString>

#include <functional>

// Starts the engine on the program folder, in this order:
//  1. the folders: Global::strCurrentPath, the folder of the shipped files (the program folder, or the
//     system's data folder of an installed build); the data folder (Global::dataFolder), created for the
//     administrators alone and made the current folder, so every relative file name the program writes
//     (os.dll, the local settings copy, the dumps, the log file) resolves against it; what an earlier
//     version left beside the program moved there; then the check that no other user can change the
//     shipped files or the data folder (core/trust.h);
//  2. the environment: the download folder, the platform's file-system redirection switch;
//  3. the edition of the target (detectEdition, which refreshes os.dll in the data folder), kept; then the
//     same check of the shared settings copy and exclusion list;
//  4. whether the target may be written (TargetState::refresh: a read-only mount, a hibernated Windows).
// A start the check refuses keeps the empty edition and goes no further: engineRefusal() says why, and a
// front end tells the user and ends.
// Returns the kept edition. Starting again (a test's new target) keeps a new edition; readers of the old one
// keep a whole, unchanged value.
// A front end passes how its messages reach the log file and the terminal (LogHandler::install): it is
// installed right after step 1, once the log file's folder is current, so every later message has its place.
// Tests pass nothing and keep Qt's own output.
const Edition &startEngine(const QString &programFolder, const std::function<void()> &installLog = {});

// Steps 1 and 2 only: for work that touches no target (the command line's fetch). The edition stays what it
// was, for a process that never started one the empty edition.
void startEngineWithoutTarget(const QString &programFolder, const std::function<void()> &installLog = {});

// Why the last start refused to work, one reason a line (a file or folder the program trusts that other
// users can change, a data folder that cannot be made); empty when it did not. Main thread.
QString engineRefusal();

// The edition start-up kept; an empty one (no text, version code 0) before the engine was started.
const Edition &engineEdition();

// Tests: keeps the given edition as if start-up had found it, for a fixture whose check list, data folder,
// server or width are its own. Touches neither the program folder nor the environment.
const Edition &useEditionForTests(const Edition &edition);
// Tests: back to a process that has not started the engine (the empty edition, writes allowed).
void resetEngineForTests();
