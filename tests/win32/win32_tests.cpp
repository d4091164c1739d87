// Tests of the Qt-free Win32 layer, built with mingw-w64 into a Windows executable (with the other
// tests/win32/*.cpp files) and run under Wine by scripts/check-windows.
//
//   win32_tests.exe                      registry, system facts, file versions, icons, shell
//   win32_tests.exe --version-facts NAME the raw version facts with Wine set to report NAME (winxp, win7,
//                                        win8, win81, win10); the caller sets HKCU\Software\Wine\Version
//                                        and starts a new process for each
//   win32_tests.exe --program-resources A.B.C.D
//                                        built with FixWarden's resource file linked in: its version
//                                        (expected A.B.C.D), icon and manifest
//   win32_tests.exe --signatures FOLDER  the CryptoAPI signature check against keys and a signed list of
//                                        files made with openssl in FOLDER (see crypto_tests.cpp)
//
// The last line is always "N passed, N failed"; the exit code is non-zero when anything failed.

#include "win32test.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    using namespace win32test;
    // Test output goes to a pipe; keep it in order with the failure lines.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3 && std::string(argv[1]) == "--version-facts") {
        testVersionFacts(argv[2]);
    } else if (argc == 3 && std::string(argv[1]) == "--program-resources") {
        testProgramResources(argv[2]);
    } else if (argc == 3 && std::string(argv[1]) == "--signatures") {
        testSignatures(argv[2]);
    } else if (argc == 1) {
        runRegistryTests();
        runSystemTests();
    } else {
        std::printf("usage: win32_tests.exe [--version-facts winxp|win7|win8|win81|win10 | --program-resources A.B.C.D"
                    " | --signatures FOLDER]\n");
        ++g_failed;
    }
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
