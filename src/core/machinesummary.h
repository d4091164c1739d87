#pragma once
// The machine summary of the home page, without widgets: the Windows name with its service pack and width,
// memory, the system disk, the processor and the graphics adapter. Everything comes through the platform
// layer, so a mounted installation answers from its hives and its file system; what a disk cannot tell
// (the memory of the machine it came from) is reported as unknown, never as zero.

#include "platform/platform.h"

#include <QString>

#include <functional>

namespace MachineSummary {

// What the Windows name is decided from.
struct OsFacts {
    platform::VersionFacts version;   // as reported to a program without a compatibility manifest
    quint32 edition = 0;              // GetProductInfo's number, asked only from 6.0 on; 0 otherwise
    bool native64 = false;
    bool serverR2 = false;
    bool exact62 = false;
    bool exact63 = false;
    int osDllMajor = 0;               // major part of os.dll's file version (10 on Windows 10), 0 unknown
    int osDllMinor = 0;               // its minor part (3 on Windows 8.1)
    int osDllBuild = 0;               // its build part (22000 and later on Windows 11), 0 unknown
    bool arm64 = false;               // an ARM64 Windows, as start-up found it
};

OsFacts gatherOsFacts();
// "Windows 7 Professional", "Windows Server 2003 R2", "Windows 10 Home"; empty for a version it does not name.
QString windowsName(const OsFacts &facts);
// "Service Pack 1 (64Bit)", " (32Bit)" without a service pack, " (ARM64)" on Windows on ARM.
QString packageText(const OsFacts &facts);

// "3584MB/8192MB", available first; empty when the memory cannot be told.
QString memoryText();
// "120GB/465GB", free space available to the user first, of the file system holding "C:"; empty on failure.
QString diskText();
// The processor's name as the system names it, leading blanks kept. A running Windows keeps it under
// HARDWARE, which exists only while Windows runs; a mounted one is asked through its processor devices.
QString processorName();

// The description of the last video device of the last service in the "Video" group, with everything up to
// the first ';' dropped (descriptions stored as a reference, ';', then the plain name). False when the scan
// could not be completed, and the caller keeps what it shows. The scan waits Timing::GraphicsPacing before
// each service; `cancelled`, when given, is asked at the same points and ends the scan with false.
bool graphicsAdapter(QString *name, const std::function<bool()> &cancelled = {});

} // namespace MachineSummary
