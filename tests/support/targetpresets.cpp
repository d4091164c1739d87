// The ready-made targets of TargetBuilder: what a fresh installation of each version keeps in the keys and
// folders the program reads.
#include "support/targetbuilder.h"

using platform::RegExpandSz;
using platform::RegRoot;

TargetBuilder::WindowsSpec TargetBuilder::spec(Preset preset)
{
    WindowsSpec s;
    switch (preset) {
    case WindowsXPHomeSP3x86:
        s.windowsFolder = QStringLiteral("WINDOWS");
        s.systemFolder = QStringLiteral("system32");
        s.profilesFolder = QStringLiteral("Documents and Settings");
        s.xpLayout = true;
        s.currentVersion = QStringLiteral("5.1");
        s.buildNumber = QStringLiteral("2600");
        s.csdVersion = QStringLiteral("Service Pack 3");
        s.servicePackDword = 0x300;
        s.productName = QStringLiteral("Microsoft Windows XP");
        s.productSuite = QStringList{QStringLiteral("Personal")};
        s.architecture = QStringLiteral("x86");
        s.computerName = QStringLiteral("HOME-XP");
        s.userSid = QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-1003");
        break;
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
    case Windows81x64:
        s.currentVersion = QStringLiteral("6.3");
        s.buildNumber = QStringLiteral("9600");
        s.editionId = QStringLiteral("Professional");
        s.productName = QStringLiteral("Windows 8.1 Pro");
        s.installationType = QStringLiteral("Client");
        s.productSuite = QStringList{QStringLiteral("Terminal Server")};
        s.computerName = QStringLiteral("DESKTOP-81");
        break;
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
    m_hasWindows = true;
    const RegRoot hklm = RegRoot::LocalMachine;
    const bool wide = s.architecture.compare(QLatin1String("x86"), Qt::CaseInsensitive) != 0;
    const QString windows = QStringLiteral("C:\\") + s.windowsFolder;
    const QString system = windows + QLatin1Char('\\') + s.systemFolder;

    // Folders and the files every check starts from.
    addFile(system + QStringLiteral("\\kernel32.dll"));
    addFile(system + QStringLiteral("\\cmd.exe"));
    addFolder(system + QStringLiteral("\\drivers"));
    addFolder(system + QStringLiteral("\\config"));
    addFolder(windows + QStringLiteral("\\Temp"));
    if (wide && !s.xpLayout)
        addFile(windows + QStringLiteral("\\SysWOW64\\kernel32.dll"));
    addFolder(QStringLiteral("C:\\Program Files\\Common Files"));
    if (wide)
        addFolder(QStringLiteral("C:\\Program Files (x86)\\Common Files"));

    // Version.
    const QString nt = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    setString(hklm, nt, QStringLiteral("CurrentVersion"), s.currentVersion);
    setString(hklm, nt, QStringLiteral("CurrentBuildNumber"), s.buildNumber);
    setString(hklm, nt, QStringLiteral("ProductName"), s.productName);
    setString(hklm, nt, QStringLiteral("SystemRoot"), windows);
    if (s.majorNumber) {
        setDword(hklm, nt, QStringLiteral("CurrentMajorVersionNumber"), s.majorNumber);
        setDword(hklm, nt, QStringLiteral("CurrentMinorVersionNumber"), s.minorNumber);
    }
    if (!s.csdVersion.isEmpty())
        setString(hklm, nt, QStringLiteral("CSDVersion"), s.csdVersion);
    if (!s.editionId.isEmpty())
        setString(hklm, nt, QStringLiteral("EditionID"), s.editionId);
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
    createKey(hklm, cv + QStringLiteral("\\Run"));
    createKey(hklm, QStringLiteral("SOFTWARE\\Classes"));

    // Profiles.
    const QString list = nt + QStringLiteral("\\ProfileList");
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
        addFolder(QStringLiteral("C:\\Users\\Public"));
    }
    setString(hklm, list + QStringLiteral("\\S-1-5-18"), QStringLiteral("ProfileImagePath"),
              QStringLiteral("%systemroot%\\system32\\config\\systemprofile"), RegExpandSz);
    setString(hklm, list + QStringLiteral("\\S-1-5-19"), QStringLiteral("ProfileImagePath"),
              s.xpLayout ? profiles + QStringLiteral("\\LocalService")
                         : QStringLiteral("%systemroot%\\ServiceProfiles\\LocalService"), RegExpandSz);
    setString(hklm, list + QStringLiteral("\\S-1-5-20"), QStringLiteral("ProfileImagePath"),
              s.xpLayout ? profiles + QStringLiteral("\\NetworkService")
                         : QStringLiteral("%systemroot%\\ServiceProfiles\\NetworkService"), RegExpandSz);
    if (!s.userName.isEmpty()) {
        setString(hklm, list + QLatin1Char('\\') + s.userSid, QStringLiteral("ProfileImagePath"),
                  profiles + QLatin1Char('\\') + s.userName, RegExpandSz);
        const QString profile = profilePath();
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
        createKey(RegRoot::CurrentUser, QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
        createKey(RegRoot::CurrentUser, QStringLiteral("Software\\Classes\\Local Settings"));
    }
    setString(RegRoot::Users, QStringLiteral(".DEFAULT\\Environment"), QStringLiteral("TEMP"),
              QStringLiteral("%USERPROFILE%\\Local Settings\\Temp"), RegExpandSz);

    // SYSTEM: one control set, selected.
    const QString select = QStringLiteral("SYSTEM\\Select");
    setDword(hklm, select, QStringLiteral("Current"), 1);
    setDword(hklm, select, QStringLiteral("Default"), 1);
    setDword(hklm, select, QStringLiteral("Failed"), 0);
    setDword(hklm, select, QStringLiteral("LastKnownGood"), 1);
    const QString control = QStringLiteral("SYSTEM\\CurrentControlSet\\Control");
    setString(hklm, control + QStringLiteral("\\ProductOptions"), QStringLiteral("ProductType"), s.productType);
    setMultiString(hklm, control + QStringLiteral("\\ProductOptions"), QStringLiteral("ProductSuite"), s.productSuite);
    setDword(hklm, control + QStringLiteral("\\Windows"), QStringLiteral("CSDVersion"), s.servicePackDword);
    setString(hklm, control + QStringLiteral("\\ComputerName\\ComputerName"), QStringLiteral("ComputerName"), s.computerName);
    setString(hklm, control + QStringLiteral("\\ComputerName\\ActiveComputerName"), QStringLiteral("ComputerName"), s.computerName);
    const QString env = control + QStringLiteral("\\Session Manager\\Environment");
    setString(hklm, env, QStringLiteral("ComSpec"), QStringLiteral("%SystemRoot%\\system32\\cmd.exe"), RegExpandSz);
    setString(hklm, env, QStringLiteral("OS"), QStringLiteral("Windows_NT"));
    setString(hklm, env, QStringLiteral("Path"),
              QStringLiteral("%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem"), RegExpandSz);
    setString(hklm, env, QStringLiteral("PATHEXT"), QStringLiteral(".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH"));
    setString(hklm, env, QStringLiteral("PROCESSOR_ARCHITECTURE"), s.architecture);
    setString(hklm, env, QStringLiteral("NUMBER_OF_PROCESSORS"), QStringLiteral("2"));
    setString(hklm, env, QStringLiteral("TEMP"), QStringLiteral("%SystemRoot%\\TEMP"), RegExpandSz);
    setString(hklm, env, QStringLiteral("TMP"), QStringLiteral("%SystemRoot%\\TEMP"), RegExpandSz);
    setString(hklm, env, QStringLiteral("windir"), QStringLiteral("%SystemRoot%"), RegExpandSz);
    setString(hklm, QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters"), QStringLiteral("Hostname"),
              s.computerName.toLower());
}
