/*
 * Gives a RepairReport its totals and writes it as JSON and as one HTML page. Report::save writes
 * both files whole. toHtml passes every piece of text through Report::escapeHtml, either directly
 * or through cell() and row(). findingJson and detailsText pick the fields to show by the category
 * name ("system", "registry", "disk"). A finding in any other category shows only its shared
 * fields.
 */
#include "core/report.h"

#include "util/logcategories.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

// Unknown text becomes JSON null rather than "", so readers can tell "none" from an empty value.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// "name" and "status" are always present. The other shared fields appear only when set. Each
// category's own keys are always written, with null where the value is unknown.
QJsonObject findingJson(const QString &category, const ReportFinding &f)
{
    QJsonObject o{{QStringLiteral("name"), f.name}, {QStringLiteral("status"), f.status}};
    if (!f.reason.isEmpty())
        o.insert(QStringLiteral("reason"), f.reason);
    if (!f.failureReason.isEmpty())
        o.insert(QStringLiteral("failureReason"), f.failureReason);
    if (!f.rule.isEmpty())
        o.insert(QStringLiteral("rule"), f.rule);
    if (!f.place.isEmpty())
        o.insert(QStringLiteral("place"), f.place);
    if (category == QLatin1String("system")) {
        o.insert(QStringLiteral("path"), f.path);
        o.insert(QStringLiteral("state"), f.state);
        o.insert(QStringLiteral("source"), textOrNull(f.source));
    } else if (category == QLatin1String("registry")) {
        o.insert(QStringLiteral("root"), f.root);
        o.insert(QStringLiteral("key"), f.key);
        o.insert(QStringLiteral("value"), f.value);
        o.insert(QStringLiteral("data"), f.data);
        o.insert(QStringLiteral("check"), f.check);
        o.insert(QStringLiteral("missingPath"), textOrNull(f.missingPath));
    } else if (category == QLatin1String("disk")) {
        o.insert(QStringLiteral("path"), f.path);
        // -1 (unknown) becomes null. A known size is written as double because JSON numbers have
        // no 64-bit integer type.
        o.insert(QStringLiteral("size"), f.size < 0 ? QJsonValue() : QJsonValue(double(f.size)));
        o.insert(QStringLiteral("modified"),
                 f.modified.isValid() ? QJsonValue(f.modified.toString(Qt::ISODate)) : QJsonValue());
    }
    return o;
}

// One table cell, with its text escaped.
QString cell(const QString &text)
{
    return QStringLiteral("<td>") + Report::escapeHtml(text) + QStringLiteral("</td>");
}

// What one finding's details say, as one line of the report.
QString detailsText(const QString &category, const ReportFinding &f)
{
    QStringList parts;
    if (category == QLatin1String("system")) {
        if (!f.state.isEmpty())
            parts << f.state;
        if (!f.source.isEmpty())
            parts << QStringLiteral("from %1").arg(f.source);
    } else if (category == QLatin1String("registry")) {
        // Root "HKLM" and key "Software\X" give "HKLM\Software\X". With no root, the key alone is
        // used.
        QString where = f.root.isEmpty() ? f.key : f.root + QLatin1Char('\\') + f.key;
        if (!where.isEmpty())
            parts << where;
        if (!f.value.isEmpty())
            parts << QStringLiteral("value %1").arg(f.value);
        if (!f.data.isEmpty())
            parts << QStringLiteral("data %1").arg(f.data);
        // 0 means the check is unknown, so it is left out.
        if (f.check > 0)
            parts << QStringLiteral("check %1").arg(f.check);
    } else if (category == QLatin1String("disk")) {
        if (f.size >= 0)
            parts << Report::sizeText(f.size);
        if (f.modified.isValid())
            parts << QStringLiteral("modified %1").arg(f.modified.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    }
    // For example, state "missing" and source "cab" give "missing; from cab". It is empty when no
    // detail is known.
    return parts.join(QStringLiteral("; "));
}

// QSaveFile writes to a temporary file and puts it in place only on commit(). A failed open or a
// short write leaves the old file as it was. reason must not be null.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *reason)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *reason = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

int RepairReport::foundTotal() const
{
    int total = 0;
    for (const ReportCategory &c : categories)
        total += c.found;
    return total;
}

int RepairReport::fixedTotal() const
{
    int total = 0;
    for (const ReportCategory &c : categories)
        total += c.fixed;
    return total;
}

int RepairReport::failedTotal() const
{
    int total = 0;
    for (const ReportCategory &c : categories)
        total += c.failed;
    return total;
}

// Only fixed findings in the "disk" category count. Sizes 100, -1 and 0 give 100. The -1 is
// counted by cleanedOfUnknownSize(); the 0 adds nothing to either total.
qint64 RepairReport::spaceFreed() const
{
    qint64 total = 0;
    for (const ReportCategory &c : categories) {
        if (c.name != QLatin1String("disk"))
            continue;
        for (const ReportFinding &f : c.findings) {
            if (f.status == QLatin1String("fixed") && f.size > 0)
                total += f.size;
        }
    }
    return total;
}

int RepairReport::cleanedOfUnknownSize() const
{
    int count = 0;
    for (const ReportCategory &c : categories) {
        if (c.name != QLatin1String("disk"))
            continue;
        for (const ReportFinding &f : c.findings)
            count += f.status == QLatin1String("fixed") && f.size < 0 ? 1 : 0;
    }
    return count;
}

QJsonObject RepairReport::toJson() const
{
    QJsonArray list;
    for (const ReportCategory &c : categories) {
        QJsonArray findings;
        for (const ReportFinding &f : c.findings)
            findings.append(findingJson(c.name, f));
        QJsonObject category{{QStringLiteral("category"), c.name},
                             {QStringLiteral("found"), c.found},
                             {QStringLiteral("fixed"), c.fixed},
                             {QStringLiteral("failed"), c.failed},
                             {QStringLiteral("findings"), findings}};
        // "disk" always carries "skipped", even as an empty array. Other categories carry it only
        // when something was skipped.
        if (c.name == QLatin1String("disk") || !c.skipped.isEmpty())
            category.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(c.skipped));
        list.append(category);
    }
    QJsonArray kept;
    for (const KeptFile &k : damagedFiles)
        kept.append(QJsonObject{{QStringLiteral("original"), k.original}, {QStringLiteral("kept"), k.kept}});
    // Only "found" is totalled at this level. Fixed and failed counts stay in each category.
    return QJsonObject{{QStringLiteral("date"), date.toString(Qt::ISODate)},
                       {QStringLiteral("machine"), machine},
                       {QStringLiteral("edition"), edition},
                       {QStringLiteral("trigger"), trigger},
                       {QStringLiteral("categories"), list},
                       {QStringLiteral("found"), foundTotal()},
                       {QStringLiteral("repaired"), repaired},
                       {QStringLiteral("interrupted"), interrupted},
                       {QStringLiteral("spaceFreed"), double(spaceFreed())},
                       {QStringLiteral("spaceFreedUncounted"), cleanedOfUnknownSize()},
                       {QStringLiteral("registryBackup"), textOrNull(registryBackup)},
                       {QStringLiteral("damagedFiles"), kept}};
}

QString RepairReport::toHtml() const
{
    const auto e = [](const QString &text) { return Report::escapeHtml(text); };
    QString html;
    // The policy lets the page load nothing and run no script; only the inline style block is
    // allowed.
    html += QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n");
    html += QStringLiteral("<title>FixWarden report %1</title>\n")
                .arg(e(date.toString(QStringLiteral("yyyy-MM-dd hh:mm"))));
    html += QStringLiteral(
        "<style>body{font-family:Arial,sans-serif;margin:24px;color:#222}h1{color:#13b347}"
        "table{border-collapse:collapse;width:100%;margin-bottom:18px}td,th{border:1px solid #ccc;padding:4px 6px;"
        "text-align:left;vertical-align:top;font-size:13px;word-break:break-all}th{background:#eef}"
        ".fixed{color:#13803a}.failed{color:#c81e1e}.left,.found{color:#666}</style>\n</head>\n<body>\n");
    html += QStringLiteral("<h1>%1</h1>\n")
                .arg(repaired ? QStringLiteral("Repair report") : QStringLiteral("Scan report"));
    html += QStringLiteral("<table class=\"summary\">\n");
    // Escapes both the label and the value.
    const auto row = [&html, &e](const QString &label, const QString &value) {
        html += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(e(label), e(value));
    };
    row(QStringLiteral("Date"), date.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    row(QStringLiteral("Machine"), machine);
    row(QStringLiteral("Windows edition"), edition);
    row(QStringLiteral("Run by"), trigger);
    row(QStringLiteral("Found"), QString::number(foundTotal()));
    // The fixed, failed, space and backup rows appear only when a repair ran. A scan-only report
    // shows "Found" alone.
    if (repaired) {
        row(QStringLiteral("Fixed"), QString::number(fixedTotal()));
        row(QStringLiteral("Failed"), QString::number(failedTotal()));
        const int uncounted = cleanedOfUnknownSize();
        row(QStringLiteral("Space freed"),
            Report::sizeText(spaceFreed())
                + (uncounted ? QStringLiteral(", and %1 cleaned file(s) of unknown size").arg(uncounted) : QString()));
        row(QStringLiteral("Registry backup"), registryBackup.isEmpty() ? QStringLiteral("none") : registryBackup);
        row(QStringLiteral("Damaged files kept"), QString::number(damagedFiles.size()));
    }
    if (interrupted)
        row(QStringLiteral("Interrupted"),
            QStringLiteral("stopped at the next safe point; what was done before is kept"));
    html += QStringLiteral("</table>\n");

    // Any other category name is shown as it stands; it is escaped where it is used.
    const auto heading = [](const QString &name) {
        if (name == QLatin1String("system"))
            return QStringLiteral("System files");
        if (name == QLatin1String("registry"))
            return QStringLiteral("Registry");
        if (name == QLatin1String("disk"))
            return QStringLiteral("Junk files");
        return name;
    };
    for (const ReportCategory &c : categories) {
        html += QStringLiteral("<h2>%1: %2 found").arg(e(heading(c.name))).arg(c.found);
        if (repaired)
            html += QStringLiteral(", %1 fixed, %2 failed").arg(c.fixed).arg(c.failed);
        html += QStringLiteral("</h2>\n");
        for (const QString &skip : c.skipped)
            html += QStringLiteral("<p>Skipped: %1</p>\n").arg(e(skip));
        if (c.findings.isEmpty())
            continue;
        html += QStringLiteral("<table>\n<tr><th>Outcome</th><th>Finding</th><th>Reason</th><th>Where</th>"
                               "<th>Details</th></tr>\n");
        for (const ReportFinding &f : c.findings) {
            // For example, reason "orphan" and failure "access denied" give "orphan; not fixed:
            // access denied".
            QString reason = f.reason;
            if (!f.failureReason.isEmpty())
                reason += (reason.isEmpty() ? QString() : QStringLiteral("; "))
                          + QStringLiteral("not fixed: %1").arg(f.failureReason);
            // Place "HKCU\Run" and rule "R1" give "HKCU\Run (R1)". With no place, the cell shows
            // "R1" alone.
            QString where = f.place;
            if (!f.rule.isEmpty())
                where += (where.isEmpty() ? QString() : QStringLiteral(" (")) + f.rule
                         + (where.isEmpty() ? QString() : QStringLiteral(")"));
            // The status is both the CSS class and the text, so "fixed" and "failed" pick up their
            // colours from the style block.
            html += QStringLiteral("<tr><td class=\"%1\">%2</td>").arg(e(f.status), e(f.status));
            html += cell(f.name) + cell(reason) + cell(where) + cell(detailsText(c.name, f))
                    + QStringLiteral("</tr>\n");
        }
        html += QStringLiteral("</table>\n");
    }
    if (!damagedFiles.isEmpty()) {
        html += QStringLiteral("<h2>Damaged files kept</h2>\n<table>\n<tr><th>File</th><th>Kept copy</th></tr>\n");
        for (const KeptFile &k : damagedFiles)
            html += QStringLiteral("<tr>") + cell(k.original) + cell(k.kept) + QStringLiteral("</tr>\n");
        html += QStringLiteral("</table>\n");
    }
    html += QStringLiteral("</body>\n</html>\n");
    return html;
}

namespace Report {

QString escapeHtml(const QString &text)
{
    // Uppercase hex padded to the given width: 0x0A at width 2 gives "\x0A".
    const auto code = [](const char *prefix, ushort u, int width) {
        return QLatin1String(prefix) + QString::number(u, 16).toUpper().rightJustified(width, QLatin1Char('0'));
    };
    QString out;
    // Leaves about one extra character in eight for entities, to avoid growing the buffer.
    out.reserve(text.size() + text.size() / 8);
    for (int i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const ushort u = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += ch;
            out += text.at(++i);
            continue;
        }
        switch (u) {
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            // Control characters (a line break in a value name, an escape, a NUL), DEL and the C1 range are
            // shown by their code rather than passed to the page; so is half of a broken surrogate pair,
            // which would not survive the UTF-8 encoding.
            if (u < 0x20 || (u >= 0x7f && u < 0xa0))
                out += code("\\x", u, 2);
            else if (ch.isSurrogate())
                out += code("\\u", u, 4);
            else
                out += ch;
        }
    }
    return out;
}

// The ".html" or ".htm" suffix is matched in any case and replaced: "r.HTML" gives "r.json". Any
// other name is extended instead: "r.txt" gives "r.txt.json".
QString jsonPathFor(const QString &htmlPath)
{
    const QFileInfo info(htmlPath);
    const QString suffix = info.suffix();
    const QString base = suffix.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0
                                 || suffix.compare(QLatin1String("htm"), Qt::CaseInsensitive) == 0
                             ? htmlPath.left(htmlPath.size() - suffix.size() - 1)
                             : htmlPath;
    return base + QStringLiteral(".json");
}

bool save(const RepairReport &report, const QString &htmlPath, QString *reason)
{
    // The HTML is written first. If it fails, the JSON is not attempted. If the JSON then fails,
    // the HTML that was written stays.
    QString why;
    const bool ok = writeWhole(htmlPath, report.toHtml().toUtf8(), &why)
                    && writeWhole(jsonPathFor(htmlPath), QJsonDocument(report.toJson()).toJson(QJsonDocument::Indented),
                                  &why);
    if (!ok) {
        qCWarning(lcWorkers).noquote() << "report not saved:" << why;
        if (reason)
            *reason = why;
    }
    return ok;
}

// Powers of 1024. 1023 gives "1023 bytes", 1536 gives "1.5 KB", and gigabytes show two decimals.
QString sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / (1024.0 * 1024.0 * 1024.0), 0, 'f', 2);
}

} // namespace Report
