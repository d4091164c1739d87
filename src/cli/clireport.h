#pragma once
// What one run of the command line front end tells its caller: human lines on stdout, or with --json a
// single JSON document on stdout once the run ends; warnings and the progress bar go to stderr, so a
// script reading stdout never sees them. The JSON field names are part of the program's interface.

#include <QJsonObject>
#include <QString>

class CliReport final {
public:
    // The exit codes.
    enum Exit { Clean = 0, FindingsLeft = 1, UsageError = 2, TargetUnavailable = 3 };

    CliReport(const QString &command, bool json, bool quiet);

    bool json() const { return m_json; }
    bool quiet() const { return m_quiet; }

    // A line of the human report (nothing with --json or --quiet).
    void line(const QString &text) const;
    // A top-level field of the JSON document.
    void set(const QString &field, const QJsonValue &value) { m_root.insert(field, value); }

    // Why the run did not do what was asked; reported by finish().
    void setError(const QString &error) { m_error = error; }

    // Ends the run with this code: the error goes to stderr (and into the JSON), the document to stdout.
    int finish(Exit code);

    // stderr is a terminal: only then is a progress bar drawn.
    static bool stderrIsTerminal();
    static bool stdinIsTerminal();

private:
    QJsonObject m_root;
    bool m_json;
    bool m_quiet;
    QString m_error;
};
