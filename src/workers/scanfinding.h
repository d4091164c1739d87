#pragma once
// One finding of a scan: a missing system file, a stale registry entry or a junk file, with what the user
// is told about it and the outcome of its repair. The worker that records a finding owns it (through its
// ScanResultList) until its next scan; pages and front ends keep pointers only, and a page that shows a
// finding keeps its own map from the finding to its row.
//
// Threads: everything but the outcome is set by the worker before the finding is appended to its list and
// never changes afterwards. The outcome is written by the worker thread during a repair and may be read
// from any thread at any time.
//
// A scan may record a million junk files, so a finding holds only what it must: a file found in a folder
// (inFolder()) shares the folder's text with every other finding of that folder and keeps just its own
// name, in the same allocation as itself; the registry's and system files' parts of the details, and the
// texts of a repair, are held apart and only by the findings that have them.

#include <QDateTime>
#include <QMetaType>
#include <QMutex>
#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>

// The three categories of the PC scan, in the order the page shows them. The numbers are the page's row
// indices and the command line's category order.
enum class ScanCategory : int { SystemFiles = 0, Registry = 1, Disk = 2 };
constexpr int kScanCategoryCount = 3;

// What was found.
enum class FindingKind : int {
    MissingFile = 0,    // a system file of the edition's check list is not there
    StaleEntry = 1,     // a registry entry names a file, folder or content that is gone
    JunkFile = 2,       // a file a disk rule cleans
};

// What is wrong with a system file of the check list. Missing is the only state of a file that is not
// there; the others describe a file that is there but cannot be the one Windows needs. NotChecked marks a
// file the scan could not judge (the details say why); it is listed, never repaired.
enum class SystemFileState : int {
    Missing = 0,
    NotAFile,       // a folder, a device or a link leading elsewhere where a file should be
    Empty,          // length 0
    ZeroFilled,     // every byte zero
    NotAProgram,    // a .dll/.exe/.sys/... the PE reader refuses
    OtherBuild,     // a program file of another Windows build than the target's
    Changed,        // same version as a trusted copy, different content
    NotChecked,
};

// What the user is shown about a finding beyond its name, reason, place and rule. Each category fills its
// own part; the rest stays empty. Set before the finding is published and never changed afterwards.
struct FindingDetails {
    // System files.
    SystemFileState state = SystemFileState::Missing;
    // Registry entries: the root ("HKLM", "HKCU", ...), the key path below it, the value name (empty for a
    // key), the value's data as text, which of the registry checks flagged it (1-8, 0 for none) and the
    // file or folder it names that is gone.
    QString root;
    QString key;
    QString value;
    QString data;
    int check = 0;
    QString missingPath;
    // Junk files: size in bytes (-1 unknown) and the time that made the file old enough.
    qint64 size = -1;
    QDateTime modified;
};

// Where the repair of a finding stands. The numbers are what the result list's icons and the command
// line's outcomes have always used.
enum class FindingOutcome : int { Pending = 0, Fixed = 1, Failed = 2 };

class ScanFinding final {
public:
    ScanFinding(ScanCategory category, FindingKind kind, const QString &name);
    ~ScanFinding();

    // A file found in a folder: named by the folder (a Windows path, also the finding's place) and the
    // file's own name below it. The folder's text is shared, not copied; the file's name is kept with the
    // finding. Deleted with delete as any finding.
    static ScanFinding *inFolder(ScanCategory category, FindingKind kind, const QString &folder,
                                 const QString &fileName);
    static void *operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void *finding) { ::operator delete(finding); }

    ScanCategory category() const { return ScanCategory(m_category); }
    FindingKind kind() const { return FindingKind(m_kind); }
    // A full path (system and junk files) or a registry value or subkey name.
    QString name() const;

    // What the user is told about the finding: why it was flagged, where it is (a registry key, a folder),
    // and the rule that found it. Set before the finding is published. A finding with no reason of its own
    // that names a missing path (the details' missingPath) reads "names <path>, which is missing": the
    // text is made when asked for, not held by each of a million stale entries.
    QString reason() const;
    const QString &place() const { return m_place; }
    const QString &rule() const { return m_rule; }
    void setReason(const QString &reason);
    void setPlace(const QString &place);
    void setRule(const QString &rule) { m_rule = rule; }
    FindingDetails details() const;
    void setDetails(const FindingDetails &details);
    // A file's size in bytes (-1 unknown) and its time in ms since the epoch (-1 unknown): the details'
    // size and modified (given in UTC), set without the rest of the details. A million junk files are
    // recorded this way, so the time stays a number until it is shown: making a local time of it asks the
    // C library for the time zone, which looks at /etc/localtime each time.
    void setFileDetails(qint64 size, qint64 modifiedMs)
    {
        m_size = size;
        m_modifiedMs = modifiedMs;
    }
    qint64 fileSize() const { return m_size; }
    qint64 modifiedMs() const { return m_modifiedMs; }

    // Whether the next repair takes this finding on (every finding is, until the user keeps one). A finding
    // left out stays pending. Set from any thread before the repair starts.
    bool isSelected() const { return m_selected.load(std::memory_order_acquire); }
    void setSelected(bool selected) { m_selected.store(selected, std::memory_order_release); }

    FindingOutcome outcome() const { return FindingOutcome(m_outcome.load(std::memory_order_acquire)); }
    void setOutcome(FindingOutcome outcome) { m_outcome.store(quint8(outcome), std::memory_order_release); }
    // Why the repair of this finding failed, as the user is told; empty unless it failed. Set by the worker
    // with the outcome, read from any thread.
    QString failureReason() const;
    void setFailureReason(const QString &reason);
    // Where a restored file came from (a server, an install image, ...), as the user is told; empty until a
    // repair takes it from somewhere. Set by the worker during the repair, read from any thread.
    QString restoredFrom() const;
    void setRestoredFrom(const QString &source);
    bool isFixed() const { return outcome() == FindingOutcome::Fixed; }

    ScanFinding(const ScanFinding &) = delete;
    ScanFinding &operator=(const ScanFinding &) = delete;

private:
    // What only some findings have: the reason and the registry's or system file's details (their size
    // and time are held in the finding itself).
    struct Described {
        QString reason;
        FindingDetails details;
    };
    // The texts a repair leaves.
    struct Settled {
        QString failureReason;
        QString restoredFrom;
    };

    ScanFinding(ScanCategory category, FindingKind kind, const QString &folder, const QString &fileName,
                std::nullptr_t);
    // The file's own name of a finding made by inFolder(), kept right behind the finding.
    const QChar *fileName() const { return reinterpret_cast<const QChar *>(this + 1); }
    Described &described();
    void setSettled(QString Settled::*field, const QString &text);
    QString settled(QString Settled::*field) const;

    QString m_name; // unused for a file in a folder: m_place and fileName() make its name
    QString m_place;
    QString m_rule;
    std::unique_ptr<Described> m_described;
    qint64 m_size = -1;
    qint64 m_modifiedMs = -1;
    mutable QMutex m_mutex; // guards m_settled
    std::unique_ptr<Settled> m_settled;
    quint16 m_fileNameLength = 0;
    bool m_inFolder = false;
    const quint8 m_category;
    const quint8 m_kind;
    std::atomic<bool> m_selected{true};
    std::atomic<quint8> m_outcome{quint8(FindingOutcome::Pending)};
};

Q_DECLARE_METATYPE(ScanFinding *)
Q_DECLARE_METATYPE(const ScanFinding *)
