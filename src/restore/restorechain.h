#pragma once
// The restore sources of a repair in the order the user set them: each missing file is asked of one source
// after the other until one gives it, checked and of the target's build. Made and used by one thread (the
// system-file worker's during a repair; the settings page's to describe a source); shares nothing.
//
// Other checks that want a trusted copy of a system file (to compare one that is there) call restore() the
// same way: it answers with the bytes only when a source holds the file at the target's build.

#include "restore/restoresource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class RestoreChain final {
public:
    explicit RestoreChain(const RestoreTarget &target);
    ~RestoreChain();
    RestoreChain(const RestoreChain &) = delete;
    RestoreChain &operator=(const RestoreChain &) = delete;

    // The user's sources (RestoreSettings) for the running engine's target, each opened. Other checks take
    // their trusted copies from it too: restore() answers only with a file of the target's build.
    static std::unique_ptr<RestoreChain> fromSettings();

    // The source a path stands for, judged by what is there: an ISO file (named .iso, or holding an ISO 9660
    // volume) is XP media, read in place; any other file is an install image; a folder holding
    // sources\install.wim|esd is one too; a folder holding I386 is XP media; a folder holding
    // Windows\System32\config is an installation. Null with *reason (naming the path) for anything else.
    static std::unique_ptr<RestoreSource> sourceFor(const QString &path, QString *reason);

    // Adds the source of a path at the end and opens it against the target. A source that cannot serve the
    // target stays in the list with its reason, which every file it is not asked for then names.
    void addPath(const QString &path);
    void add(std::unique_ptr<RestoreSource> source);
    bool isEmpty() const { return m_entries.isEmpty(); }
    const RestoreTarget &target() const { return m_target; }
    // The reasons of the sources that cannot serve the target, one per source.
    QStringList unusable() const;

    struct Result {
        bool restored = false;
        QByteArray bytes; // the file, when restored
        QString source;   // the label of the source it came from
        QString reason;   // when not restored: every source's reason, in order
    };
    // Before a repair of many files: lets the sources read what they hold of windowsPaths in one pass each
    // (see RestoreSource::prefetch); a path one source holds ready is not asked of the later ones.
    // workFolder as for restore(); stopRequested ends a pass early.
    void prefetch(const QStringList &windowsPaths, const QString &workFolder,
                  const std::function<bool()> &stopRequested);

    // The file at windowsPath from the first source that gives it whole, checked and of the target's build.
    // workFolder: a host folder for the sources' part files, which are removed before this returns.
    Result restore(const QString &windowsPath, const QString &workFolder);

    // Empty when bytes may enter this Windows; else why not ("install image X, image 2: its user32.dll is for
    // Windows build 17763; this Windows is build 19041"). Only a program file with a version resource is
    // checked: its version's third part must be the target's build, or for Vista and 7 with a service pack
    // the earlier build of the same release that the pack left untouched files at (7600 on 7601).
    static QString checkBuild(const QByteArray &bytes, const RestoreTarget &target, const QString &sourceLabel,
                              const QString &fileName);

    // For the settings page: what a path holds and whether it fits the target (reason empty), without
    // keeping it.
    struct Description {
        QString label;
        QString holds;
        QString reason;
    };
    static Description describe(const QString &path, const RestoreTarget &target);

    // Files larger than this are not taken from any source.
    static constexpr qint64 kMaxFileSize = 512LL * 1024 * 1024;

private:
    struct Entry {
        std::unique_ptr<RestoreSource> source;
        QString unusable; // why it cannot serve the target; empty when it can
    };
    RestoreTarget m_target;
    QVector<Entry *> m_entries;
    int m_counter = 0;
};
