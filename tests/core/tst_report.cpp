// The report of a scan and repair: every text escaped so a hostile registry name reads as text, the HTML
// self-contained, the JSON in the command line's layout with the report's own fields, the space freed
// counted from what was really cleaned, and files written whole or not at all.
#include "core/report.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One report with a hostile registry finding and three disk findings: one cleaned of 3 MiB, one
// failed of 1000 bytes and one cleaned of unknown size; the tests derive their expected totals
// from these.
RepairReport sampleReport()
{
    RepairReport report;
    report.date = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 42));
    report.machine = QStringLiteral("TESTPC, Windows 7 Professional Service Pack 1 (64Bit)");
    report.edition = QStringLiteral("Windows 7 Professional x64");
    report.trigger = QStringLiteral("window");
    report.repaired = true;
    report.registryBackup = QStringLiteral("/opt/fw/RegBackup/2026-03-07_09-05-42.reg");

    ReportCategory registry;
    registry.name = QStringLiteral("registry");
    ReportFinding hostile;
    // Markup, a quoted attribute breaker, a line break and a terminal escape sequence sit in name,
    // value and data, to be checked in both outputs.
    hostile.name = QStringLiteral("<script>alert('x')</script>");
    hostile.status = QStringLiteral("fixed");
    hostile.reason = QStringLiteral("names C:\\Gone\\a.exe, which is missing");
    hostile.root = QStringLiteral("HKCU");
    hostile.key = QStringLiteral("SOFTWARE\\Vendor");
    hostile.value = QStringLiteral("line\nbreak\x1b[31m");
    hostile.data = QStringLiteral("<img src=x onerror=alert(1)>");
    hostile.check = 3;
    hostile.missingPath = QStringLiteral("C:\\Gone\\a.exe");
    registry.findings << hostile;
    registry.found = 1;
    registry.fixed = 1;

    ReportCategory disk;
    disk.name = QStringLiteral("disk");
    ReportFinding cleaned;
    cleaned.name = cleaned.path = QStringLiteral("C:\\Windows\\Temp\\a.tmp");
    cleaned.status = QStringLiteral("fixed");
    // 3 * 1024 * 1024 = 3145728 bytes, shown in the page as 3.0 MB.
    cleaned.size = 3 * 1024 * 1024;
    cleaned.modified = QDateTime(QDate(2025, 1, 2), QTime(3, 4));
    // The copy keeps the status and modified time of cleaned; only the fields set after it differ.
    ReportFinding failed = cleaned;
    failed.name = failed.path = QStringLiteral("C:\\Windows\\Temp\\held.tmp");
    failed.status = QStringLiteral("failed");
    failed.failureReason = QStringLiteral("in use");
    failed.size = 1000;
    ReportFinding unknownSize = cleaned;
    // A copy of the cleaned finding, so its status stays fixed while its size is unknown (-1).
    unknownSize.size = -1;
    disk.findings << cleaned << failed << unknownSize;
    // The category counts are set by hand and are not derived from the findings list.
    disk.found = 3;
    disk.fixed = 2;
    disk.failed = 1;
    disk.skipped << QStringLiteral("Downloads: the user's own files");
    report.categories << registry << disk;
    return report;
}

} // namespace

class TestReport : public QObject {
    Q_OBJECT

private slots:
    void escapeHtml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        // The characters that can open markup or close an attribute become entities; a single
        // quote becomes &#39;.
        QTest::newRow("markup") << "<script>alert('x')</script>"
                                << "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;";
        QTest::newRow("attribute breakers") << "\"a\" & b"
                                            << "&quot;a&quot; &amp; b";
        // Control characters are not dropped but written as \x with two upper-case hex digits, so
        // they stay visible.
        QTest::newRow("line break and escape") << QStringLiteral("a\nb\x1b[0m") << "a\\x0Ab\\x1B[0m";
        QTest::newRow("NUL and DEL") << QString(QChar(0)) + QStringLiteral("x\x7f") << "\\x00x\\x7F";
        // Controls above DEL, here 0x85, are written the same way.
        QTest::newRow("C1 control") << QString(QChar(0x85)) << "\\x85";
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("z") << "\\uD800z";
        QTest::newRow("letters and a pair kept") << QStringLiteral("Grüße ") + QString::fromUtf8("\xF0\x9F\x98\x80")
                                                 << QStringLiteral("Grüße ") + QString::fromUtf8("\xF0\x9F\x98\x80");
    }
    void escapeHtml()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(Report::escapeHtml(text), escaped);
    }

    // Nothing from a finding becomes markup: no element, attribute or control character of the findings
    // reaches the page, and the page loads nothing from outside.
    void htmlShowsHostileTextAsText()
    {
        // The checks run on the whole page, so a raw tag from any field anywhere fails them.
        const QString html = sampleReport().toHtml();
        QVERIFY(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        QVERIFY(!html.contains(QStringLiteral("<img"), Qt::CaseInsensitive));
        QVERIFY(!html.contains(QStringLiteral("\x1b")));
        QVERIFY(html.contains(QStringLiteral("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;")));
        // The value is printed after the word value, its line break and escape sequence in the \x
        // form from escapeHtml.
        QVERIFY(html.contains(QStringLiteral("value line\\x0Abreak\\x1B[31m")));
        QVERIFY(html.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")));
        // The page must carry a content security policy whose default source is none.
        QVERIFY(html.contains(QStringLiteral("default-src 'none'")));
        // The summary: machine, edition, the space freed (only what was cleaned), the backup.
        QVERIFY(html.contains(QStringLiteral("TESTPC, Windows 7 Professional Service Pack 1 (64Bit)")));
        QVERIFY(html.contains(QStringLiteral("Windows 7 Professional x64")));
        // Space freed counts only fixed findings of known size, here the 3 MiB cleaned file; the
        // failed 1000 bytes are left out, and the fixed file of size -1 is reported as one of
        // unknown size.
        QVERIFY(html.contains(QStringLiteral("<th>Space freed</th><td>3.0 MB, and 1 cleaned file(s) of unknown size</td>")));
        QVERIFY(html.contains(QStringLiteral("/opt/fw/RegBackup/2026-03-07_09-05-42.reg")));
        // A failed finding shows its failure reason.
        QVERIFY(html.contains(QStringLiteral("not fixed: in use")));
        // Skipped lines are escaped too: the apostrophe appears as &#39;.
        QVERIFY(html.contains(QStringLiteral("Skipped: Downloads: the user&#39;s own files")));
    }

    // The command line's scan layout, each finding with its category's details, and the report's fields.
    void jsonLayout()
    {
        const QJsonObject json = sampleReport().toJson();
        // found is the sum of the category counts: 1 + 3 = 4.
        QCOMPARE(json.value(QStringLiteral("found")).toInt(), 4);
        QCOMPARE(json.value(QStringLiteral("repaired")).toBool(), true);
        // JSON numbers are doubles, so sizes are compared as doubles.
        QCOMPARE(json.value(QStringLiteral("spaceFreed")).toDouble(), 3.0 * 1024 * 1024);
        // The one fixed finding with size -1.
        QCOMPARE(json.value(QStringLiteral("spaceFreedUncounted")).toInt(), 1);
        // The date is written in ISO form with no zone.
        QCOMPARE(json.value(QStringLiteral("date")).toString(), QStringLiteral("2026-03-07T09:05:42"));
        QCOMPARE(json.value(QStringLiteral("edition")).toString(), QStringLiteral("Windows 7 Professional x64"));
        const QJsonArray categories = json.value(QStringLiteral("categories")).toArray();
        QCOMPARE(categories.size(), 2);
        const QJsonObject registry = categories.at(0).toObject();
        // Each category object names itself under the key category.
        QCOMPARE(registry.value(QStringLiteral("category")).toString(), QStringLiteral("registry"));
        const QJsonObject entry = registry.value(QStringLiteral("findings")).toArray().at(0).toObject();
        QCOMPARE(entry.value(QStringLiteral("status")).toString(), QStringLiteral("fixed"));
        QCOMPARE(entry.value(QStringLiteral("root")).toString(), QStringLiteral("HKCU"));
        QCOMPARE(entry.value(QStringLiteral("key")).toString(), QStringLiteral("SOFTWARE\\Vendor"));
        // JSON keeps the raw text, line break and escape byte included; only the HTML escapes it.
        QCOMPARE(entry.value(QStringLiteral("value")).toString(), QStringLiteral("line\nbreak\x1b[31m"));
        QCOMPARE(entry.value(QStringLiteral("check")).toInt(), 3);
        QCOMPARE(entry.value(QStringLiteral("reason")).toString(),
                 QStringLiteral("names C:\\Gone\\a.exe, which is missing"));
        const QJsonObject disk = categories.at(1).toObject();
        QCOMPARE(disk.value(QStringLiteral("skipped")).toArray().size(), 1);
        const QJsonArray junk = disk.value(QStringLiteral("findings")).toArray();
        QCOMPARE(junk.at(0).toObject().value(QStringLiteral("size")).toDouble(), 3.0 * 1024 * 1024);
        QCOMPARE(junk.at(0).toObject().value(QStringLiteral("modified")).toString(),
                 QStringLiteral("2025-01-02T03:04:00"));
        QCOMPARE(junk.at(1).toObject().value(QStringLiteral("failureReason")).toString(), QStringLiteral("in use"));
        // An unknown size is written as null, not as -1.
        QVERIFY(junk.at(2).toObject().value(QStringLiteral("size")).isNull());
    }

    // Both files or a reason: a folder that is not there writes neither.
    void saveWritesBothOrSaysWhy()
    {
        QTemporaryDir dir;
        const QString html = dir.filePath(QStringLiteral("report.html"));
        QString reason;
        // save is given only the HTML path; the JSON goes beside it as report.json.
        QVERIFY2(Report::save(sampleReport(), html, &reason), qPrintable(reason));
        QFile page(html);
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().startsWith("<!DOCTYPE html>"));
        QFile json(dir.filePath(QStringLiteral("report.json")));
        QVERIFY(json.open(QIODevice::ReadOnly));
        // The JSON on disk must equal a fresh toJson, field for field.
        QCOMPARE(QJsonDocument::fromJson(json.readAll()).object(), sampleReport().toJson());

        // The missing folder is not created by save.
        const QString nowhere = dir.filePath(QStringLiteral("missing/report.html"));
        // A failed save logs a warning with this text.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("report not saved")));
        QVERIFY(!Report::save(sampleReport(), nowhere, &reason));
        QVERIFY2(reason.contains(nowhere), qPrintable(reason));
        QVERIFY(!QFile::exists(nowhere));
        // jsonPathFor gives the JSON path that belongs to an HTML path, so neither half of a
        // failed pair may be left behind.
        QVERIFY(!QFile::exists(Report::jsonPathFor(nowhere)));
    }
};

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
