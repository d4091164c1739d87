#pragma once
// The engine's start-up, in the one order it needs, and the edition it found. The window, the command line,
// the tools and the test fixtures start the engine here; everything after reads engineEdition().
// startEngine runs on the main thread before any worker starts; engineEdition may be read from any thread.

#include "core/editiondetection.h"

#include <QString>

// Starts the engine on the program folder, in this order:
//  1. the program folder: Global::strCurrentPath and the current folder (every relative file name of the
//     program, os.dll and the local settings copy among them, resolves against it);
//  2. the environment: the download folder, the platform's file-system redirection switch;
//  3. the edition of the target (detectEdition, which refreshes os.dll in the program folder), kept.
// Returns the kept edition. Starting again (a test's new target) keeps a new edition; readers of the old one
// keep a whole, unchanged value.
const Edition &startEngine(const QString &programFolder);

// Steps 1 and 2 only: for work that touches no target (the command line's fetch). The edition stays what it
// was, for a process that never started one the empty edition.
void startEngineWithoutTarget(const QString &programFolder);

// The edition start-up kept; an empty one (no text, version code 0) before the engine was started.
const Edition &engineEdition();

// Tests: keeps the given edition as if start-up had found it, for a fixture whose check list, data folder,
// server or width are its own. Touches neither the program folder nor the environment.
const Edition &useEditionForTests(const Edition &edition);
// Tests: back to a process that has not started the engine (the empty edition).
void resetEngineForTests();
