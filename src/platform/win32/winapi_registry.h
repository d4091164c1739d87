#pragma once
// The registry of the running Windows, in plain C++ over the Win32 API (no Qt), so it can be built with
// mingw-w64 alone and exercised under Wine. Every key is opened in the 64-bit view, reads and writes alike:
// a 32-bit build on 64-bit Windows must touch the same keys that native programs and the offline backend see.

#include <cstdint>
#include <string>
#include <vector>

namespace winapi {

// The predefined keys, in the order of platform::RegRoot.
enum class Root {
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

struct RegValue {
    std::wstring name;               // empty: the key's default value
    uint32_t type = 0;
    std::vector<uint8_t> data;       // raw, as stored
};

struct RegKey {
    std::vector<std::wstring> subkeys;
    std::vector<RegValue> values;
};

// Reads every subkey name and every value of one key. The buffers grow whenever Windows answers that an
// entry does not fit, so long names and large data never end the enumeration early. False (with *out
// cleared) when the key cannot be opened.
bool regReadKey(Root root, const std::wstring &path, RegKey *out);
// Deletes the value with exactly this name (Windows itself matches value names without regard to case;
// callers that need an exact match check the name against a snapshot first).
bool regDeleteValue(Root root, const std::wstring &path, const std::wstring &name);
// Writes one value, creating the key and its parents when missing.
bool regSetValue(Root root, const std::wstring &path, const std::wstring &name, uint32_t type,
                 const std::vector<uint8_t> &data);
// Creates the key and its parents; true also when it already exists.
bool regCreateKey(Root root, const std::wstring &path);
// Deletes a key with everything below it. False when it does not exist or cannot be removed whole.
bool regDeleteKey(Root root, const std::wstring &path);

} // namespace winapi
