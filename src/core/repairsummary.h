#pragma once
// What the last repair did, and the words the program uses for it: the home page's headline and sentence,
// the repaired view's caption, the command line's summary. One place, so every front end tells the same
// truth: "fixed" only when something was fixed and nothing failed or was left.

#include <QString>

struct RepairTally {
    int found = 0;      // what the scan found that the repair was asked to fix
    int fixed = 0;      // whose latest outcome is fixed
    int failed = 0;     // whose latest outcome is failed
    bool stopped = false;

    // Neither fixed nor failed: not reached before a stop, or left out by the user.
    int left() const { return found > fixed + failed ? found - fixed - failed : 0; }
};

namespace RepairSummary {

enum class Verdict {
    NothingToFix,   // the scan found nothing
    AllFixed,       // everything found was fixed
    Stopped,        // the user stopped the repair
    SomeFailed,     // at least one finding could not be fixed
    NothingFixed,   // nothing failed, nothing was fixed (all left out)
    PartlyFixed,    // some fixed, the rest left out, nothing failed
};

Verdict verdict(const RepairTally &tally);
// True for the two verdicts the program may call a success.
bool isSuccess(const RepairTally &tally);
QString headline(const RepairTally &tally);
QString sentence(const RepairTally &tally);
// The repaired view's caption.
QString caption(const RepairTally &tally);

} // namespace RepairSummary
