#pragma once
// Recognising the Windows edition from the facts the system reports: the family, the edition suffix, the
// check list and the file server folder. The decision itself is a pure function of the facts, so it gives
// the same answer on the running Windows and on a mounted installation; Global::getSysInfo gathers the facts
// and publishes the result.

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
    QString systemDirectory;          // "C:\\Windows\\system32"
};

struct Result {
    QString text;            // "Windows 7 Professional Service Pack 1 64Bit"
    QString systemDrive;     // "C:\\"
    QString dataFolder;      // Windows-form shared data folder; empty: no desktop family, keep the old value
    QString serverFolder;    // "/win7_x64_pro/"; empty: the table gives none, keep the old value
    QString osListFile;      // "os\\win7\\win7_x64_pro.txt", or "os\\" when no desktop family matched
};

// " Service Pack N", or "" without a service pack.
QString servicePackText(quint16 servicePackMajor);

Result detect(const Facts &facts);

} // namespace EditionDetection
