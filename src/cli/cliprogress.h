#pragma once
// The progress bar on stderr: one line redrawn in place, with counts. Drawn only when stderr is a
// terminal, so a log file or a pipe gets no carriage returns and no bar.

#include <QString>

class CliProgress final {
public:
    explicit CliProgress(bool enabled);
    ~CliProgress();

    // done of total, with a label ("scan", "repair") and a text after the bar ("system 3/88 ...").
    void show(const QString &label, qint64 done, qint64 total, const QString &detail);
    // Clears the line, so what follows starts on a clean line.
    void end();

private:
    bool m_enabled;
    bool m_drawn = false;
    QString m_last;
};
