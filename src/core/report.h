#pragma once
// The report of one scan and its repair, for the PC's owner or the technician who repaired it: the machine
// and its edition, the date, every finding with its outcome and reason, the space freed and the backups
// made. Plain values built by the engine (workers/repairrecorder.h fills one from the PC scan) and written
// as one self-contained HTML file (no script, no outside resource, every text escaped) and as JSON in the
// layout of the command line's scan JSON. No widgets; any thread, one report per thread.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

// One finding as the report tells it. The details are those of its category; the others stay empty.
struct ReportFinding {
    QString name;
    QString status;        // "found" (no repair ran), "fixed", "failed", "left" (not reached or kept)
    QString reason;        // why it was flagged
    QString failureReason; // why its repair failed
    QString place;         // the registry key or folder
    QString rule;          // the rule or list that found it
    // System files.
    QString path;
    QString state;  // "missing", "empty", "changed", ...
    QString source; // where the repair took the file from
    // Registry entries.
    QString root;
    QString key;
    QString value;
    QString data;
    int check = 0; // 1-8, 0 when unknown
    QString missingPath;
    // Junk files.
    qint64 size = -1; // bytes, -1 unknown
    QDateTime modified;
};

struct ReportCategory {
    QString name; // "system", "registry", "disk"
    int found = 0;
    int fixed = 0;
    int failed = 0;
    QStringList skipped; // rules or the whole category left out, each with its reason
    QVector<ReportFinding> findings;
};

// A damaged system file the repair replaced, and where its damaged copy was kept.
struct KeptFile {
    QString original; // the Windows path it was at
    QString kept;     // the host path of the kept copy
};

struct RepairReport {
    QDateTime date;
    QString machine;       // the computer's name and Windows, as the home page names them
    QString edition;       // engineEdition().text
    QString trigger;       // "window", "command line", "monthly"
    bool repaired = false; // a repair ran (else the report is of a scan only)
    bool interrupted = false;
    QVector<ReportCategory> categories;
    QString registryBackup; // the .reg file written before the registry clean; empty when none
    QVector<KeptFile> damagedFiles;

    int foundTotal() const;
    int fixedTotal() const;
    int failedTotal() const;
    // The sizes of the junk files whose outcome is fixed; a size that is unknown counts nothing.
    qint64 spaceFreed() const;
    // Junk files cleaned whose size was not recorded: not counted in spaceFreed().
    int cleanedOfUnknownSize() const;

    // The command line's scan JSON ("categories", "found", "repaired", "registryBackup", ...) with the
    // report's own fields beside it ("date", "machine", "edition", "spaceFreed", "damagedFiles").
    QJsonObject toJson() const;
    // One HTML document, UTF-8, styles inline; no script and no outside resource.
    QString toHtml() const;
};

namespace Report {

// Text made safe for HTML element content and attribute values: markup characters become entities and
// control characters are shown as "\xNN", so a registry name holding "<script>" or a line break reads as
// the text it is.
QString escapeHtml(const QString &text);

// Writes the report as htmlPath and as the JSON file beside it (the same name ending in ".json"), each whole
// or not at all. False, with the reason, when either cannot be written.
bool save(const RepairReport &report, const QString &htmlPath, QString *reason);

// The JSON file saved beside an HTML report.
QString jsonPathFor(const QString &htmlPath);

// "1.5 MB", "320 KB", "12 bytes".
QString sizeText(qint64 bytes);

} // namespace Report
