#pragma once
// Recognising the Windows edition from the facts the system reports: the family, the edition suffix, the
// check list and the file server folder. The decision itself is a pure function of the facts, so it gives
// the same answer on the running Windows and on a mounted installation. detectEdition gathers the facts from
// the platform and returns the whole Edition; it keeps nothing. Start-up (core/engine.h) keeps the one the
// program works with.

#include "platform/platform.h"

#include <QString>

namespace EditionDetection {

struct Facts {
    platform::VersionFacts version;   // as reported to a program without a compatibility manifest
    quint32 edition = 0;              // GetProductInfo's number; asked only when the reported major is 6
    bool native64 = false;
    bool exact62 = false;             // the exact-version test for 6.2
    bool exact63 = false;             // ... and for 6.3
    int osDllMajor = 0;               // major part of os.dll's file version (10 on Windows 10), 0 unknown
    int osDllMinor = 0;               // its minor part (6.3 on Windows 8.1)
    int osDllBuild = 0;               // its build (22621 on Windows 11 23H2), 0 unknown
    quint32 build = 0;                // the registry's CurrentBuildNumber (else CurrentBuild), 0 unknown
    bool arm64 = false;               // an ARM64 Windows (its kernel32 or its PROCESSOR_ARCHITECTURE says so)
    QString systemDirectory;          // "C:\\Windows\\system32"
};

struct Result {
    QString text;            // "Windows 7 Professional Service Pack 1 64Bit"
    QString systemDrive;     // "C:\\"
    QString dataFolder;      // Windows-form shared data folder; empty: no desktop family, keep the old value
    QString serverFolder;    // "/win7_x64_pro/"; empty: the table gives none, keep the old value
    QString osListFile;      // "os\\win7\\win7_x64_pro.txt", or "os\\" when no desktop family matched; empty
                             // when the system scan is skipped
    int versionCode = 0;     // the rule database's version code (see versionCode)
    QString systemScanSkipReason; // why there is no check list at all ("no list ... for Windows on ARM yet")
};

// The first build of Windows 11. Windows 11 reports 10.0 everywhere and keeps "Windows 10" in its
// ProductName: only the build tells them apart.
constexpr int kFirstWindows11Build = 22000;

// The build that decides between Windows 10 and 11: os.dll's (the file cannot be edited by a program as the
// registry can), else the registry's; 0 when neither is known.
int windowsBuild(const Facts &facts);

// True when the registry's build and os.dll's build name different Windows (one before 22000, the other
// not). Builds that differ within one Windows are normal: 23H2 is build 22631 on 22621's files.
bool buildsDisagree(const Facts &facts);

// " Service Pack N", or "" without a service pack.
QString servicePackText(quint16 servicePackMajor);

// major * 100 + minor * 10 + (1 on 64-bit, x64 or ARM64) of the reported version; Windows 10 (os.dll's
// major 10) is 1000, Windows 11 (the same, with a build of 22000 or later) 1100.
// Windows 8.1 reports 6.2 and keeps Windows 8's code: the rule database has none of its own.
int versionCode(const Facts &facts);

Result detect(const Facts &facts);

// The facts the platform reports about the target, without os.dll's version and machine (left 0 and false;
// an ARM64 PROCESSOR_ARCHITECTURE sets arm64). Reads only.
Facts readFacts();
// The same facts of another installation (a healthy copy a restore takes files from), through its own backend.
Facts readFacts(platform::Backend &backend);

} // namespace EditionDetection

// What start-up found out about the target's Windows. A plain value: detectEdition makes one, start-up keeps
// one (engineEdition), tests build their own.
struct Edition {
    QString text;            // "Windows 7 Professional Service Pack 1 64Bit"; empty: nothing detected
    int versionCode = 0;     // 611; 0: nothing detected
    bool is64Bit = false;    // a 64-bit Windows: x64, or ARM64 (isArm64)
    bool isArm64 = false;    // an ARM64 Windows: neither an x86 nor an x64 one, whatever its width
    QString checkList;       // "os\\win7\\win7_x64_pro.txt", below the program folder; "os\\" for no desktop family;
                             // empty when the system scan is skipped (systemScanSkipReason)
    QString serverFolder;    // "/win7_x64_pro/"; empty when the edition has none
    QString serverUrl;       // the file server's base URL at detection + serverFolder
    QString systemDrive;     // "C:\\"
    QString dataPath;        // shared data folder as the host opens it; empty for no desktop family
    // Why the system-file scan has nothing to check on this Windows, for the user ("no list of system files
    // for Windows on ARM yet"); empty when it has a list.
    QString systemScanSkipReason;

    int width() const { return is64Bit ? 64 : 32; }
};

// Recognises the target's Windows: reads the platform's facts, refreshes the copy os.dll of the target's
// kernel32.dll in the current folder (its version tells Windows 8.1, 10 and 11 apart, its machine ARM64)
// and decides. A registry build that names another Windows than os.dll's is logged; the file's wins. The server
// URL is built on Global::strServerUrl as it is now. Writes nothing but os.dll; any thread, one at a time.
Edition detectEdition();
