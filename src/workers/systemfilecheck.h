#pragma once
// The check of one system file in place: is what stands at a check list's path a whole program file of this
// Windows' build? A file that is there is read once, through the platform's file access, and judged: not a
// file at all, empty, all zeros, a program file the bounds-checked PE reader refuses, a program file of
// another Windows build, or (against a trusted copy of the same version) altered. A file that cannot be read
// is "not checked" with the reason, never damage.
//
// A SystemFileCheck is a plain value: the system-file worker makes one per scan on its thread; one object
// is used by one thread at a time. checkContent() is reentrant.

#include "workers/scanfinding.h"

#include <QByteArray>
#include <QString>

#include <functional>

// What a trusted source (an install image, a healthy installation) holds for one system path.
struct TrustedCopy {
    QByteArray sha256; // of the whole file
    QString version;   // "a.b.c.d" of its version resource, empty without one
};

// Looks a system path ("C:\\Windows\\System32\\user32.dll") up in a trusted source: true with *copy filled
// when the source holds that file, false when it does not (or cannot say).
using TrustedCopyLookup = std::function<bool(const QString &path, TrustedCopy *copy)>;

// The outcome of one check.
struct SystemFileVerdict {
    // How the file stood against a trusted copy.
    enum class Comparison {
        NoSource,    // no trusted source was given
        NoCopy,      // the source does not hold the file
        NotCompared, // the source holds another version: updates change files, so no verdict
        Same,        // same version, same content
        Differs,     // same version, other content: the file was altered (state Changed)
    };

    bool sound = false; // nothing wrong found; state and reason say nothing then
    SystemFileState state = SystemFileState::NotChecked;
    QString reason;    // why the file is damaged or was not checked, for the user
    QString version;   // "a.b.c.d" of the file's version resource, or empty
    QByteArray sha256; // of the bytes read, empty when the file was not read whole
    Comparison comparison = Comparison::NoSource;
};

class SystemFileCheck final {
public:
    // targetBuild: the build of the target's kernel32.dll (7601, 19041); 0 when it is not known, which turns
    // the build test off.
    explicit SystemFileCheck(int targetBuild);

    // A source of trusted copies for the content comparison; none by default (no file is then "changed").
    void setTrustedCopies(const TrustedCopyLookup &lookup) { m_trusted = lookup; }

    // Judges the file at a system path. Missing only when the path door settles it as missing; a path the
    // door cannot settle is NotChecked, but a link in the file's own place that leads out of the Windows
    // installation is NotAFile.
    SystemFileVerdict check(const QString &path) const;

    // Judges bytes meant for a system path (a downloaded copy) as a file in place would be judged: empty,
    // zero-filled, refused by the PE reader, or of another build than targetBuild. name: the file's name or
    // path, whose extension says whether it must be a program file.
    static SystemFileVerdict checkContent(const QString &name, const QByteArray &bytes, int targetBuild);

    // The build of the target's kernel32.dll, read through the platform; the registry's CurrentBuildNumber
    // when the file has no readable version; 0 when neither can be told.
    static int readTargetBuild();

    // Whether a file of this name must be a program file (.dll, .exe, .sys, .drv, .ocx, .cpl).
    static bool mustBeProgram(const QString &name);

    // Whether files of build `file` belong on a Windows whose kernel32.dll is of build `target`: the same
    // build, or a build of the same release (a service pack that left files alone, an enablement package
    // that renumbered a few).
    static bool sameRelease(int file, int target);

    // Tests: called once in each read of a file, after its first part is read, with the host path and the
    // attempt (1, then 2 when the file changed during the first).
    void setReadObserver(const std::function<void(const QString &hostPath, int attempt)> &observer)
    {
        m_readObserver = observer;
    }

private:
    SystemFileVerdict checkPresent(const QString &path, const QString &host) const;
    SystemFileVerdict checkNotSettled(const QString &path) const;
    void compare(const QString &path, SystemFileVerdict *verdict) const;

    int m_targetBuild;
    TrustedCopyLookup m_trusted;
    std::function<void(const QString &, int)> m_readObserver;
};

// The word the command line and the reports use for a state: "missing", "not-a-file", "empty",
// "zero-filled", "not-a-program", "other-build", "changed", "not-checked".
QString systemFileStateName(SystemFileState state);
// The same for the user, in a sentence: "missing", "not a file", "empty", "all zeros", "not a valid program
// file", "another Windows build", "changed", "could not be checked".
QString systemFileStateText(SystemFileState state);
