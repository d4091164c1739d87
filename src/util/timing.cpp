#include "util/timing.h"

#include <atomic>

namespace Timing {
namespace {

constexpr int kDefaults[DelayCount] = {
    10,     // WorkerPacing
    5,      // GraphicsPacing
    200,    // ShowEventPoll
    500,    // ReadyPagePoll
    3000,   // DownloadTick
    15000,  // DownloadStall
    20000,  // MonthlyCheck
    120000, // ArchiveTimeout
    86400000, // JunkMinAge
    10,     // ScanStartSpacing
    50,     // ReScanPause
    320,    // StopRepairPause
    60000,  // DownloadRateWindow
    1024,   // DownloadRateFloor (bytes per second)
    5000,   // InterruptGrace
    200,    // FilterPause
};

std::atomic<int> g_overrides[DelayCount] = {};   // 0: no override

} // namespace

int ms(Delay delay)
{
    if (delay < 0 || delay >= DelayCount)
        return 0;
    const int overridden = g_overrides[delay].load(std::memory_order_relaxed);
    return overridden > 0 ? overridden - 1 : kDefaults[delay];
}

void set(Delay delay, int milliseconds)
{
    if (delay >= 0 && delay < DelayCount)
        g_overrides[delay].store(milliseconds + 1, std::memory_order_relaxed);   // +1 lets tests set 0
}

void setForTests(Delay delay, int milliseconds) { set(delay, milliseconds); }

void restoreDefaults()
{
    for (auto &value : g_overrides)
        value.store(0, std::memory_order_relaxed);
}

} // namespace Timing
