#include "platform/win32/winapi_registry.h"

#include "platform/win32/winapi_lookup.h"

#include <windows.h>

namespace winapi {
namespace {

// Registry limits: value names up to 16383 characters, key names up to 255.
constexpr DWORD kNameLimit = 32768;
constexpr DWORD kDataLimit = 256u * 1024 * 1024;
constexpr int kMaxRetries = 40;

HKEY rootHandle(Root root)
{
    switch (root) {
    case Root::CurrentUser: return HKEY_CURRENT_USER;
    case Root::LocalMachine: return HKEY_LOCAL_MACHINE;
    case Root::Users: return HKEY_USERS;
    case Root::ClassesRoot: return HKEY_CLASSES_ROOT;
    case Root::CurrentConfig: return HKEY_CURRENT_CONFIG;
    case Root::DynData: return HKEY_DYN_DATA;
    case Root::PerformanceData: return HKEY_PERFORMANCE_DATA;
    case Root::PerformanceNlsText: return HKEY_PERFORMANCE_NLSTEXT;
    case Root::PerformanceText: return HKEY_PERFORMANCE_TEXT;
    }
    return nullptr;
}

// A key opened in the 64-bit view, closed when it goes out of scope.
class OpenKey final {
public:
    OpenKey(Root root, const std::wstring &path, REGSAM access)
    {
        const HKEY base = rootHandle(root);
        if (base && RegOpenKeyExW(base, path.c_str(), 0, access | KEY_WOW64_64KEY, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~OpenKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;

    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key = nullptr;
};

bool readSubkeys(HKEY key, std::vector<std::wstring> *out)
{
    std::vector<wchar_t> name(256);
    for (DWORD index = 0;; ++index) {
        LONG rc = ERROR_MORE_DATA;
        DWORD length = 0;
        for (int attempt = 0; attempt < kMaxRetries && rc == ERROR_MORE_DATA; ++attempt) {
            length = static_cast<DWORD>(name.size());
            rc = RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_MORE_DATA) {
                if (name.size() >= kNameLimit)
                    return false;
                name.resize(name.size() * 2);
            }
        }
        if (rc == ERROR_NO_MORE_ITEMS)
            return true;
        if (rc != ERROR_SUCCESS)
            return false;
        out->emplace_back(name.data(), length);
    }
}

bool readValues(HKEY key, std::vector<RegValue> *out)
{
    std::vector<wchar_t> name(256);
    std::vector<uint8_t> data(1024);
    for (DWORD index = 0;; ++index) {
        LONG rc = ERROR_MORE_DATA;
        DWORD nameLength = 0;
        DWORD type = 0;
        DWORD dataLength = 0;
        for (int attempt = 0; attempt < kMaxRetries && rc == ERROR_MORE_DATA; ++attempt) {
            nameLength = static_cast<DWORD>(name.size());
            dataLength = static_cast<DWORD>(data.size());
            rc = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
            if (rc == ERROR_MORE_DATA) {
                // Windows reports the data size it needs but not the name length, so both grow: the data
                // to at least what was asked for, the name by doubling up to the registry's own limit.
                if (name.size() < kNameLimit)
                    name.resize(name.size() * 2);
                size_t wanted = data.size() * 2;
                if (dataLength > wanted)
                    wanted = dataLength;
                if (wanted > kDataLimit)
                    return false;
                data.resize(wanted);
            }
        }
        if (rc == ERROR_NO_MORE_ITEMS)
            return true;
        if (rc != ERROR_SUCCESS)
            return false;
        RegValue value;
        value.name.assign(name.data(), nameLength);
        value.type = type;
        value.data.assign(data.begin(), data.begin() + dataLength);
        out->push_back(std::move(value));
    }
}

// A path below the root without a trailing separator. A '/' is part of a key name ("text/html" under
// MIME\Database\Content Type), never a separator.
std::wstring trimmed(const std::wstring &path)
{
    std::wstring result = path;
    while (!result.empty() && result.back() == L'\\')
        result.pop_back();
    return result;
}

using RegDeleteKeyExWFn = LONG(WINAPI *)(HKEY, LPCWSTR, REGSAM, DWORD);

// RegDeleteKeyExW only exists from Windows XP x64 on; 32-bit XP has no second view and RegDeleteKeyW
// serves there. Looked up by name so the program still starts on systems without it.
LONG deleteOneKey(HKEY base, const std::wstring &path)
{
    static const auto deleteKeyEx = loadedFunction<RegDeleteKeyExWFn>(L"advapi32.dll", "RegDeleteKeyExW");
    if (deleteKeyEx)
        return deleteKeyEx(base, path.c_str(), KEY_WOW64_64KEY, 0);
    return RegDeleteKeyW(base, path.c_str());
}

bool deleteTree(Root root, const std::wstring &path, int depth)
{
    // Registry keys nest at most 512 levels deep; anything deeper is a loop through links.
    if (depth > 512)
        return false;
    std::vector<std::wstring> children;
    {
        OpenKey key(root, path, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
        if (!key)
            return false;
        if (!readSubkeys(key.get(), &children))
            return false;
    }
    for (const std::wstring &child : children) {
        if (!deleteTree(root, path + L'\\' + child, depth + 1))
            return false;
    }
    return deleteOneKey(rootHandle(root), path) == ERROR_SUCCESS;
}

} // namespace

bool regReadKey(Root root, const std::wstring &path, RegKey *out)
{
    *out = RegKey();
    OpenKey key(root, trimmed(path), KEY_READ);
    if (!key)
        return false;
    // The buffers start small and grow whenever Windows answers ERROR_MORE_DATA. An enumeration that
    // breaks off for another reason than its end keeps what it read: the key was opened, and the entries
    // read so far are real.
    readSubkeys(key.get(), &out->subkeys);
    readValues(key.get(), &out->values);
    return true;
}

bool regDeleteValue(Root root, const std::wstring &path, const std::wstring &name)
{
    // RegDeleteValueW ignores letter case; a value is only deleted when its name is spelled exactly so.
    // The names alone are enumerated, up to the match, so a clean that deletes many values of one large
    // key does not copy the key's data once per value.
    // A name holding NUL is legal in the registry but cannot pass through RegDeleteValueW, which would
    // delete the value named by the part before the NUL instead.
    if (name.find(L'\0') != std::wstring::npos)
        return false;
    OpenKey key(root, trimmed(path), KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!key)
        return false;
    std::vector<wchar_t> buffer(name.size() + 2 < 256 ? 256 : name.size() + 2);
    for (DWORD index = 0;; ++index) {
        LONG rc = ERROR_MORE_DATA;
        DWORD length = 0;
        for (int attempt = 0; attempt < kMaxRetries && rc == ERROR_MORE_DATA; ++attempt) {
            length = static_cast<DWORD>(buffer.size());
            rc = RegEnumValueW(key.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_MORE_DATA) {
                if (buffer.size() >= kNameLimit)
                    return false;
                buffer.resize(buffer.size() * 2);
            }
        }
        if (rc != ERROR_SUCCESS)
            return false;
        if (length == name.size() && name.compare(0, name.size(), buffer.data(), length) == 0)
            return RegDeleteValueW(key.get(), name.c_str()) == ERROR_SUCCESS;
    }
}

bool regSetValue(Root root, const std::wstring &path, const std::wstring &name, uint32_t type,
                 const std::vector<uint8_t> &data)
{
    const HKEY base = rootHandle(root);
    const std::wstring keyPath = trimmed(path);
    if (!base || data.size() > kDataLimit)
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(base, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExW(key, name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

bool regCreateKey(Root root, const std::wstring &path)
{
    const HKEY base = rootHandle(root);
    const std::wstring keyPath = trimmed(path);
    if (!base || keyPath.empty())
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(base, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool regDeleteKey(Root root, const std::wstring &path)
{
    const std::wstring keyPath = trimmed(path);
    // An empty path would name the root itself, that is a whole hive.
    if (!rootHandle(root) || keyPath.empty())
        return false;
    return deleteTree(root, keyPath, 0);
}

} // namespace winapi
