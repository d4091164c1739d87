#pragma once
// The least rate of one transfer attempt: the bytes it brought against its own clock, one sample per tick
// of its downloader, so that a server that keeps a transfer alive with a trickle ends the attempt as a
// stall would. Owned by its FileDownload and used only from that object's thread.

#include <QElapsedTimer>
#include <QPair>
#include <QVector>

class TransferRate final
{
public:
    // A new attempt: its clock starts now, with nothing brought.
    void restart();
    void add(qint64 bytes) { m_bytes += bytes; }

    // Takes a sample now. True when over the whole last window (Timing::DownloadRateWindow) the attempt
    // brought less than the floor (Timing::DownloadRateFloor bytes a second); *got and *span then say how
    // little in how long. False while less than one window has passed.
    bool belowFloor(qint64 *got, qint64 *span);

private:
    QElapsedTimer m_clock;
    qint64 m_bytes = 0;
    QVector<QPair<qint64, qint64>> m_samples;   // (ms on the clock, bytes brought by then)
};
