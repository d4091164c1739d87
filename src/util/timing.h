#pragma once
// Every fixed delay of the program, and the one rate limit that goes with them, in one place. The program
// runs with these values; tests may shorten one through Timing::setForTests so a 15-second stall does not
// take 15 seconds to test, and a front end may replace one for its whole run through Timing::set.

namespace Timing {

enum Delay {
    WorkerPacing,       // 10 ms between the steps of a worker's loop
    GraphicsPacing,     // 5 ms between the adapters of the home page's graphics scan
    ShowEventPoll,      // 200 ms: the tray icon's poll of the show request of a second start
    ReadyPagePoll,      // 500 ms: the ready sub-page's poll of the workers' busy state
    DownloadTick,       // 3 000 ms: the downloader's progress and stall check
    DownloadStall,      // 15 000 ms without data ends an attempt
    MonthlyCheck,       // 20 000 ms between two monthly-repair checks
    ArchiveTimeout,     // 120 000 ms: the longest an archive extraction may run before it is ended
    JunkMinAge,         // 86 400 000 ms (a day): a file changed more recently is no junk; it may belong to
                        // an installation in progress or be a file opened from an archive
    ScanStartSpacing,   // 10 ms between the PC scan's three start requests
    ReScanPause,        // 50 ms after Scan Again has asked the repairs to stop
    StopRepairPause,    // 320 ms after Stop Repair before the repaired view is shown
    DownloadRateWindow, // 60 000 ms: the span over which a transfer's average rate is judged
    DownloadRateFloor,  // 1 024 bytes per second: a transfer slower than this over a whole window ends its
                        // attempt, so a server that drips a byte now and then cannot hold a download for good
    InterruptGrace,     // 5 000 ms the command line waits after Ctrl-C for its workers to reach a safe point
    FilterPause,        // 200 ms after the last keystroke in the result list's filter box before it filters
    DelayCount
};

// The value in force: milliseconds for the delays, bytes per second for DownloadRateFloor.
int ms(Delay delay);
inline int value(Delay delay) { return ms(delay); }

// A front end's choice, such as the command line running its workers without their pauses: replaces one
// delay for the rest of the run (0 is allowed).
void set(Delay delay, int milliseconds);

// Tests only: replace one delay until restoreDefaults().
void setForTests(Delay delay, int milliseconds);
void restoreDefaults();

} // namespace Timing
