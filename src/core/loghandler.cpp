#include "core/loghandler.h"

#include "core/filelogger.h"
#include "util/logcategories.h"

#include <QByteArray>
#include <QTextCodec>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace LogHandler {

namespace {

// Which of the categories whose debug output is on by default (the program's and Qt's uncategorised one)
// the environment's rules asked to see on the terminal. Any other category's debug output is off unless a
// rule turns it on, so a debug line of one of those was asked for.
struct TerminalChoice {
    QVector<QByteArray> onByDefault;
    QVector<QByteArray> asked;

    bool shows(const char *category) const
    {
        const auto same = [category](const QByteArray &name) { return std::strcmp(name.constData(), category) == 0; };
        if (!category || std::none_of(onByDefault.cbegin(), onByDefault.cend(), same))
            return true;
        return std::any_of(asked.cbegin(), asked.cend(), same);
    }
};

std::atomic<Terminal> g_terminal{Terminal::Qt};
std::atomic<bool> g_quiet{false};
// Set before the handler is installed and never changed while it is in use (a test installing twice
// leaves the first one behind rather than free it under a logging thread).
std::atomic<const TerminalChoice *> g_choice{nullptr};
// The handler that was in place before: Qt's default, or QtTest's in a test. The window's terminal lines
// go through it, so they keep Qt's format and a test still sees them.
std::atomic<QtMessageHandler> g_previous{nullptr};

// The log file has always held its Chinese lines as GBK, the encoding Chinese Windows shows such a file
// in; GB18030 writes every GBK character with the same bytes and loses none that GBK lacks.
QByteArray fileBytes(const QString &text)
{
    static QTextCodec *const codec = QTextCodec::codecForName("GB18030");
    return codec ? codec->fromUnicode(text) : text.toUtf8();
}

void toFile(QtMsgType type, const QString &message)
{
    const QByteArray text = fileBytes(message);
    FileLogger *file = FileLogger::instance();
    switch (type) {
    case QtDebugMsg: file->debug(text.constData()); break;
    case QtInfoMsg: file->info(text.constData()); break;
    case QtWarningMsg: file->warn(text.constData()); break;
    case QtCriticalMsg:
    case QtFatalMsg: file->error(text.constData()); break;
    }
}

bool toTerminal(QtMsgType type, const QMessageLogContext &context)
{
    if (g_quiet.load())
        return false;
    if (type != QtDebugMsg && type != QtInfoMsg)
        return true;
    const TerminalChoice *choice = g_choice.load();
    return choice && choice->shows(context.category);
}

void toCliTerminal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QByteArray line;
    if (type == QtDebugMsg || type == QtInfoMsg) {
        line = type == QtDebugMsg ? "debug: " : "info: ";
        if (context.category && std::strcmp(context.category, "default") != 0)
            line += QByteArray(context.category) + ": ";
    } else {
        line = "warning: ";
    }
    line += message.toLocal8Bit();
    line += '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    toFile(type, message);
    if (!toTerminal(type, context))
        return;
    if (g_terminal.load() == Terminal::Cli)
        toCliTerminal(type, context, message);
    else if (QtMessageHandler previous = g_previous.load())
        previous(type, context, message);
    // A fatal message ends the program in Qt once this returns, after the file has its line.
}

// Asks Qt's own rule evaluation: with every debug output off in the program's rules, a category whose
// debug output is still on was turned on by QT_LOGGING_RULES, which is evaluated after them.
TerminalChoice *readTerminalChoice()
{
    auto *choice = new TerminalChoice;
    QList<const QLoggingCategory *> categories = programLogCategories();
    categories.append(QLoggingCategory::defaultCategory());
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    for (const QLoggingCategory *category : qAsConst(categories)) {
        choice->onByDefault.append(QByteArray(category->categoryName()));
        if (category->isDebugEnabled())
            choice->asked.append(QByteArray(category->categoryName()));
    }
    return choice;
}

} // namespace

QString defaultRules()
{
    return QStringLiteral("fixwarden.registry.debug=false");
}

void install(Terminal terminal)
{
    FileLogger *file = FileLogger::instance();
    // The category rules choose what is logged; the file keeps all of it.
    file->setLevel(3);
    g_terminal = terminal;
    g_choice = readTerminalChoice();
    QLoggingCategory::setFilterRules(defaultRules());
    QtMessageHandler previous = qInstallMessageHandler(handle);
    if (previous != handle)
        g_previous = previous;
}

void setTerminalQuiet(bool quiet)
{
    g_quiet = quiet;
}

} // namespace LogHandler
