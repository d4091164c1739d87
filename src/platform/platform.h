#pragma once
// The platform layer: everything FixWarden needs from the Windows it repairs, in the program's own terms.
// Two backends implement it: win32/ (the running Windows) and offline/ (a Windows installation mounted as a
// folder, repaired from Linux). Code outside platform/ talks only to these interfaces.

#include <QByteArray>
#include <QIODevice>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

class QFile;
class QProcess;

namespace platform {

// ---------------------------------------------------------------------------------------------------------
// Registry. Always the 64-bit view. Paths are below the root, with backslashes ("SOFTWARE\\Microsoft").
// ---------------------------------------------------------------------------------------------------------
enum class RegRoot {
    CurrentUser,
    LocalMachine,
    Users,
    ClassesRoot,
    CurrentConfig,
    DynData,
    PerformanceData,
    PerformanceNlsText,
    PerformanceText,
};

// Windows registry type codes.
enum RegType : quint32 {
    RegNone = 0,
    RegSz = 1,
    RegExpandSz = 2,
    RegBinary = 3,
    RegDword = 4,
    RegDwordBigEndian = 5,
    RegLink = 6,
    RegMultiSz = 7,
    RegQword = 11,
};

struct RegValue {
    QString name;       // "" is the key's default value; exact UTF-16 code units as stored (a lone
                        // surrogate or a NUL is legal in a Windows name and kept)
    quint32 type = RegNone;
    QByteArray data;    // raw data as stored; strings are UTF-16LE (see registrydata.h to decode)
};

// One key, read whole: subkey names and values in enumeration order.
struct RegKeyData {
    QStringList subkeys;
    QVector<RegValue> values;
    // Why some values or subkeys could not be read or named exactly (a damaged data cell, a name the
    // reader cannot decode); empty when the listing is whole. Such a key is never rewritten, and a
    // backup of it would be incomplete.
    QString incomplete;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Reads every subkey name and every value of one key. False when the key cannot be opened
    // (missing, no hive behind it, no rights); *out is then cleared.
    virtual bool readKey(RegRoot root, const QString &path, RegKeyData *out) = 0;
    // Deletes one value; the name is matched exactly (case-sensitive). False when absent or not deletable,
    // with the reason in *reason.
    virtual bool deleteValue(RegRoot root, const QString &path, const QString &name,
                             QString *reason = nullptr) = 0;
    // Writes one value with raw data, creating the key (and its parents) when missing.
    virtual bool setValue(RegRoot root, const QString &path, const QString &name, quint32 type,
                          const QByteArray &data) = 0;
    virtual bool createKey(RegRoot root, const QString &path) = 0;
    // Deletes a key with everything below it. False when it does not exist or cannot be deleted, with the
    // reason in *reason.
    virtual bool deleteKey(RegRoot root, const QString &path, QString *reason = nullptr) = 0;
    // Makes the changes since the last commit durable. The running Windows writes through at once and
    // returns true; the offline backend writes every changed hive file here, all or nothing. False leaves
    // every hive on disk as it was, drops the changes that were not written, and says why in *reason.
    virtual bool commit(QString *reason = nullptr) = 0;
    // Drops every change since the last commit, so that a writer that fails half-way leaves the registry
    // as it was. The offline backend forgets them (each hive is read from its file again) and returns true;
    // the running Windows writes through at once and has nothing to drop: false.
    virtual bool discardChanges() { return false; }
    // Why nothing can be written at all (the installation's volume is mounted read-only), so a clean need
    // not start; empty when writes may go through. Cheap: asked once per clean.
    virtual QString writeRefusal() const { return QString(); }

    // Conveniences over setValue.
    bool setString(RegRoot root, const QString &path, const QString &name, const QString &text,
                   quint32 type = RegSz);
    bool setDword(RegRoot root, const QString &path, const QString &name, quint32 number);
};

// ---------------------------------------------------------------------------------------------------------
// Facts about the target Windows, as a program without a compatibility manifest sees them there
// (Windows 8.1 and 10 report 6.2).
// ---------------------------------------------------------------------------------------------------------
struct VersionFacts {
    quint32 major = 0;
    quint32 minor = 0;
    quint32 build = 0;
    quint16 servicePackMajor = 0;
    quint16 servicePackMinor = 0;
    quint16 suiteMask = 0;       // VER_SUITE_* bits
    quint8 productType = 0;      // 1 workstation, 2 domain controller, 3 server
    QString csdVersion;          // "Service Pack 1" or empty
};

struct MemoryFacts {
    bool known = false;          // false offline: the target's memory cannot be told from its disk
    quint64 totalPhysical = 0;
    quint64 availablePhysical = 0;
};

class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    // False when the target cannot be recognised as Windows.
    virtual bool version(VersionFacts *out) = 0;
    // The edition number GetProductInfo gives for these arguments; 0 when the call is not there (before 6.0).
    virtual quint32 productInfo(quint32 major, quint32 minor, quint32 spMajor, quint32 spMinor) = 0;
    // The exact major.minor test (VerifyVersionInfo with VER_EQUAL on both).
    virtual bool isVersion(quint32 major, quint32 minor) = 0;
    // True when the target's processor is x64 (AMD64); any other architecture counts as 32-bit.
    virtual bool isNative64() = 0;
    // GetSystemMetrics(SM_SERVERR2) on the running Windows; offline from the target's hives.
    virtual bool isServerR2() = 0;
    // The system folder in Windows form, "C:\\Windows\\system32" (as GetSystemDirectoryW spells it).
    virtual QString systemDirectory() = 0;
    virtual MemoryFacts memory() = 0;
    // Free space available to the user and total size of the file system holding the Windows-form root
    // ("C:"). False when it cannot be told.
    virtual bool diskSpace(const QString &root, quint64 *freeBytes, quint64 *totalBytes) = 0;
    virtual QString computerName() = 0;
    virtual QString userName() = 0;
    // True while the named service of the running Windows is anything but stopped, or when its state
    // cannot be told: what asks uses it to leave the service's files alone. A Windows that is not running
    // (a mounted installation) runs no service.
    virtual bool serviceMayBeRunning(const QString &name) = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The path door: system paths (Windows-form paths of the target, "C:\\Windows\\x.dll" or "C:/Users/a.tmp")
// to host paths. Program paths (relative, or host-absolute) pass with '\\' turned into '/'.
// ---------------------------------------------------------------------------------------------------------
enum class PathState {
    Present,
    Missing,
    Unknown,     // cannot be settled (a drive that is not the target's, an 8.3 short name through a mount):
                 // neither present nor missing; nothing is deleted or recorded because of it
};

class FolderWalk;

class Files {
public:
    virtual ~Files() = default;

    // The host path of a system or program path; empty when the path cannot be settled (PathState::Unknown).
    // For a path that does not exist yet, the existing leading components are matched and the rest kept
    // as written, so the result can be used to create it.
    virtual QString hostPath(const QString &path) = 0;
    virtual PathState state(const QString &path) = 0;
    // Tells the door that the program created or removed something below this path, so cached folder
    // listings are read again.
    virtual void forget(const QString &path) = 0;
    // A walk below one folder of the target (system path), or null with *state telling why: Missing when
    // the folder is not there as a plain folder, Unknown when it cannot be settled. See FolderWalk.
    virtual std::unique_ptr<FolderWalk> openFolderWalk(const QString &folder, PathState *state) = 0;
    // Opens a file the program does not own (a host path) with QFile's mode, ReadOnly or ReadWrite (which
    // creates it), but only a regular file: a pipe, socket, device or folder in its place is "not a
    // file" and false at once, never an open or a read that waits for ever.
    virtual bool openRegularFile(const QString &hostPath, QIODevice::OpenMode mode, QFile *file) = 0;
};

// One entry of a folder listed through a FolderWalk: a regular file or a folder, nothing else.
struct FolderEntry {
    QString name;           // as on disk
    bool folder = false;
    qint64 size = 0;        // bytes, for a file
    // When the file last changed on this disk, milliseconds since 1970 (UTC): the latest of its modification,
    // change and creation times, since an unpacker or a copy dates the modification time back to its source's.
    // -1 when none can be told.
    qint64 modifiedMs = -1;
};

// Listing and deleting below one folder of the target without ever leaving it. The folder is reached from
// the target's root one component at a time by handle, and so is every folder below it, each time it is
// used: a link, junction or mount point met on the way (also one swapped in while the walk runs) ends the
// way there instead of being followed, and nothing on another volume than the target's root is touched.
// Paths below the walk's folder are relative, with '/' between names as the listing gave them ("" is the
// folder itself). One walk is used by one thread at a time.
class FolderWalk {
public:
    virtual ~FolderWalk() = default;
    // The folder's regular files and folders, in the order the file system gives them. Links, devices,
    // pipes, sockets and mount points are left out. False when the folder cannot be reached that way.
    virtual bool list(const QString &relative, QVector<FolderEntry> *entries) = 0;
    // Deletes one file when it is, at that moment, a regular file of this volume in a folder reached that
    // way. Only the name goes: a file with further names (hard links) elsewhere keeps those.
    virtual bool removeFile(const QString &relative) = 0;
};

// An icon as pixels, free of any window system: rows top to bottom, each pixel 0xAARRGGBB with straight
// alpha. The window's side turns it into an image.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    bool isNull() const
    {
        return width <= 0 || height <= 0 || argb.size() != std::size_t(width) * std::size_t(height);
    }
};

// ---------------------------------------------------------------------------------------------------------
// The desktop around the program.
// ---------------------------------------------------------------------------------------------------------
class Shell {
public:
    virtual ~Shell() = default;

    // Opens the folder of the file at this host path with the file selected where the file manager can,
    // else just the folder. The path is passed as one argument, never through a shell.
    virtual bool openFolderAndSelect(const QString &hostFilePath) = 0;
    // The 7-Zip program to unpack archives with (host path), or empty when there is none.
    virtual QString archiverProgram() = 0;
    // The first icon of an executable (system path), or a null image when there is none or it cannot be read.
    virtual IconImage executableIcon(const QString &path) = 0;
    // Makes a helper program (an archiver) run without a window of its own where the desktop would show one.
    virtual void hideWindowOf(QProcess &process) = 0;
    // Unpacks the archive at archiveHost (RAR, 7z or zip) into folderHost, a fresh folder, and returns when
    // it is done. Only regular files are written, each inside the folder: an entry that names a path outside
    // it, a link or a device is left out. False, with the reason, when there is nothing to unpack it with or
    // the archive cannot be read whole.
    virtual bool unpackArchive(const QString &archiveHost, const QString &folderHost, QString *reason) = 0;
    // Whether unpackArchive has something to unpack with: on the running Windows, 7z.exe in the program
    // folder; offline the archives are read in process and this is always true.
    virtual bool canUnpackArchives() = 0;
};

// ---------------------------------------------------------------------------------------------------------
// File-system redirection of 32-bit processes on 64-bit Windows. Offline there is none.
// ---------------------------------------------------------------------------------------------------------
class Redirection {
public:
    virtual ~Redirection() = default;
    virtual bool available() = 0;
    // Turns redirection off for the calling thread; the token goes back to revert(). nullptr when not done.
    virtual void *disable() = 0;
    virtual void revert(void *token) = 0;
};

// The backend of this run. Built on first use (offline: from FIXWARDEN_TARGET and FIXWARDEN_TARGET_USER)
// and kept for the life of the process. Every member is safe to call from any thread.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Registry &registry() = 0;
    virtual SystemInfo &system() = 0;
    virtual Files &files() = 0;
    virtual Shell &shell() = 0;
    virtual Redirection &redirection() = 0;
    // The target's environment variables in Windows form (SystemRoot, TEMP, ...).
    virtual QProcessEnvironment environment() = 0;
    // Where the program keeps its per-machine data (the settings copy, the exclusion file), given the
    // folder Windows would use ("C:\\ProgramData"). The running Windows: that folder. Offline: a folder of
    // the host (FIXWARDEN_DATA_DIR, else the machine's data folder: platform/machinefolders.h), never the
    // target's.
    virtual QString sharedDataFolder(const QString &windowsFolder) = 0;
};

Backend &current();

// Tests: drop the backend of this run, so the next current() builds a new one from the environment
// variables as they are then (for example after pointing FIXWARDEN_TARGET at a fixture target).
// Must not be called while another thread uses the backend.
void resetCurrent();

// A backend of its own on another Windows installation (a healthy copy that files are restored from), whose
// root folder stands for its C:\. Read from only; never becomes the current one. Null when this build cannot
// open an installation other than the one it runs on.
std::unique_ptr<Backend> openInstallation(const QString &root);

// Shorthands for the common calls.
inline Registry &registry() { return current().registry(); }
inline Files &files() { return current().files(); }
inline QString hostPath(const QString &path) { return current().files().hostPath(path); }

} // namespace platform
