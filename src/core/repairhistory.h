#pragma once
// The record of every repair: when it ran and what started it, what it fixed and failed per category, the
// registry backup written before its clean, the damaged files it kept, the report it saved, and whether it
// was undone. Kept as one JSON file in the program's shared data folder (beside the settings copy), each
// write whole or not at all. A file that cannot be read as such a record is moved aside and reported, never
// read as an empty history that the next repair would overwrite.
// Undo itself (the registry backup and the kept files put back) is the engine's: workers/repairrecorder.h.
// No widgets. One RepairHistory per thread; the file is read again before every change, so two front ends
// that append in turn do not lose each other's records.

#include "core/report.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

struct RepairRecord {
    struct Category {
        QString name; // "system", "registry", "disk"
        int found = 0;
        int fixed = 0;
        int failed = 0;
    };

    QString id; // unique in the file: the date and a number
    QDateTime date;
    QString trigger; // "window", "command line", "monthly"
    QVector<Category> categories;
    qint64 spaceFreed = 0;
    QString registryBackup; // empty when the repair wrote none
    QVector<KeptFile> damagedFiles;
    QString report;     // the HTML report saved with it, if any
    QDateTime undoneAt; // invalid until undone
    QString undoResult; // what the undo said
    // The installation repaired (RegBackup::currentTargetLine()): an undo elsewhere is refused. Empty in
    // records written before it was kept.
    QString installation;

    int fixedTotal() const;
    int failedTotal() const;
    // Whether there is anything an undo could put back.
    bool canUndo() const { return !registryBackup.isEmpty() || !damagedFiles.isEmpty(); }
    // "12 fixed, 1 failed: registry 10/10, disk 2/3".
    QString summary() const;

    // The record as the history file keeps it (the command line's --json shows the same fields).
    QJsonObject toJson() const;

    // The record of a finished repair.
    static RepairRecord fromReport(const RepairReport &report, const QString &reportFile = QString());
};

class RepairHistory final {
public:
    // The file in the shared data folder: "<Global::dataPath()>/fixwarden/history.json".
    static QString defaultPath();
    // The newest records kept; older ones leave the file as new ones come.
    static constexpr int kMaxRecords = 500;

    explicit RepairHistory(const QString &filePath = defaultPath());

    const QString &filePath() const { return m_path; }

    // Reads the file. A missing file is an empty history. A file that is not a history (damaged, cut short,
    // another format) is moved aside to "<file>.damaged-<yyyyMMdd-hhmmss>" and the history starts empty:
    // problem() then says so and names where it went. False only when such a file could not be moved aside;
    // nothing is then written over it.
    bool load();
    // Why the last load found no usable history, or empty.
    const QString &problem() const { return m_problem; }
    const QVector<RepairRecord> &records() const { return m_records; }
    const RepairRecord *record(const QString &id) const;

    // Appends a record (its id is set here) and writes the file. False, with the reason, when it cannot be
    // written; the file is then as it was.
    bool append(RepairRecord record, QString *reason = nullptr, QString *id = nullptr);
    // Marks a record undone with the undo's result text and writes the file.
    bool markUndone(const QString &id, const QDateTime &when, const QString &result, QString *reason = nullptr);

private:
    bool write(const QVector<RepairRecord> &records, QString *reason);

    QString m_path;
    QString m_problem;
    QVector<RepairRecord> m_records;
};
