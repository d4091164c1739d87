#pragma once
// What one run of the command line front end tells its caller: human lines on stdout, or with --json a
// single JSON document on stdout once the run ends; warnings and the progress bar go to stderr, so a
// script reading stdout never sees them. The JSON field names are part of the program's interface.
// Used on the main thread only.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVector>

#include <functional>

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

    // A list of the JSON document whose items are made one by one while the document is written, so a
    // million findings are never held at once: item(i) makes the i-th of count items, or an undefined
    // value for none. The value returned stands for the list: put it where the list belongs (a field of
    // set(), or inside an object or array given to it). What item() reads must stay valid until finish().
    QJsonValue list(int count, std::function<QJsonValue(int)> item);

    // Why the run did not do what was asked; reported by finish().
    void setError(const QString &error) { m_error = error; }

    // Ends the run with this code: the error goes to stderr (and into the JSON), the document to stdout.
    // The document is written with QJsonDocument's indented layout, the lists in their places. A run
    // that is finished already writes nothing again and keeps its first code.
    int finish(Exit code);

    // stderr is a terminal: only then is a progress bar drawn.
    static bool stderrIsTerminal();
    static bool stdinIsTerminal();

private:
    struct List {
        QByteArray placeholder; // the text that stands for the list until it is written
        int count = 0;
        std::function<QJsonValue(int)> item;
    };
    // Writes the document with each list in its place.
    void writeDocument() const;
    void writeList(const List &list, int indent) const;

    QJsonObject m_root;
    QVector<List> m_lists;
    QByteArray m_listTag;
    bool m_finished = false;
    Exit m_code = Clean;
    bool m_json;
    bool m_quiet;
    QString m_error;
};
