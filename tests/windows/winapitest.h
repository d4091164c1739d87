#pragma once
// What the tests of the Qt-free Win32 layer (tst_winapi_*) share; test code only, any thread: registry
// data spelled out byte by byte, narrow file names, the case-blind comparisons Windows paths call for, and
// whether an icon shows anything.

#include "platform/win32/winapi_shell.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

// A string as the registry stores it: UTF-16LE, normally with its terminating NUL.
inline std::vector<uint8_t> bytesOf(const std::wstring &text, bool withTerminator = true)
{
    std::vector<uint8_t> data;
    for (wchar_t ch : text) {
        data.push_back(static_cast<uint8_t>(ch & 0xFF));
        data.push_back(static_cast<uint8_t>((ch >> 8) & 0xFF));
    }
    if (withTerminator) {
        data.push_back(0);
        data.push_back(0);
    }
    return data;
}

inline QByteArray toByteArray(const std::vector<uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

inline std::vector<uint8_t> toBytes(const QByteArray &bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// For the C library's narrow file names: anything outside ASCII becomes '?'.
inline std::string narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t ch : text)
        out += (ch < 128) ? static_cast<char>(ch) : '?';
    return out;
}

inline bool sameCaseInsensitive(const std::wstring &a, const std::wstring &b)
{
    return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

inline bool endsWithCaseInsensitive(const std::wstring &text, const std::wstring &tail)
{
    return text.size() >= tail.size() && _wcsicmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// True when some pixel of the icon is not fully transparent.
inline bool anyVisible(const winapi::IconPixels &pixels)
{
    for (uint32_t pixel : pixels.argb) {
        if (pixel & 0xFF000000u)
            return true;
    }
    return false;
}
