#pragma once
// The disk cleaner's worker: walks the folders of the disk rules for junk files, records them, and deletes
// exactly what the last scan recorded. The worker contract (threads, signals, ownership) is ScanWorker's.
//
// A rule that takes a whole tree is never run on a folder that is, or holds, a place of the user's or of
// Windows' own (a drive root, the Windows or a program folder, a profile, ProgramData, a shell folder), however
// its variable is set; Windows Update's download folder is left alone while updates wait for a restart. Each
// rule left out that way is logged and named in skippedRules(). Findings are named in Windows' form
// ("C:\Users\bob\AppData\Local\Temp\a.tmp").

#include "rules/tscaninfo.h"
#include "workers/scanworker.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>

namespace platform {
class FolderWalk;
}

class ObjDiskClean final : public ScanWorker {
    Q_OBJECT
public:
    // Tests: the rules to run instead of the rule database's disk rules; null goes back to the database.
    // The list stays the caller's.
    static void setRuleListForTests(QList<TDiskScanInfo *> *rules) { TestRuleHook<TDiskScanInfo>::set(rules); }

    ~ObjDiskClean() override;

    // The size of the junk the last scan found, in MB.
    double junkSizeMB() const { return m_dTotalSizeMB.load(); }
    // The rules the last scan left out to keep the user's files safe, one line each saying which and why
    // ("User temporary files: not cleaned, its folder C:\ is the root of drive C:"). Any thread.
    QStringList skippedRules() const;
    // The names of the files the last scan found under a rule, in the order found: none for a rule it did
    // not run, nor for one the clean since took on. Made from the findings when asked; between runs only.
    QStringList foundFiles(const TDiskScanInfo *rule) const;

    void startScan() override;
    void startRepair() override;

private:
    friend std::unique_ptr<ObjDiskClean> startWorker<ObjDiskClean>();

    ObjDiskClean();

    // A place a whole-tree rule must neither be nor hold, in Qt form, with what it is for the user.
    struct GuardedFolder {
        QString folder;
        QString what;
        QString key;        // folderKey(): the folder as the disk has it
    };

    QList<TDiskScanInfo *> rules() const;
    void scanTrashFilesInPath(TDiskScanInfo *info);
    // The rule's folder in Qt form ("C:/Users/bob/AppData/Local/Temp"), or empty when it names no place
    // on the target: an unset variable, a path that is not drive-absolute, a drive that is not the target's.
    QString ruleFolder(const TDiskScanInfo *info) const;
    // Why the rule must not run on its folder (Qt form), or empty when it may.
    QString skipReason(const QString &folder, const QString &folderKey);
    void skipRule(const TDiskScanInfo *info, const QString &reason);
    // The places of the target no whole-tree rule may take, read once per scan.
    const QVector<GuardedFolder> &guardedFolders();
    // Why Windows Update still needs what it downloaded (it is running, or installs wait for a restart),
    // or empty when it does not.
    static QString updateHold();
    // Deletes one recorded path when it is still a regular file under the rule's folder (root), reached
    // through the walk of that folder. False leaves everything as it was.
    static bool removeRecordedFile(platform::FolderWalk *walk, const QString &root, const QString &path);
    void dumpScanResult();

    std::atomic<double> m_dTotalSizeMB{0.0};

    // Each rule's folder as the last scan walked it: the clean deletes nothing outside it.
    QHash<const TDiskScanInfo *, QString> m_scannedFolders;
    // Each rule's findings, as the range [first, end) of the result list its scan appended, so the clean
    // settles each finding of each rule, even where two rules found the same path. Worker thread only.
    QHash<const TDiskScanInfo *, QPair<int, int>> m_findingsByRule;
    // A folder's name compared ignoring case; it shares the findings' text instead of holding a copy.
    struct FoldedName {
        QString name;
        bool operator==(const FoldedName &other) const;
    };
    friend uint qHash(const FoldedName &key, uint seed);
    // Every folder (as shown) whose files the last scan recorded, with the ranges of the result list that
    // hold them: a file two rules reach is found once, by the first. Kept per folder, not per file, and
    // looked into only when a second rule lists the folder. Worker thread only.
    QHash<FoldedName, QVector<QPair<int, int>>> m_recordedFolders;
    // The findings of the folder recorded before, by their names ignoring case (empty when none).
    QSet<FoldedName> recordedIn(const QString &shownFolder) const;
    // The places no whole-tree rule may take, once read in this scan; the folders whole-tree rules walked.
    QVector<GuardedFolder> m_guarded;
    bool m_guardedRead = false;
    QStringList m_wholeTreeKeys;
    // Whether Windows Update's state was read in this scan, and why it holds its downloads (empty: it
    // does not).
    bool m_updateHoldRead = false;
    QString m_updateHold;

    mutable QMutex m_skippedMutex;
    QStringList m_skipped;
};
