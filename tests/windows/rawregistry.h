/*
 * Reads and writes the registry straight through the Win32 registry calls. Each helper opens its
 * own key with only the access it needs, adds the caller's view flag, and closes the key before
 * returning. Values come back as a RawValue: the stored bytes always, plus the number or text form
 * when the type fits. Failures surface as an absent value, a false result or no effect, never as
 * an error code.
 */
#pragma once
// The registry as Windows itself answers, without the program's adapter: what the Windows tests check the
// program's reads and writes against. Every call names the registry view (KEY_WOW64_64KEY or _32KEY).

#include <QByteArray>
#include <QString>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

inline std::wstring wide(const QString &text) { return text.toStdWString(); }

struct RawValue {
    bool present = false;
    DWORD type = 0;
    QByteArray data;    // as stored
    QString text;       // string types: up to the first NUL
    DWORD number = 0;   // REG_DWORD
};

inline RawValue rawValue(HKEY root, const QString &path, const QString &name, REGSAM view)
{
    RawValue out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, wide(path).c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return out;
    DWORD type = 0;
    DWORD size = 0;
    const std::wstring valueName = wide(name);
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // The buffer has one zeroed wchar_t of spare room, so a string stored without its NUL
        // still ends in one for fromWCharArray. The second query sets size to the bytes actually
        // written, and the data field keeps exactly that count.
        std::vector<BYTE> data(size + sizeof(wchar_t));
        if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            out.present = true;
            out.type = type;
            out.data = QByteArray(reinterpret_cast<const char *>(data.data()), int(size));
            // The number is filled only for exactly four bytes; a REG_DWORD of any other length
            // leaves it 0 while the data field still holds the bytes.
            if (type == REG_DWORD && size == sizeof(DWORD))
                memcpy(&out.number, data.data(), sizeof(DWORD));
            if (type == REG_SZ || type == REG_EXPAND_SZ)
                out.text = QString::fromWCharArray(reinterpret_cast<const wchar_t *>(data.data()));
        }
    }
    RegCloseKey(key);
    return out;
}

inline bool rawKeyExists(HKEY root, const QString &path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, wide(path).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Returns false both for a missing key and for a failed query, so false does not mean the key has
// contents.
inline bool rawKeyIsEmpty(HKEY root, const QString &path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, wide(path).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0;
    DWORD values = 0;
    const bool ok = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                     nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok && subkeys == 0 && values == 0;
}

inline bool rawSetString(HKEY root, const QString &path, const QString &name, const QString &text, REGSAM view)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | view,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring data = wide(text);
    // The size counts the terminating NUL: "ab" is stored as (2 + 1) * 2 = 6 bytes.
    const LONG result = RegSetValueExW(key, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                                       DWORD((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

inline void rawDeleteValue(HKEY root, const QString &path, const QString &name, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, wide(path).c_str(), 0, KEY_SET_VALUE | view, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, wide(name).c_str());
    RegCloseKey(key);
}

inline void rawDeleteKey(HKEY root, const QString &path, REGSAM view)
{
    // RegDeleteKeyExW cannot remove a key that still has subkeys, and its result is ignored, so a
    // key with subkeys stays.
    RegDeleteKeyExW(root, wide(path).c_str(), view, 0);
}

// Removes a key with everything below it.
inline void rawDeleteTree(HKEY root, const QString &path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, wide(path).c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
        return;
    // With a null subkey, RegDeleteTreeW removes everything below the key but leaves the key
    // itself, so rawDeleteKey then deletes it in the same view.
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    rawDeleteKey(root, path, view);
}
