// The ready-made targets of TargetBuilder: what a fresh installation of each version keeps in the keys and
// folders the program reads.
#include "support/targetbuilder.h"

#include "support/pewriter.h"

using platform::RegExpandSz;
using platform::RegRoot;

namespace {

// What a clean Windows 11 (23H2, x64) keeps in its system folders, as far as the program's checks look:
// the libraries and programs of every installation, boot-critical ones included. Written down from clean
// installations, not from the program's check lists, so a list naming a file 11 lacks shows up as missing.
const char kWindows11System32[] =
    "advapi32.dll apphelp.dll authz.dll avifil32.dll bcdedit.exe bcrypt.dll bcryptprimitives.dll cabinet.dll "
    "certutil.exe cfgmgr32.dll chkdsk.exe clbcatq.dll cmd.exe combase.dll comctl32.dll comdlg32.dll conhost.exe "
    "coremessaging.dll crypt32.dll cryptbase.dll cryptsp.dll csrss.exe d2d1.dll d3d10.dll d3d10_1.dll d3d11.dll "
    "d3d12.dll d3d9.dll dbghelp.dll dcomp.dll ddraw.dll devobj.dll dhcpcsvc.dll dinput8.dll dism.exe dllhost.exe "
    "dnsapi.dll dpapi.dll dsound.dll dwm.exe dwmapi.dll dwrite.dll dxgi.dll gdi32.dll gdi32full.dll glu32.dll "
    "hal.dll hid.dll icacls.exe imagehlp.dll imm32.dll ipconfig.exe iphlpapi.dll kernel.appcore.dll "
    "kernelbase.dll lsass.exe mmdevapi.dll mpr.dll msacm32.dll msasn1.dll msctf.dll mshtml.dll msi.dll "
    "msiexec.exe msimg32.dll msv1_0.dll msvcp_win.dll msvcrt.dll msvfw32.dll mswsock.dll ncrypt.dll net.exe "
    "net1.exe netapi32.dll netsh.exe netutils.dll normaliz.dll ntdll.dll ntoskrnl.exe ole32.dll oleacc.dll "
    "oleaut32.dll opengl32.dll ping.exe powercfg.exe powrprof.dll profapi.dll propsys.dll psapi.dll reg.exe "
    "regsvr32.exe riched20.dll riched32.dll robocopy.exe rpcrt4.dll rsaenh.dll rundll32.exe sc.exe schtasks.exe "
    "sechost.dll secur32.dll services.exe setupapi.dll sfc.exe shcore.dll shell32.dll shlwapi.dll shutdown.exe "
    "smss.exe spoolsv.exe srvcli.dll sspicli.dll svchost.exe sxs.dll taskkill.exe tasklist.exe taskmgr.exe "
    "taskschd.dll ucrtbase.dll urlmon.dll user32.dll userenv.dll userinit.exe usp10.dll uxtheme.dll version.dll "
    "wevtapi.dll whoami.exe win32u.dll windows.storage.dll windowscodecs.dll winhttp.dll wininet.dll wininit.exe "
    "winlogon.exe winmm.dll winspool.drv wintrust.dll wkscli.dll wldap32.dll wow64.dll wow64base.dll "
    "wow64con.dll wow64win.dll ws2_32.dll wsock32.dll wtsapi32.dll xcopy.exe xmllite.dll";
// x64 only: the x86 emulator of WOW64 (ARM64 has its own).
const char kWindows11System32x64[] = "wow64cpu.dll";
// The ARM64 preset gets this file in System32, and the x64 presets get wow64cpu.dll instead;
// windows11SystemFiles() adds only one of the two.
const char kWindows11System32Arm64[] = "xtajit.dll";
// Written below System32\drivers as small images of the preset's own machine, like the System32
// files.
const char kWindows11Drivers[] =
    "acpi.sys afd.sys cdrom.sys classpnp.sys cng.sys disk.sys fastfat.sys fltmgr.sys http.sys i8042prt.sys "
    "kbdclass.sys ks.sys ksecdd.sys mouclass.sys mountmgr.sys mup.sys ndis.sys netbt.sys netio.sys npfs.sys "
    "ntfs.sys null.sys partmgr.sys pci.sys storahci.sys stornvme.sys tcpip.sys termdd.sys usbstor.sys "
    "volmgr.sys volsnap.sys wdf01000.sys";
// useWindows() writes every entry here as an i386 image, whatever the preset's machine.
const char kWindows11SysWow64[] =
    "advapi32.dll avifil32.dll bcrypt.dll cabinet.dll cmd.exe combase.dll comctl32.dll comdlg32.dll crypt32.dll "
    "cryptbase.dll d2d1.dll d3d10.dll d3d11.dll d3d12.dll d3d9.dll dbghelp.dll dcomp.dll ddraw.dll dinput8.dll "
    "dnsapi.dll dsound.dll dwmapi.dll dwrite.dll dxgi.dll gdi32.dll gdi32full.dll glu32.dll hid.dll imagehlp.dll "
    "imm32.dll iphlpapi.dll kernelbase.dll mmdevapi.dll msacm32.dll msctf.dll mshtml.dll msi.dll msiexec.exe "
    "msvcp_win.dll msvcrt.dll msvfw32.dll mswsock.dll ncrypt.dll netapi32.dll ntdll.dll ole32.dll oleacc.dll "
    "oleaut32.dll opengl32.dll powrprof.dll propsys.dll psapi.dll regsvr32.exe riched20.dll rpcrt4.dll "
    "rsaenh.dll rundll32.exe sechost.dll secur32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll sxs.dll "
    "taskschd.dll ucrtbase.dll urlmon.dll user32.dll userenv.dll usp10.dll uxtheme.dll version.dll wevtapi.dll "
    "win32u.dll windows.storage.dll windowscodecs.dll winhttp.dll wininet.dll winmm.dll winspool.drv "
    "wintrust.dll wldap32.dll ws2_32.dll wsock32.dll wtsapi32.dll xmllite.dll";

// Appends each space-separated name as folder\name, skipping doubled spaces. The paths are
// relative to the Windows folder, e.g. "System32\drivers\acpi.sys".
void addFiles(QStringList *files, const char *folder, const char *names)
{
    for (const QString &name : QString::fromLatin1(names).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        files->append(QLatin1String(folder) + QLatin1Char('\\') + name);
}

// Builds the Windows 11 systemFiles list: the shared System32 names, then the one
// architecture-specific emulator file, the drivers and the SysWOW64 names. useWindows() writes
// them in that order.
QStringList windows11SystemFiles(bool arm64)
{
    QStringList files;
    addFiles(&files, "System32", kWindows11System32);
    addFiles(&files, "System32", arm64 ? kWindows11System32Arm64 : kWindows11System32x64);
    addFiles(&files, "System32\\drivers", kWindows11Drivers);
    addFiles(&files, "SysWOW64", kWindows11SysWow64);
    return files;
}

// Maps PROCESSOR_ARCHITECTURE to a machine value for PeWriter, ignoring case. Anything other than
// ARM64 or AMD64, such as "x86", gives I386.
quint16 machineOf(const QString &architecture)
{
    if (architecture.compare(QLatin1String("ARM64"), Qt::CaseInsensitive) == 0)
        return 0xAA64;
    if (architecture.compare(QLatin1String("AMD64"), Qt::CaseInsensitive) == 0)
        return PeWriter::Amd64;
    return PeWriter::I386;
}

// A small image of that machine, with a version resource when version ("10.0.22621.2506") is given.
QByteArray imageOf(quint16 machine, const QString &name, const QString &version = QString())
{
    PeWriter pe;
    pe.machine = machine;
    // Names ending in ".dll", in any case, get the DLL flag; cmd.exe and the other programs do
    // not.
    pe.dll = name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive);
    const QStringList parts = version.split(QLatin1Char('.'));
    // A version resource is added only for exactly four dot-separated parts: "10.0.22621.2506"
    // gives 10, 0, 22621, 2506. An empty or three-part version gives no resource, and a part that
    // is not a number, or is above 65535, becomes 0.
    if (parts.size() == 4)
        pe.setVersion(parts[0].toUShort(), parts[1].toUShort(), parts[2].toUShort(), parts[3].toUShort());
    // The bytes come from image(), and minimumSize stays 0, so every image written by the presets
    // is small.
    return pe.image();
}

} // namespace

TargetBuilder::WindowsSpec TargetBuilder::spec(Preset preset)
{
    // Starts from the WindowsSpec defaults (Windows, System32, Users, AMD64, user bob) and changes
    // only what each preset differs in; fields a preset leaves alone keep those defaults. For
    // example, only the XP and Windows 8 presets switch to x86.
    WindowsSpec s;
    switch (preset) {
    // XP is the only preset with the XP layout and the "WINDOWS" and "system32" spellings. With no
    // editionId or installationType, those values are left out of the registry.
    case WindowsXPHomeSP3x86:
        s.windowsFolder = QStringLiteral("WINDOWS");
        s.systemFolder = QStringLiteral("system32");
        s.profilesFolder = QStringLiteral("Documents and Settings");
        s.xpLayout = true;
        s.currentVersion = QStringLiteral("5.1");
        s.buildNumber = QStringLiteral("2600");
        s.csdVersion = QStringLiteral("Service Pack 3");
        // Agrees with csdVersion the way the others do: SP1 gives 0x100 and SP2 gives 0x200 below.
        s.servicePackDword = 0x300;
        s.productName = QStringLiteral("Microsoft Windows XP");
        s.productSuite = QStringList{QStringLiteral("Personal")};
        s.architecture = QStringLiteral("x86");
        s.computerName = QStringLiteral("HOME-XP");
        // A SID other than the default one; place() matches HKU paths against whichever SID the
        // spec holds.
        s.userSid = QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-1003");
        break;
    // With kernel32Version left empty, this preset's kernel32.dll is written without a version
    // resource.
    case Windows7ProSP1x64:
        s.currentVersion = QStringLiteral("6.1");
        s.buildNumber = QStringLiteral("7601");
        s.csdVersion = QStringLiteral("Service Pack 1");
        s.servicePackDword = 0x100;
        s.editionId = QStringLiteral("Professional");
        s.productName = QStringLiteral("Windows 7 Professional");
        s.installationType = QStringLiteral("Client");
        s.productSuite = QStringList{QStringLiteral("Terminal Server")};
        s.computerName = QStringLiteral("OFFICE-W7");
        break;
    // The only preset with a server product type and a user other than bob, so its profile is
    // C:\Users\Administrator and its profile entry uses the SID ending in 500.
    case WindowsServer2008R2:
        s.currentVersion = QStringLiteral("6.1");
        s.buildNumber = QStringLiteral("7601");
        s.csdVersion = QStringLiteral("Service Pack 1");
        s.servicePackDword = 0x100;
        s.editionId = QStringLiteral("ServerStandard");
        s.productName = QStringLiteral("Windows Server 2008 R2 Standard");
        s.installationType = QStringLiteral("Server");
        s.productType = QStringLiteral("ServerNT");
        s.productSuite = QStringList{QStringLiteral("Terminal Server")};
        s.computerName = QStringLiteral("SRV2008R2");
        s.userName = QStringLiteral("Administrator");
        s.userSid = QStringLiteral("S-1-5-21-2127521184-1604012920-1887927527-500");
        break;
    // No csdVersion, so no CSDVersion string is written. servicePackDword stays 0, and
    // Control\Windows CSDVersion is still written as 0.
    case Windows81x64:
        s.currentVersion = QStringLiteral("6.3");
        s.buildNumber = QStringLiteral("9600");
        s.editionId = QStringLiteral("Professional");
        s.productName = QStringLiteral("Windows 8.1 Pro");
        s.installationType = QStringLiteral("Client");
        s.productSuite = QStringList{QStringLiteral("Terminal Server")};
        s.computerName = QStringLiteral("DESKTOP-81");
        break;
    // No installationType, so that value is absent, as on XP.
    case WindowsVistaUltimateSP2x64:
        s.currentVersion = QStringLiteral("6.0");
        s.buildNumber = QStringLiteral("6002");
        s.csdVersion = QStringLiteral("Service Pack 2");
        s.servicePackDword = 0x200;
        s.editionId = QStringLiteral("Ultimate");
        s.productName = QStringLiteral("Windows Vista (TM) Ultimate");
        s.productSuite = QStringList{QStringLiteral("Terminal Server")};
        s.computerName = QStringLiteral("VISTA-ULT");
        break;
    // x86 makes the target narrow: no SysWOW64 kernel32.dll and no (x86) program folders or
    // registry values.
    case Windows8Corex86:
        s.currentVersion = QStringLiteral("6.2");
        s.buildNumber = QStringLiteral("9200");
        s.editionId = QStringLiteral("Core");
        s.productName = QStringLiteral("Windows 8");
        s.installationType = QStringLiteral("Client");
        s.productSuite = QStringList{QStringLiteral("Terminal Server")};
        s.architecture = QStringLiteral("x86");
        s.computerName = QStringLiteral("DESKTOP-W8");
        break;
    // Both Windows 11 presets share everything except architecture and computer name. They are the
    // only presets that set kernel32Version and systemFiles, so only their kernel32.dll carries a
    // version resource.
    case Windows11Prox64:
    case Windows11ProArm64:
        // Windows 11 keeps "6.3" and a "Windows 10" product name; only the build says 11.
        s.currentVersion = QStringLiteral("6.3");
        s.majorNumber = 10;
        s.minorNumber = 0;
        s.buildNumber = QStringLiteral("22631");
        s.editionId = QStringLiteral("Professional");
        s.productName = QStringLiteral("Windows 10 Pro");
        s.installationType = QStringLiteral("Client");
        s.productSuite = QStringList{QStringLiteral("Terminal Server")};
        s.computerName = QStringLiteral("DESKTOP-W11");
        s.kernel32Version = QStringLiteral("10.0.22621.2506");
        // ARM64 makes machineOf() give the ARM64 machine value for kernel32.dll and the other
        // non-SysWOW64 files, and it still counts as wide.
        if (preset == Windows11ProArm64) {
            s.architecture = QStringLiteral("ARM64");
            s.computerName = QStringLiteral("DESKTOP-ARM");
        }
        s.systemFiles = windows11SystemFiles(preset == Windows11ProArm64);
        break;
    // Same version numbers as Windows 11 except the build, with the Home edition, but no
    // kernel32Version or systemFiles, so kernel32.dll stays the image without a version.
    case Windows10Homex64:
        s.currentVersion = QStringLiteral("6.3");
        s.majorNumber = 10;
        s.minorNumber = 0;
        s.buildNumber = QStringLiteral("19045");
        s.editionId = QStringLiteral("Core");
        s.productName = QStringLiteral("Windows 10 Home");
        s.installationType = QStringLiteral("Client");
        s.productSuite = QStringList{QStringLiteral("Terminal Server")};
        s.computerName = QStringLiteral("DESKTOP-W10");
        break;
    }
    return s;
}

void TargetBuilder::useWindows(Preset preset)
{
    useWindows(spec(preset));
}

void TargetBuilder::useWindows(const WindowsSpec &s)
{
    m_spec = s;
    // The spec and the flag are set first, because profilePath() and hivePath(), which are used
    // below and by write(), read them. A second call adds to the files and registry content
    // already there rather than clearing them.
    m_hasWindows = true;
    const RegRoot hklm = RegRoot::LocalMachine;
    // Every architecture but x86 counts as wide, so AMD64 and ARM64 both get SysWOW64 and the
    // (x86) program folders.
    const bool wide = s.architecture.compare(QLatin1String("x86"), Qt::CaseInsensitive) != 0;
    const QString windows = QStringLiteral("C:\\") + s.windowsFolder;
    const QString system = windows + QLatin1Char('\\') + s.systemFolder;

    // Folders and the files every check starts from.
    const quint16 machine = machineOf(s.architecture);
    // Whole program files, as a scan that reads them finds them: a version resource only where the preset
    // names kernel32's version.
    addFile(system + QStringLiteral("\\kernel32.dll"), imageOf(machine, QStringLiteral("kernel32.dll"), s.kernel32Version));
    // cmd.exe is always a versionless image of the target's machine.
    addFile(system + QStringLiteral("\\cmd.exe"), imageOf(machine, QStringLiteral("cmd.exe")));
    addFolder(system + QStringLiteral("\\drivers"));
    addFolder(system + QStringLiteral("\\config"));
    addFolder(windows + QStringLiteral("\\Temp"));
    // Only wide targets outside the XP layout get SysWOW64\kernel32.dll, written as an i386 image.
    if (wide && !s.xpLayout)
        addFile(windows + QStringLiteral("\\SysWOW64\\kernel32.dll"), imageOf(PeWriter::I386, QStringLiteral("kernel32.dll")));
    // Files whose path starts with SysWOW64\, in any case, become i386 images and the rest get the
    // preset's machine. Neither Windows 11 list names kernel32.dll, so the versioned image above
    // stays; cmd.exe is written again with the same kind of image.
    for (const QString &file : s.systemFiles) {
        const bool wow = file.startsWith(QLatin1String("SysWOW64\\"), Qt::CaseInsensitive);
        addFile(windows + QLatin1Char('\\') + file, imageOf(wow ? PeWriter::I386 : machine, file));
    }
    // The folders match the ProgramFilesDir and CommonFilesDir values written below.
    addFolder(QStringLiteral("C:\\Program Files\\Common Files"));
    if (wide)
        addFolder(QStringLiteral("C:\\Program Files (x86)\\Common Files"));

    // Version.
    const QString nt = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    // These four strings are written even when empty; the optional ones below are left out when
    // empty.
    setString(hklm, nt, QStringLiteral("CurrentVersion"), s.currentVersion);
    setString(hklm, nt, QStringLiteral("CurrentBuildNumber"), s.buildNumber);
    setString(hklm, nt, QStringLiteral("ProductName"), s.productName);
    // SystemRoot follows windowsFolder, e.g. "C:\WINDOWS" on XP.
    setString(hklm, nt, QStringLiteral("SystemRoot"), windows);
    // The DWORDs are written only for a nonzero majorNumber, so only the Windows 10 and 11 presets
    // have them, and a minor version of 0 is then written as 0.
    if (s.majorNumber) {
        setDword(hklm, nt, QStringLiteral("CurrentMajorVersionNumber"), s.majorNumber);
        setDword(hklm, nt, QStringLiteral("CurrentMinorVersionNumber"), s.minorNumber);
    }
    if (!s.csdVersion.isEmpty())
        setString(hklm, nt, QStringLiteral("CSDVersion"), s.csdVersion);
    if (!s.editionId.isEmpty())
        setString(hklm, nt, QStringLiteral("EditionID"), s.editionId);
    // XP and Vista have no installationType, so they have no InstallationType value.
    if (!s.installationType.isEmpty())
        setString(hklm, nt, QStringLiteral("InstallationType"), s.installationType);

    // Program folders.
    const QString cv = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    setString(hklm, cv, QStringLiteral("ProgramFilesDir"), QStringLiteral("C:\\Program Files"));
    setString(hklm, cv, QStringLiteral("CommonFilesDir"), QStringLiteral("C:\\Program Files\\Common Files"));
    if (wide) {
        setString(hklm, cv, QStringLiteral("ProgramFilesDir (x86)"), QStringLiteral("C:\\Program Files (x86)"));
        setString(hklm, cv, QStringLiteral("CommonFilesDir (x86)"), QStringLiteral("C:\\Program Files (x86)\\Common Files"));
        setString(hklm, cv, QStringLiteral("ProgramW6432Dir"), QStringLiteral("C:\\Program Files"));
        setString(hklm, cv, QStringLiteral("CommonW6432Dir"), QStringLiteral("C:\\Program Files\\Common Files"));
    }
    // Created without values, so the machine Run key and SOFTWARE\Classes, which is HKCR, exist in
    // a new target.
    createKey(hklm, cv + QStringLiteral("\\Run"));
    createKey(hklm, QStringLiteral("SOFTWARE\\Classes"));

    // Profiles.
    const QString list = nt + QStringLiteral("\\ProfileList");
    // Kept unexpanded as REG_EXPAND_SZ, e.g. "%SystemDrive%\Documents and Settings" on XP.
    const QString profiles = QStringLiteral("%SystemDrive%\\") + s.profilesFolder;
    setString(hklm, list, QStringLiteral("ProfilesDirectory"), profiles, RegExpandSz);
    if (s.xpLayout) {
        setString(hklm, list, QStringLiteral("AllUsersProfile"), QStringLiteral("All Users"));
        setString(hklm, list, QStringLiteral("DefaultUserProfile"), QStringLiteral("Default User"));
        addFolder(QStringLiteral("C:\\Documents and Settings\\All Users\\Application Data"));
    } else {
        setString(hklm, list, QStringLiteral("ProgramData"), QStringLiteral("%SystemDrive%\\ProgramData"), RegExpandSz);
        setString(hklm, list, QStringLiteral("Public"), profiles + QStringLiteral("\\Public"), RegExpandSz);
        setString(hklm, list, QStringLiteral("Default"), profiles + QStringLiteral("\\Default"), RegExpandSz);
        addFolder(QStringLiteral("C:\\ProgramData"));
        // This path is literal rather than built from profilesFolder, so a non-XP spec with
        // another profiles folder still gets this exact folder.
        addFolder(QStringLiteral("C:\\Users\\Public"));
    }
    // Profile paths for the three service SIDs. On the XP layout the last two lie in the profiles
    // folder; otherwise they lie under %systemroot%\ServiceProfiles.
    setString(hklm, list + QStringLiteral("\\S-1-5-18"), QStringLiteral("ProfileImagePath"),
              QStringLiteral("%systemroot%\\system32\\config\\systemprofile"), RegExpandSz);
    setString(hklm, list + QStringLiteral("\\S-1-5-19"), QStringLiteral("ProfileImagePath"),
              s.xpLayout ? profiles + QStringLiteral("\\LocalService")
                         : QStringLiteral("%systemroot%\\ServiceProfiles\\LocalService"), RegExpandSz);
    setString(hklm, list + QStringLiteral("\\S-1-5-20"), QStringLiteral("ProfileImagePath"),
              s.xpLayout ? profiles + QStringLiteral("\\NetworkService")
                         : QStringLiteral("%systemroot%\\ServiceProfiles\\NetworkService"), RegExpandSz);
    // Without a user name, no profile entry, profile folders or HKCU content are made, and write()
    // writes no user hives because they have no path.
    if (!s.userName.isEmpty()) {
        setString(hklm, list + QLatin1Char('\\') + s.userSid, QStringLiteral("ProfileImagePath"),
                  profiles + QLatin1Char('\\') + s.userName, RegExpandSz);
        // This is non-empty here because m_hasWindows is already set and the user name is not
        // empty.
        const QString profile = profilePath();
        // The local folder relative to %USERPROFILE%, used for TEMP, TMP and, outside XP, Local
        // AppData. On XP, Local AppData is Local Settings\Application Data instead.
        const QString local = s.xpLayout ? QStringLiteral("%USERPROFILE%\\Local Settings")
                                         : QStringLiteral("%USERPROFILE%\\AppData\\Local");
        addFolder(profile + (s.xpLayout ? QStringLiteral("\\Local Settings\\Temp") : QStringLiteral("\\AppData\\Local\\Temp")));
        addFolder(profile + (s.xpLayout ? QStringLiteral("\\Application Data") : QStringLiteral("\\AppData\\Roaming")));
        setString(RegRoot::CurrentUser, QStringLiteral("Environment"), QStringLiteral("TEMP"),
                  local + QStringLiteral("\\Temp"), RegExpandSz);
        setString(RegRoot::CurrentUser, QStringLiteral("Environment"), QStringLiteral("TMP"),
                  local + QStringLiteral("\\Temp"), RegExpandSz);
        const QString shellFolders =
            QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");
        setString(RegRoot::CurrentUser, shellFolders, QStringLiteral("AppData"),
                  s.xpLayout ? QStringLiteral("%USERPROFILE%\\Application Data") : QStringLiteral("%USERPROFILE%\\AppData\\Roaming"),
                  RegExpandSz);
        setString(RegRoot::CurrentUser, shellFolders, QStringLiteral("Local AppData"),
                  s.xpLayout ? QStringLiteral("%USERPROFILE%\\Local Settings\\Application Data") : local, RegExpandSz);
        // Created without values so the user's Run key exists.
        createKey(RegRoot::CurrentUser, QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
        // place() sends this path into UsrClass.dat as the key "Local Settings", so that hive has
        // content.
        createKey(RegRoot::CurrentUser, QStringLiteral("Software\\Classes\\Local Settings"));
    }
    // .DEFAULT goes to the DEFAULT hive, and its TEMP uses the Local Settings form on every
    // preset.
    setString(RegRoot::Users, QStringLiteral(".DEFAULT\\Environment"), QStringLiteral("TEMP"),
              QStringLiteral("%USERPROFILE%\\Local Settings\\Temp"), RegExpandSz);

    // SYSTEM: one control set, selected.
    const QString select = QStringLiteral("SYSTEM\\Select");
    // Current 1 names ControlSet001, the set where place() stores every CurrentControlSet path
    // below.
    setDword(hklm, select, QStringLiteral("Current"), 1);
    setDword(hklm, select, QStringLiteral("Default"), 1);
    setDword(hklm, select, QStringLiteral("Failed"), 0);
    setDword(hklm, select, QStringLiteral("LastKnownGood"), 1);
    const QString control = QStringLiteral("SYSTEM\\CurrentControlSet\\Control");
    setString(hklm, control + QStringLiteral("\\ProductOptions"), QStringLiteral("ProductType"), s.productType);
    // Written even for an empty suite, which leaves only the two closing zero bytes.
    setMultiString(hklm, control + QStringLiteral("\\ProductOptions"), QStringLiteral("ProductSuite"), s.productSuite);
    // Always written, and 0 on presets without a service pack.
    setDword(hklm, control + QStringLiteral("\\Windows"), QStringLiteral("CSDVersion"), s.servicePackDword);
    setString(hklm, control + QStringLiteral("\\ComputerName\\ComputerName"), QStringLiteral("ComputerName"), s.computerName);
    // Both computer name keys get the same name.
    setString(hklm, control + QStringLiteral("\\ComputerName\\ActiveComputerName"), QStringLiteral("ComputerName"), s.computerName);
    const QString env = control + QStringLiteral("\\Session Manager\\Environment");
    setString(hklm, env, QStringLiteral("ComSpec"), QStringLiteral("%SystemRoot%\\system32\\cmd.exe"), RegExpandSz);
    setString(hklm, env, QStringLiteral("OS"), QStringLiteral("Windows_NT"));
    setString(hklm, env, QStringLiteral("Path"),
              QStringLiteral("%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem"), RegExpandSz);
    setString(hklm, env, QStringLiteral("PATHEXT"), QStringLiteral(".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH"));
    // The architecture is written exactly as the spec spells it, e.g. "x86" or "ARM64".
    setString(hklm, env, QStringLiteral("PROCESSOR_ARCHITECTURE"), s.architecture);
    setString(hklm, env, QStringLiteral("NUMBER_OF_PROCESSORS"), QStringLiteral("2"));
    setString(hklm, env, QStringLiteral("TEMP"), QStringLiteral("%SystemRoot%\\TEMP"), RegExpandSz);
    setString(hklm, env, QStringLiteral("TMP"), QStringLiteral("%SystemRoot%\\TEMP"), RegExpandSz);
    setString(hklm, env, QStringLiteral("windir"), QStringLiteral("%SystemRoot%"), RegExpandSz);
    // Stored in ControlSet001 like the rest, with the computer name in lower case, e.g.
    // "desktop-w11".
    setString(hklm, QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters"), QStringLiteral("Hostname"),
              s.computerName.toLower());
}
