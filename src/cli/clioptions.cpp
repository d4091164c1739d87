/*
 * Turns the command line into a CliOptions, or into a usage error or a text to show. A table of
 * commands drives everything: which options each command takes, how many arguments it needs, and
 * the help text. The line is parsed twice. The first pass accepts every option, to find the
 * command and the output switches. The second accepts only the chosen command's options, so an
 * option that belongs to another command is rejected. Each later check returns a UsageError
 * carrying whatever options were already filled, and paths, URLs, categories and ignore files are
 * normalised or read on the way.
 */
#include "cli/clioptions.h"

#include "cli/cliscan.h"
#include "core/global.h"
#include "core/ignorelist.h"
#include "workers/objfilerepair.h"
#include "workers/pcscancoordinator.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// minArguments and maxArguments bound the arguments after the command name. "startup" allows 1 to
// 2, and its exact forms are checked separately in parseCliOptions.
struct CommandInfo {
    const char *name;
    const char *syntax;        // the arguments after the name
    const char *description;
    int minArguments;
    int maxArguments;
    bool scanOptions;          // --only
    bool repairOptions;        // --yes
};

// The table's order is the order of the commands in the general help.
const CommandInfo kCommands[] = {
    {"detect", "", "Shows the Windows edition found, its version code, width, check list and server folder.", 0, 0,
     false, false},
    {"scan", "", "Scans for missing system files, invalid registry entries and junk files, all at once.", 0, 0, true,
     false},
    {"repair", "", "Scans, then repairs what was found (asks first unless --yes).", 0, 0, true, true},
    {"startup", "list | disable NAME | enable NAME",
     "Lists the programs Windows starts at logon, or switches one off or on.", 1, 2, false, false},
    {"fetch", "NAME", "Downloads a system file's variants from the file server.", 1, 1, false, false},
    {"restore-registry", "BACKUP.reg", "Puts back what a registry clean deleted, from its backup file.", 1, 1, false,
     false},
    {"history", "",
     "Lists the recorded repairs: id, date, what was fixed, the registry backup, the damaged files kept.", 0, 0, false,
     false},
    {"undo", "ID", "Undoes a recorded repair: restores its registry backup and puts the damaged files it kept back.", 1,
     1, false, false},
};

// Case-sensitive lookup by exact name. An unknown name gives null.
const CommandInfo *findCommand(const QString &name)
{
    for (const CommandInfo &info : kCommands) {
        if (name == QLatin1String(info.name))
            return &info;
    }
    return nullptr;
}

// The text after the first ':' of the version text, or the whole text when it has no colon. A text
// "Version: 2.0" would give " 2.0", leading space included.
QString versionNumber()
{
    const QString text = Global::strVersionText;
    return text.mid(text.indexOf(QLatin1Char(':')) + 1);
}

const QCommandLineOption kTarget({QStringLiteral("target")}, QStringLiteral("The folder of the mounted Windows (its C:\\)."),
                                 QStringLiteral("DIR"));
const QCommandLineOption kUser({QStringLiteral("user")}, QStringLiteral("The user profile to repair, by folder name."),
                               QStringLiteral("NAME"));
const QCommandLineOption kServer({QStringLiteral("server")},
                                 QStringLiteral("The file server's base URL; repeatable for scan and repair, each "
                                                "asked in turn, kept in the settings."),
                                 QStringLiteral("URL"));
const QCommandLineOption kSource({QStringLiteral("source")},
                                 QStringLiteral("Restore missing system files from an install image (WIM/ESD), a DVD "
                                                "or XP media folder, or a healthy installation's folder; repeatable, "
                                                "tried in order, kept in the settings."),
                                 QStringLiteral("PATH"));
const QCommandLineOption kJson({QStringLiteral("json")}, QStringLiteral("One JSON document on stdout."));
const QCommandLineOption kQuiet({QStringLiteral("quiet"), QStringLiteral("q")},
                                QStringLiteral("No report lines and no warnings; the exit code and --json remain."));
const QCommandLineOption kPace({QStringLiteral("pace")},
                               QStringLiteral("Pause between the workers' steps as the window does."));
const QCommandLineOption kHelp({QStringLiteral("help"), QStringLiteral("h")}, QStringLiteral("Shows this help."));
const QCommandLineOption kVersion({QStringLiteral("version"), QStringLiteral("v")},
                                  QStringLiteral("Shows the version."));
const QCommandLineOption kOnly({QStringLiteral("only")},
                               QStringLiteral("The categories to cover: system, registry, disk (comma-separated)."),
                               QStringLiteral("LIST"));
const QCommandLineOption
    kIgnore({QStringLiteral("ignore")},
            QStringLiteral("A file of findings to leave out, one identity a line (may be repeated)."),
            QStringLiteral("FILE"));
const QCommandLineOption kReport({QStringLiteral("report")},
                                 QStringLiteral("Also saves a report of the scan and repair as FILE (HTML) and "
                                                "the same name ending in .json."),
                                 QStringLiteral("FILE"));
const QCommandLineOption kYes({QStringLiteral("yes"), QStringLiteral("y")},
                              QStringLiteral("Repair without asking."));

// A parser for one command (null: the options before any command), with only the options it takes.
void setUpParser(QCommandLineParser &parser, const CommandInfo *command)
{
    // With this mode a single-dash word such as "-json" is read as the long option "--json" rather
    // than as the letters j, s, o, n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({kTarget, kUser, kServer, kJson, kQuiet, kPace, kHelp, kVersion});
    // The null command gets every option, because the first pass must accept any option a command
    // could take before the command is known.
    if (!command || command->scanOptions) {
        parser.addOption(kOnly);
        parser.addOption(kSource);
        parser.addOption(kIgnore);
        parser.addOption(kReport);
    }
    if (!command || command->repairOptions)
        parser.addOption(kYes);
    if (command) {
        parser.setApplicationDescription(QString::fromLatin1(command->description));
        parser.addPositionalArgument(QString::fromLatin1(command->name), QString::fromLatin1(command->syntax),
                                     QStringLiteral("%1 %2").arg(QLatin1String(command->name), QLatin1String(command->syntax)));
    } else {
        QString description = QStringLiteral("Repairs a Windows installation from a terminal or a script.\n\nCommands:\n");
        for (const CommandInfo &info : kCommands)
            description += QStringLiteral("  %1 %2\n      %3\n")
                               .arg(QLatin1String(info.name), QLatin1String(info.syntax), QLatin1String(info.description));
        description += QStringLiteral("\n\"fixwarden-cli COMMAND --help\" shows a command's options.\n"
                                      "Exit codes: 0 nothing found or all fixed, 1 findings left or a repair failed, "
                                      "2 usage error, 3 the target cannot be read or another copy holds it.");
        parser.setApplicationDescription(description);
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("One of the commands above."),
                                     QStringLiteral("COMMAND [ARGUMENTS]"));
    }
}

// Takes the options by value, so the json and quiet flags already found still decide how the error
// is printed.
CliOptions usageError(CliOptions options, const QString &text)
{
    options.outcome = CliOptions::UsageError;
    options.text = text;
    return options;
}

} // namespace

CliOptions parseCliOptions(const QStringList &arguments)
{
    CliOptions options;
    // First pass with every option, to find the command and the common switches.
    QCommandLineParser general;
    setUpParser(general, nullptr);
    if (!general.parse(arguments)) {
        // The error is reported the way the caller asked for, even when the line did not parse.
        options.json = arguments.contains(QStringLiteral("--json"));
        options.quiet = arguments.contains(QStringLiteral("--quiet")) || arguments.contains(QStringLiteral("-q"));
        return usageError(options, general.errorText());
    }
    const QStringList positional = general.positionalArguments();
    options.json = general.isSet(kJson);
    options.quiet = general.isSet(kQuiet);
    // --version is checked before --help, so a line with both shows the version.
    if (general.isSet(kVersion)) {
        options.outcome = CliOptions::ShowText;
        options.text = QStringLiteral("fixwarden-cli %1\n").arg(versionNumber());
        return options;
    }
    const CommandInfo *command = positional.isEmpty() ? nullptr : findCommand(positional.first());
    // With --help but an unknown or missing command, `command` is null and the general help is
    // shown. Without --help and without a command, the help parser is set up but unused and the
    // run is a usage error.
    if (general.isSet(kHelp) || positional.isEmpty()) {
        QCommandLineParser helpParser;
        setUpParser(helpParser, command);
        if (!general.isSet(kHelp))
            return usageError(options, QStringLiteral("no command given; \"fixwarden-cli --help\" lists them"));
        options.outcome = CliOptions::ShowText;
        options.text = helpParser.helpText();
        return options;
    }
    // The command is stored before it is checked, so the unknown-command error can quote it.
    options.command = positional.first();
    if (!command)
        return usageError(options, QStringLiteral("unknown command \"%1\"; \"fixwarden-cli --help\" lists them").arg(options.command));

    // Second pass with the command's own options only: an option another command takes is an error here.
    QCommandLineParser parser;
    setUpParser(parser, command);
    if (!parser.parse(arguments))
        return usageError(options, parser.errorText());
    // mid(1) drops the command name, so "fetch a.dll" leaves one argument, "a.dll".
    options.arguments = parser.positionalArguments().mid(1);
    const int count = options.arguments.size();
    if (count < command->minArguments || count > command->maxArguments)
        return usageError(options, QStringLiteral("usage: fixwarden-cli %1 %2")
                                       .arg(QLatin1String(command->name), QLatin1String(command->syntax)));

    if (options.command == QLatin1String("startup")) {
        const QString action = options.arguments.first();
        const bool named = action == QLatin1String("disable") || action == QLatin1String("enable");
        // Accepts only "list" alone, or "disable" or "enable" with a name. "list x" and a bare
        // "disable" pass the count check above but fail here.
        if (!(action == QLatin1String("list") && count == 1) && !(named && count == 2))
            return usageError(options, QStringLiteral("usage: fixwarden-cli startup %1").arg(QLatin1String(command->syntax)));
    }
    if (options.command == QLatin1String("fetch") && !ObjFileRepair::isValidFileName(options.arguments.first()))
        return usageError(options, ObjFileRepair::invalidNameText(options.arguments.first()));

    // --yes counts only for a command that takes repair options, so it is false for every other
    // command.
    options.yes = command->repairOptions && parser.isSet(kYes);
    options.pace = parser.isSet(kPace);
    options.user = parser.value(kUser);
    if (parser.isSet(kTarget)) {
        if (parser.value(kTarget).isEmpty())
            return usageError(options, QStringLiteral("--target needs a folder"));
        // A relative folder is made absolute against the current directory.
        options.target = QDir(parser.value(kTarget)).absolutePath();
    }
    for (const QString &value : parser.values(kServer)) {
        const QUrl url(value, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return usageError(options, QStringLiteral("--server needs an http or https URL"));
        QString server = value;
        while (server.endsWith(QLatin1Char('/')))
            server.chop(1);
        if (!options.servers.contains(server))
            options.servers << server;
    }
    if (!options.servers.isEmpty())
        options.server = options.servers.first();
    if (command->scanOptions) {
        // Sources are made absolute and deduplicated, and the order given is kept because they are
        // tried in turn.
        for (const QString &value : parser.values(kSource)) {
            if (value.isEmpty())
                return usageError(options, QStringLiteral("--source needs a file or folder"));
            const QString source = QDir(value).absolutePath();
            if (!options.sources.contains(source))
                options.sources << source;
        }
    }
    if (command->scanOptions && parser.isSet(kReport)) {
        if (parser.value(kReport).isEmpty())
            return usageError(options, QStringLiteral("--report needs a file name"));
        options.report = QFileInfo(parser.value(kReport)).absoluteFilePath();
    }
    if (command->scanOptions && parser.isSet(kOnly)) {
        // Empty pieces are skipped and each name is trimmed, so "system, disk" gives two
        // categories. "--only ,," gives none and is an error. An unknown name is quoted untrimmed.
        for (const QString &name : parser.value(kOnly).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const int category = categoryFromName(name.trimmed());
            if (category < 0)
                return usageError(options, QStringLiteral("--only: unknown category \"%1\" (system, registry, disk)").arg(name));
            options.categories.insert(category);
        }
        if (options.categories.isEmpty())
            return usageError(options, QStringLiteral("--only needs at least one of system, registry, disk"));
    } else {
        // Without --only, or for a command that takes no scan options, all three categories are
        // set.
        options.categories = {PcScanCoordinator::SysFiles, PcScanCoordinator::Registry, PcScanCoordinator::Disk};
    }
    // Read now, from the folder the user gave it in: a file that cannot be read or holds a line that is no
    // finding stops the run, so a repair never takes on what the user meant to keep.
    if (command->scanOptions) {
        // Identities from several ignore files are appended in the order the files were given, and
        // each file's path is made absolute first.
        for (const QString &file : parser.values(kIgnore)) {
            QStringList identities;
            QString error;
            if (!IgnoreList::readFile(QDir(file).absolutePath(), &identities, &error))
                return usageError(options, QStringLiteral("--ignore: %1").arg(error));
            options.ignored += identities;
        }
    }
    return options;
}
