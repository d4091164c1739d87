#pragma once
// The one way out for every log message of the program. Each front end installs it once at start-up, on
// the main thread, once the data folder is the current folder; from then on it is Qt's message handler,
// called on whatever thread logs.
//
// Where a message goes:
//   - the log file (core/filelogger.h, "dedazada-log.txt" in the data folder): every message the
//     category rules let through, debug lines included;
//   - the terminal (stderr): warnings and worse. Debug and info lines only for the categories whose debug
//     output QT_LOGGING_RULES turns on, e.g.
//         QT_LOGGING_RULES="fixwarden.*.debug=true"     everything the program says
//         QT_LOGGING_RULES="fixwarden.net.debug=true"   the downloads only
//     A rule that turns a category's debug output off ("fixwarden.net.debug=false") keeps it out of the
//     log file as well.
//
// One category is off by default (defaultRules()): fixwarden.registry names every registry key and value
// a scan reads, which would swell the log file; the rules above turn it on like any other.

#include <QString>

namespace LogHandler {

enum class Terminal {
    Qt,    // the window: Qt's own line format (QT_MESSAGE_PATTERN), by default "fixwarden.net: text"
    Cli,   // the command line: "warning: text", and "debug: category: text" when asked for
};

// The category rules the program sets; QT_LOGGING_RULES takes precedence over them.
QString defaultRules();

// Opens (and so empties) the log file in the current folder, reads which categories the environment's
// rules show on the terminal, applies defaultRules() and installs the handler. Messages before it take
// Qt's default way to stderr.
void install(Terminal terminal);

// The command line's --quiet: nothing reaches the terminal; the log file is still written.
void setTerminalQuiet(bool quiet);

} // namespace LogHandler
