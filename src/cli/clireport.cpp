#include "cli/clireport.h"

#include "core/global.h"

#include <QJsonDocument>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define FW_ISATTY _isatty
#define FW_FILENO _fileno
#else
#include <unistd.h>
#define FW_ISATTY ::isatty
#define FW_FILENO ::fileno
#endif

namespace {

QString versionNumber()
{
    const QString text = Global::strVersionText;
    const int colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? text : text.mid(colon + 1);
}

} // namespace

CliReport::CliReport(const QString &command, bool json, bool quiet) : m_json(json), m_quiet(quiet)
{
    m_root.insert(QStringLiteral("command"), command);
    m_root.insert(QStringLiteral("version"), versionNumber());
}

void CliReport::line(const QString &text) const
{
    if (m_json || m_quiet)
        return;
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int CliReport::finish(Exit code)
{
    if (!m_error.isEmpty()) {
        std::fprintf(stderr, "fixwarden-cli: %s\n", m_error.toLocal8Bit().constData());
        m_root.insert(QStringLiteral("error"), m_error);
    }
    m_root.insert(QStringLiteral("exitCode"), int(code));
    if (m_json) {
        const QByteArray document = QJsonDocument(m_root).toJson(QJsonDocument::Indented);
        std::fwrite(document.constData(), 1, size_t(document.size()), stdout);
    }
    std::fflush(stdout);
    return int(code);
}

bool CliReport::stderrIsTerminal() { return FW_ISATTY(FW_FILENO(stderr)) != 0; }

bool CliReport::stdinIsTerminal() { return FW_ISATTY(FW_FILENO(stdin)) != 0; }
