#pragma once
// A place a missing system file can be restored from: an install image, XP install media, a healthy
// installation of the same Windows, and what the target must match to take a file from it. A source is made
// and used by one thread at a time (the system-file worker's, or the settings page's for a look at what a
// source holds); sources of different threads share nothing.

#include <QString>
#include <QStringList>

#include <functional>

namespace platform {
class Backend;
}

// What a file for the target must fit: its edition, architecture and build, read once when a restore starts.
struct RestoreTarget {
    QString editionId;     // the registry's EditionID ("Professional", "Core"); empty before Vista or unknown
    QString arch;          // "x86", "x64" or "arm64"
    QString text;          // the detected edition as the user knows it ("Windows 10 Pro 64Bit")
    int build = 0;         // the build of the target's kernel32.dll (else the registry's); 0 unknown
    int revision = 0;      // the fourth part of kernel32.dll's version (an image's SPBUILD); 0 unknown
    QString windowsFolder; // "C:\\Windows" as the target spells it

    // The running engine's target, as the platform reports it. Reads only.
    static RestoreTarget ofEngine();
    // The same for any installation, through its backend: the edition detection the program starts with,
    // on its facts and its kernel32.dll. Reads only.
    static RestoreTarget read(platform::Backend &backend);
    // "Windows 10 Pro 64Bit build 19041" for messages.
    QString describe() const;
};

class RestoreSource {
public:
    enum class Outcome {
        Restored, // the file is at the host path given, checked as the source can check it
        NotHeld,  // the source does not have the file; nothing written
        Failed,   // the source has it but cannot give it sound (a damaged stream, a lying cabinet); nothing
                  // written
    };
    struct Fetch {
        Outcome outcome = Outcome::Failed;
        QString reason; // empty when restored; else what the user is told, naming the source
    };

    virtual ~RestoreSource() = default;

    // What the user is told a file came from ("install image D:/sources/install.wim, image 6").
    virtual QString label() const = 0;
    // Reads the source and checks it against the target: empty when it can serve it, else the reason
    // (unreadable, another edition, no matching image). Called once before fetch; fetch fails without it.
    virtual QString open(const RestoreTarget &target) = 0;
    // What the source holds, after open (even a failed one, when it got that far): "Windows 10 Pro x64 build
    // 19041"; empty when nothing could be read.
    virtual QString holds() const = 0;
    // Writes the target's file at windowsPath ("C:\\Windows\\System32\\user32.dll") to the host file
    // hostFile, which must not exist yet; on anything but Restored no file is left there.
    virtual Fetch fetch(const QString &windowsPath, const QString &hostFile) = 0;

    // Before a repair of many files: reads those of windowsPaths the source holds in one pass where that is
    // much cheaper than one by one (a solid image decompresses each block once), into cacheFolder, from
    // which fetch() then takes them, each still checked. Returns the paths it holds ready; a pass that fails
    // leaves nothing and fetch() reads file by file as without it. stopRequested ends the pass early.
    virtual QStringList prefetch(const QStringList &windowsPaths, const QString &cacheFolder,
                                 const std::function<bool()> &stopRequested)
    {
        Q_UNUSED(windowsPaths)
        Q_UNUSED(cacheFolder)
        Q_UNUSED(stopRequested)
        return {};
    }
};
