#pragma once
// File-side Win32 calls in plain C++ (no Qt): the file-system redirection switch of 32-bit processes on
// 64-bit Windows, and the version resource of a file.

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

} // namespace winapi
