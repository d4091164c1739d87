/*
 * Keeps timed byte samples for one attempt; restart() must come first, so the clock runs and a
 * zero sample exists.
 */
#include "net/transferrate.h"

#include "util/timing.h"

void TransferRate::restart()
{
    m_bytes = 0;
    m_samples.clear();
    m_samples.append(qMakePair(qint64(0), qint64(0)));
    m_clock.start();
}

bool TransferRate::belowFloor(qint64 *got, qint64 *span)
{
    const qint64 now = m_clock.elapsed();
    m_samples.append(qMakePair(now, m_bytes));
    const qint64 window = Timing::ms(Timing::DownloadRateWindow);
    // The oldest sample goes only while the next one is also outside the window, so the span
    // reaches a full window.
    while (m_samples.size() > 1 && m_samples.at(1).first <= now - window)
        m_samples.removeFirst();
    const QPair<qint64, qint64> oldest = m_samples.first();
    *span = now - oldest.first;
    if (*span < window)
        return false;
    *got = m_bytes - oldest.second;
    return *got * 1000 < qint64(Timing::value(Timing::DownloadRateFloor)) * *span;
}
