#pragma once
// The command line of fixwarden-cli: one command, its arguments, and the options every command shares.
// Parsing never touches the platform layer, so --target and --user can still be put in place before the
// backend is built.

#include <QSet>
#include <QString>
#include <QStringList>

struct CliOptions {
    QString command;             // "detect", "scan", "repair", "startup", "fetch", "restore-registry",
                                 // "history", "undo"
    QStringList arguments;       // the command's own arguments
    QString target;              // --target, made absolute; empty: the environment's
    QString user;                // --user
    QString server;              // the first --server, without a trailing '/'
    QStringList servers;         // every --server in the order given (scan and repair keep them as the
                                 // file servers to restore from)
    QStringList sources;         // --source (scan, repair): install images, media, installations, made
                                 // absolute, in the order given
    QSet<int> categories;        // --only (PcScanCoordinator categories); all three without it
    QStringList ignored;         // the identities of the --ignore files
    QString report;              // --report FILE of scan and repair, made absolute; empty: no report
    bool yes = false;
    bool json = false;
    bool quiet = false;
    bool pace = false;

    enum Outcome { Run, ShowText, UsageError };
    Outcome outcome = Run;
    QString text;                // help or version text (ShowText), or the usage error (UsageError)
};

// arguments: QCoreApplication::arguments(), the program name first.
CliOptions parseCliOptions(const QStringList &arguments);
