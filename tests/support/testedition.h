#pragma once
// Tests and benchmarks: an edition of their own kept as the engine's, for a fixture without a target to
// detect or with its own check list, shared data folder, server or width. Main thread, no worker running.

#include "core/engine.h"

namespace TestEdition {

// Keeps the kept edition with change applied to it; returns the one now kept.
template <typename Change>
const Edition &change(Change change)
{
    Edition edition = engineEdition();
    change(edition);
    return useEditionForTests(edition);
}

// The commonest change: the shared data folder (settings copy, exclusion file) in the fixture's folder.
inline const Edition &useDataPath(const QString &dataPath)
{
    return change([&](Edition &edition) { edition.dataPath = dataPath; });
}

} // namespace TestEdition
