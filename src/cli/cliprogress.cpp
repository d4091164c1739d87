/*
 * Draws one progress line on stderr and redraws it in place with a carriage return; end(), also
 * run by the destructor, erases it only when something was drawn.
 */
#include "cli/cliprogress.h"

#include <cstdio>

namespace {
constexpr int kBarWidth = 30;
}

CliProgress::CliProgress(bool enabled) : m_enabled(enabled) {}

CliProgress::~CliProgress() { end(); }

void CliProgress::show(const QString &label, qint64 done, qint64 total, const QString &detail)
{
    if (!m_enabled)
        return;
    // A total of zero or less shows as 1 to avoid dividing by zero; done is clamped into range, so
    // 15 of 60 fills 15*30/60 = 7 marks.
    const qint64 shownTotal = total > 0 ? total : 1;
    const qint64 shownDone = qBound<qint64>(0, done, shownTotal);
    const int filled = int(shownDone * kBarWidth / shownTotal);
    const QString text = QStringLiteral("%1 [%2%3] %4/%5 %6")
                             .arg(label, QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
                             .arg(shownDone)
                             .arg(shownTotal)
                             .arg(detail);
    // Unchanged text skips the write.
    if (text == m_last)
        return;
    m_last = text;
    // \033[K clears what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K", text.toLocal8Bit().constData());
    std::fflush(stderr);
    m_drawn = true;
}

void CliProgress::end()
{
    if (!m_drawn)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
    m_last.clear();
}
