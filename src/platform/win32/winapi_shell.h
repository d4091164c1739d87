#pragma once
// Shell-side Win32 calls in plain C++ (no Qt): starting a program through the shell, Explorer with a file
// selected, and the first icon of an executable as plain pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace winapi {

// ShellExecuteW with the verb "open". show is a SW_* value. True when the shell started the program.
bool shellOpen(const std::wstring &program, const std::wstring &parameters, int show);

// Explorer's parameters that open the folder of path with the file selected. The path is quoted, so a
// comma or a blank in it stays part of the path instead of starting another Explorer switch.
std::wstring explorerSelectParameters(const std::wstring &path);
bool openFolderAndSelect(const std::wstring &path);

// An icon as pixels: rows top to bottom, each pixel 0xAARRGGBB with straight (not premultiplied) alpha.
struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// Converts an icon handle (HICON) through 32-bit device-independent bitmaps: the colour bitmap's own alpha
// when it has any, else the icon's mask decides what is transparent. Monochrome icons (no colour bitmap)
// come out black and white. The handle stays the caller's.
bool iconToPixels(void *icon, IconPixels *out);
// The first icon of an executable or library (ExtractIconW, index 0) as pixels; false when it has none.
bool executableIcon(const std::wstring &path, IconPixels *out);

} // namespace winapi
