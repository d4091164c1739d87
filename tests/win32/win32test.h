#pragma once
// The small harness of the Win32 layer's tests (built with mingw-w64, run under Wine): named cases that
// pass when all their checks hold, and the helpers several test files share. Plain C++ on purpose: the
// layer must work without Qt, and Qt is not available for mingw here.

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace win32test {

inline int g_passed = 0;
inline int g_failed = 0;

// One test case: passes when every check in it held. Failed checks are printed with their line.
class Case final {
public:
    explicit Case(std::string name) : m_name(std::move(name)) {}
    ~Case()
    {
        if (m_ok)
            ++g_passed;
        else
            ++g_failed;
        std::printf("%s %s\n", m_ok ? "PASS" : "FAIL", m_name.c_str());
    }
    Case(const Case &) = delete;
    Case &operator=(const Case &) = delete;

    bool check(bool condition, const char *what, int line)
    {
        if (!condition) {
            m_ok = false;
            std::printf("  failed at line %d: %s\n", line, what);
        }
        return condition;
    }

private:
    std::string m_name;
    bool m_ok = true;
};

#define CHECK(c, cond) (c).check((cond), #cond, __LINE__)

// For printing and for the C library's narrow file names: anything outside ASCII becomes '?'.
inline std::string narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t ch : text)
        out += (ch < 128) ? static_cast<char>(ch) : '?';
    return out;
}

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

inline bool sameCaseInsensitive(const std::wstring &a, const std::wstring &b)
{
    return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

inline bool endsWithCaseInsensitive(const std::wstring &text, const std::wstring &tail)
{
    return text.size() >= tail.size() && _wcsicmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// The groups of tests, one file each.
void runRegistryTests();
void runSystemTests();
void testVersionFacts(const std::string &setting);
void testProgramResources(const std::string &expectedVersion);
void testSignatures(const std::string &folder);

} // namespace win32test
