/*
 * Turns a repair's tally into one verdict and the program's words for it. verdict() picks the case
 * by a fixed order of tests, and isSuccess, headline, sentence and caption each call it again, so
 * every front end's text follows the same order.
 */
#include "core/repairsummary.h"

namespace RepairSummary {

Verdict verdict(const RepairTally &tally)
{
    // A stop wins over every count. Found 0 but stopped still gives Stopped.
    if (tally.stopped)
        return Verdict::Stopped;
    // Tested before found == 0, so a failure with found 0 gives SomeFailed, not NothingToFix.
    if (tally.failed > 0)
        return Verdict::SomeFailed;
    if (tally.found == 0)
        return Verdict::NothingToFix;
    if (tally.fixed >= tally.found)
        return Verdict::AllFixed;
    // Reached with found > 0, nothing failed and fixed < found. Fixed 0 of 4 gives NothingFixed;
    // fixed 2 of 4 gives PartlyFixed.
    return tally.fixed == 0 ? Verdict::NothingFixed : Verdict::PartlyFixed;
}

bool isSuccess(const RepairTally &tally)
{
    const Verdict v = verdict(tally);
    return v == Verdict::AllFixed || v == Verdict::NothingToFix;
}

QString headline(const RepairTally &tally)
{
    return isSuccess(tally) ? QStringLiteral("Good!") : QStringLiteral("Attention!");
}

QString sentence(const RepairTally &tally)
{
    switch (verdict(tally)) {
    case Verdict::NothingToFix:
        return QStringLiteral("The last scan found nothing to fix");
    case Verdict::AllFixed:
        return QStringLiteral("You have successfully completed a fix of your system");
    case Verdict::Stopped:
        return QStringLiteral("The last repair was stopped: %1 of %2 issues fixed").arg(tally.fixed).arg(tally.found);
    case Verdict::SomeFailed:
        return QStringLiteral("The last repair fixed %1 of %2 issues; %3 could not be fixed")
            .arg(tally.fixed).arg(tally.found).arg(tally.failed);
    case Verdict::NothingFixed:
        return QStringLiteral("The last repair fixed none of %1 issues").arg(tally.found);
    case Verdict::PartlyFixed:
        return QStringLiteral("The last repair fixed %1 of %2 issues").arg(tally.fixed).arg(tally.found);
    }
    // Reached only for a value outside the enum.
    return QString();
}

QString caption(const RepairTally &tally)
{
    switch (verdict(tally)) {
    case Verdict::NothingToFix:
    case Verdict::AllFixed:
        return QStringLiteral("Repair is complete, See the results below.");
    case Verdict::Stopped:
        return QStringLiteral("Repair was stopped, See the results below.");
    case Verdict::SomeFailed:
        return QStringLiteral("Some issues could not be fixed, See the results below.");
    case Verdict::NothingFixed:
    case Verdict::PartlyFixed:
        return QStringLiteral("Not every issue was fixed, See the results below.");
    }
    return QString();
}

} // namespace RepairSummary
