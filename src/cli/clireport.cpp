#include "cli/clireport.h"

#include "core/global.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstring>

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

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// Items of a list as QJsonDocument writes them in its indented layout where the list's own lines start
// with indent spaces: each item on lines of its own one level in, separated by ",". Written a batch at a
// time, which costs what one document of them costs. (No string holds a line break: they are escaped.)
void writeItems(const QJsonArray &items, int indent)
{
    const QByteArray document = QJsonDocument(items).toJson(QJsonDocument::Indented);
    // "[\n" items "\n]\n": the items alone, at the array's depth of 0, each line moved in to the list's.
    const char *line = document.constData() + 2;
    const char *const end = document.constData() + document.size() - 3;
    const QByteArray moved(indent, ' ');
    while (line < end) {
        const char *const lineEnd = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        const char *const next = lineEnd ? lineEnd + 1 : end;
        std::fwrite(moved.constData(), 1, size_t(indent), stdout);
        std::fwrite(line, 1, size_t(next - line), stdout);
        line = next;
    }
}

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
    // Buffered: a scan of a million junk files prints a million lines. A terminal still sees each line as
    // it comes (stdout is line-buffered there); finish() flushes the rest.
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

QJsonValue CliReport::list(int count, std::function<QJsonValue(int)> item)
{
    // A text no value of the document can hold by chance: the run's own random tag and the list's number.
    if (m_listTag.isEmpty())
        m_listTag = "fixwarden-list-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '-';
    const QByteArray placeholder = m_listTag + QByteArray::number(m_lists.size());
    m_lists.append({placeholder, count, std::move(item)});
    return QString::fromLatin1(placeholder);
}

void CliReport::writeList(const List &list, int indent) const
{
    // QJsonDocument's layout: "[", a line per item one level in, items separated by ",", "]" on a line of
    // its own at the list's level, also when the list is empty. A few hundred items are made and held at
    // a time.
    const int kBatch = 256;
    writeOut("[\n");
    QJsonArray batch;
    bool written = false;
    const auto flush = [&batch, &written, indent] {
        if (batch.isEmpty())
            return;
        if (written)
            writeOut(",\n");
        writeItems(batch, indent);
        written = true;
        batch = QJsonArray();
    };
    for (int i = 0; i < list.count; ++i) {
        const QJsonValue value = list.item(i);
        if (value.isUndefined())
            continue;
        batch.append(value);
        if (batch.size() == kBatch)
            flush();
    }
    flush();
    if (written)
        writeOut("\n");
    writeOut(QByteArray(indent, ' ') + ']');
}

void CliReport::writeDocument() const
{
    const QByteArray document = QJsonDocument(m_root).toJson(QJsonDocument::Indented);
    // Where each list stands in the document, in the document's order.
    QVector<QPair<int, const List *>> places;
    for (const List &list : m_lists) {
        const int at = document.indexOf('"' + list.placeholder + '"');
        if (at >= 0)
            places.append({at, &list});
    }
    std::sort(places.begin(), places.end(),
              [](const QPair<int, const List *> &a, const QPair<int, const List *> &b) { return a.first < b.first; });
    int from = 0;
    for (const auto &place : qAsConst(places)) {
        // The list's level is its line's: a field's lines start where the field's name does.
        const int lineStart = document.lastIndexOf('\n', place.first) + 1;
        int indent = 0;
        while (document.at(lineStart + indent) == ' ')
            ++indent;
        writeOut(document.mid(from, place.first - from));
        writeList(*place.second, indent);
        from = place.first + place.second->placeholder.size() + 2;
    }
    writeOut(document.mid(from));
}

int CliReport::finish(Exit code)
{
    if (m_finished)
        return int(m_code);
    m_finished = true;
    m_code = code;
    if (!m_error.isEmpty()) {
        std::fflush(stdout);    // the lines before the error come before it
        std::fprintf(stderr, "fixwarden-cli: %s\n", m_error.toLocal8Bit().constData());
        m_root.insert(QStringLiteral("error"), m_error);
    }
    m_root.insert(QStringLiteral("exitCode"), int(code));
    if (m_json)
        writeDocument();
    std::fflush(stdout);
    return int(code);
}

bool CliReport::stderrIsTerminal() { return FW_ISATTY(FW_FILENO(stderr)) != 0; }

bool CliReport::stdinIsTerminal() { return FW_ISATTY(FW_FILENO(stdin)) != 0; }
