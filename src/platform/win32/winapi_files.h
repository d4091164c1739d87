#pragma once
// File-side Win32 calls in plain C++ (no Qt): the file-system redirection switch of 32-bit processes on
// 64-bit Windows, the version resource of a file, what stands behind a path's drive, and the switch that
// keeps Windows' "insert a disk" boxes away from the calling thread. Any thread.

#include <cstdint>
#include <string>

namespace winapi {

// Wow64DisableWow64FsRedirection / Wow64RevertWow64FsRedirection, looked up by name in kernel32: they do
// not exist on 32-bit Windows XP, and a 64-bit process has nothing to switch.
bool redirectionAvailable();
// Turns redirection off for the calling thread; *previous receives the value revert needs.
bool disableRedirection(void **previous);
bool revertRedirection(void *previous);

// The four numbers of VS_FIXEDFILEINFO's file version (high and low word of the most significant part,
// then of the least significant part). False when the file has no version resource, no translation
// table or no fixed block: such a file has no version as far as this program is concerned.
bool fileVersion(const std::wstring &path, uint16_t out[4]);

// What is at path: nothing, a file on a disk, or something else (a folder, a pipe, a device such as
// "CON"), which a reader of files must not open.
enum class FileKind { Missing, DiskFile, Other };
FileKind fileKind(const std::wstring &path);

// What stands behind the drive of a path, and so what a missing file there proves.
//   Local      a fixed disk (or RAM disk) whose root can be read: a file that is not there is missing;
//   Removable  a removable or optical drive holding a medium: it may not be the medium a path was written
//              for, so only a file that is there proves something;
//   NotReady   a removable or optical drive without a medium, or a drive Windows cannot tell the type of;
//   Absent     a drive letter that names no drive (an unplugged stick, a letter of another machine);
//   Network    a mapped network drive or a UNC path (\\server\share): an elevated program does not see the
//              user's mappings, and asking may wait for the network.
// A path without a drive (relative, a device name) is Local: it is judged as it is.
enum class DriveState { Local, Removable, NotReady, Absent, Network };
DriveState driveState(const std::wstring &path);

// While it lives, Windows fails calls on a drive without a medium at once instead of asking the user to
// insert one (SEM_FAILCRITICALERRORS) on the calling thread; the thread's former mode comes back after.
// Where Windows has no per-thread switch (XP), the process-wide one is set and left on.
class QuietDriveErrors final {
public:
    QuietDriveErrors();
    ~QuietDriveErrors();
    QuietDriveErrors(const QuietDriveErrors &) = delete;
    QuietDriveErrors &operator=(const QuietDriveErrors &) = delete;

private:
    unsigned long m_previous = 0;
    bool m_restore = false;
};

} // namespace winapi
