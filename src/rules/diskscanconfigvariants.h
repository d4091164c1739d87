#pragma once
// The per-version rule sets. They differ only in the platform_id / platform_cpu pair their queries
// filter on, so one template carries the behaviour and each class just names its pair.

#include "rules/cdiskscanconfig.h"

template <int PlatformId, int PlatformCpu>
class TDiskScanConfigVariant : public CDiskScanConfig {
public:
    static constexpr int kPlatformId = PlatformId;
    static constexpr int kPlatformCpu = PlatformCpu;

    QString getQuerySql(bool bDisk) override { return querySql(bDisk, PlatformId, PlatformCpu); }
};

// XP x64 reports version 5.2, hence its own platform_id.
class CWinXpX86DiskScanConfig final : public TDiskScanConfigVariant<51, 0> {};
class CWinXpX64DiskScanConfig final : public TDiskScanConfigVariant<52, 1> {};
class CWinVistaX86DiskScanConfig final : public TDiskScanConfigVariant<60, 0> {};
class CWinVistaX64DiskScanConfig final : public TDiskScanConfigVariant<60, 1> {};
class CWin7X86DiskScanConfig final : public TDiskScanConfigVariant<61, 0> {};
class CWin7X64DiskScanConfig final : public TDiskScanConfigVariant<61, 1> {};
class CWin8X86DiskScanConfig final : public TDiskScanConfigVariant<62, 0> {};
class CWin8X64DiskScanConfig final : public TDiskScanConfigVariant<62, 1> {};
class CWin81X86DiskScanConfig final : public TDiskScanConfigVariant<63, 0> {};
class CWin81X64DiskScanConfig final : public TDiskScanConfigVariant<63, 1> {};
class CWin10X86DiskScanConfig final : public TDiskScanConfigVariant<100, 0> {};
class CWin10X64DiskScanConfig final : public TDiskScanConfigVariant<100, 1> {};
// Windows 11 is 64-bit only (x64 and ARM64).
class CWin11X64DiskScanConfig final : public TDiskScanConfigVariant<110, 1> {};
