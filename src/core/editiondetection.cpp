#include "core/editiondetection.h"

#include "core/global.h"
#include "core/tool.h"
#include "platform/registrydata.h"
#include "util/logcategories.h"
#include "util/pereader.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QProcessEnvironment>

namespace EditionDetection {

namespace {

enum Family { WinXP, Vista, Win7, Win8, Win81, Win10, Win11 };

struct FamilyInfo {
    const char *name;
    const char *listFolder;
    const char *dataFolder;   // below the system drive
};

constexpr FamilyInfo kFamilies[] = {
    {"Windows XP", "winxp\\", "Documents and Settings\\All Users\\Application Data"},
    {"Windows Vista", "vista\\", "ProgramData"},
    {"Windows 7", "win7\\", "ProgramData"},
    {"Windows 8", "win8\\", "ProgramData"},
    {"Windows 8.1", "win8.1\\", "ProgramData"},
    {"Windows 10", "win10\\", "ProgramData"},
    {"Windows 11", "win11\\", "ProgramData"},
};

// XP has no edition number; its rows match on the suite mask's personal bit instead, under these keys.
constexpr quint32 kXpHome = 0x10000;
constexpr quint32 kXpProfessional = 0x10001;
constexpr quint16 kSuitePersonal = 0x0200;
constexpr int kAnyServicePack = -1;

struct EditionRow {
    Family family;
    bool x64;
    quint32 editions[2];
    int editionCount;       // 0: "other", matches every edition left
    int servicePack;        // kAnyServicePack, or the service pack major number the row needs
    const char *suffix;
    const char *listFile;
    const char *serverFolder;   // nullptr: the row gives no folder and the previous one stays
};

// The first matching row of its family and width wins.
constexpr EditionRow kEditions[] = {
    {WinXP, false, {kXpHome}, 1, 2, " Home Edition", "xpsp2_x86.txt", "/xpsp2_x86/"},
    {WinXP, false, {kXpHome}, 1, 3, " Home Edition", "xpsp3_x86_home.txt", "/xpsp3_x86_home/"},
    {WinXP, false, {kXpHome}, 1, kAnyServicePack, " Home Edition", "xpsp2_x86.txt", "/xpsp2_x86/"},
    {WinXP, false, {kXpProfessional}, 1, 2, " Professional", "xpsp2_x86.txt", "/xpsp2_x86/"},
    {WinXP, false, {kXpProfessional}, 1, 3, " Professional", "xpsp3_x86.txt", "/xpsp3_x86/"},
    {WinXP, false, {kXpProfessional}, 1, kAnyServicePack, " Professional", "xpsp2_x86.txt", "/xpsp2_x86/"},
    {WinXP, true, {kXpHome}, 1, kAnyServicePack, " Home Edition", "xp_x64.txt", "/xp_x64/"},
    {WinXP, true, {kXpProfessional}, 1, kAnyServicePack, " Professional", "xp_x64.txt", "/xp_x64/"},

    {Vista, false, {6, 0x10}, 2, kAnyServicePack, " Business", "vista_x86_b.txt", "/vista_x86_b/"},
    {Vista, false, {4, 0x1B}, 2, kAnyServicePack, " Enterprise", "vista_x86_e.txt", "/vista_x86_e/"},
    {Vista, false, {2, 5}, 2, kAnyServicePack, " Home Basic", "vista_x86_hb.txt", "/vista_x86_hb/"},
    {Vista, false, {3, 0x1A}, 2, kAnyServicePack, " Home Premium", "vista_x86_hp.txt", "/vista_x86_hp/"},
    {Vista, false, {1, 0x1C}, 2, kAnyServicePack, " Ultimate", "vista_x86_u.txt", "/vista_x86_u/"},
    {Vista, false, {}, 0, kAnyServicePack, "", "vista_x86.txt", "/vista_x86/"},
    {Vista, true, {6, 0x10}, 2, kAnyServicePack, " Business", "vista_x64_b.txt", "/vista_x64_b/"},
    {Vista, true, {2, 5}, 2, kAnyServicePack, " Home Basic", "vista_x64_hb.txt", "/vista_x64_hb/"},
    {Vista, true, {3, 0x1A}, 2, kAnyServicePack, " Home Premium", "vista_x64_hp.txt", "/vista_x64_hp/"},
    // 64-bit files for a 64-bit system: a 32-bit list would copy 32-bit files into System32 and never
    // look at SysWOW64.
    {Vista, true, {1, 0x1C}, 2, kAnyServicePack, " Ultimate", "vista_x64_u.txt", "/vista_x64_u/"},
    {Vista, true, {}, 0, kAnyServicePack, "", "vista_x64_hb.txt", "/vista_x64_hb/"},

    {Win7, false, {2, 5}, 2, kAnyServicePack, " Home Basic", "win7_x86_home.txt", "/win7_x86_home/"},
    {Win7, false, {3, 0x1A}, 2, kAnyServicePack, " Home Premium", "win7_x86_home.txt", "/win7_x86_home/"},
    {Win7, false, {0x30, 0x31}, 2, kAnyServicePack, " Professional", "win7_x86_pro.txt", "/win7_x86_pro/"},
    {Win7, false, {1, 0x1C}, 2, kAnyServicePack, " Ultimate", "win7_x86_u.txt", "/win7_x86_u/"},
    {Win7, false, {}, 0, kAnyServicePack, "", "win7_x86.txt", "/win7_x86/"},
    {Win7, true, {2, 5}, 2, kAnyServicePack, " Home Basic", "win7_x64_home.txt", "/win7_x64_home/"},
    {Win7, true, {3, 0x1A}, 2, kAnyServicePack, " Home Premium", "win7_x64_home.txt", "/win7_x64_home/"},
    {Win7, true, {0x30, 0x31}, 2, kAnyServicePack, " Professional", "win7_x64_pro.txt", "/win7_x64_pro/"},
    {Win7, true, {1, 0x1C}, 2, kAnyServicePack, " Ultimate", "win7_x64_u.txt", "/win7_x64_u/"},
    {Win7, true, {}, 0, kAnyServicePack, "", "win7_x64_home.txt", "/win7_x64_home/"},

    {Win8, false, {4, 0x1B}, 2, kAnyServicePack, " Enterprise", "win8_x86_e.txt", "/win8_x86_e/"},
    {Win8, false, {0x30, 0x31}, 2, kAnyServicePack, " Professional", "win8_x86_pro.txt", "/win8_x86_pro/"},
    // Without a folder of their own every download URL would lack its folder; like the "other" rows of
    // the other versions, they take the Enterprise list and folder.
    {Win8, false, {}, 0, kAnyServicePack, "", "win8_x86_e.txt", "/win8_x86_e/"},
    {Win8, true, {4, 0x1B}, 2, kAnyServicePack, " Enterprise", "win8_x64_e.txt", "/win8_x64_e/"},
    {Win8, true, {0x30, 0x31}, 2, kAnyServicePack, " Professional", "win8_x64_pro.txt", "/win8_x64_pro/"},
    {Win8, true, {}, 0, kAnyServicePack, "", "win8_x64.txt", "/win8_x64/"},

    {Win81, false, {4, 0x1B}, 2, kAnyServicePack, " Enterprise", "win8.1_x86_e.txt", "/win8.1_x86_e/"},
    {Win81, false, {0x30, 0x31}, 2, kAnyServicePack, " Professional", "win8.1_x86_pro.txt", "/win8.1_x86_pro/"},
    {Win81, false, {}, 0, kAnyServicePack, "", "win8.1_x86_e.txt", "/win8.1_x86_e/"},
    {Win81, true, {4, 0x1B}, 2, kAnyServicePack, " Enterprise", "win8.1_x64_e.txt", "/win8.1_x64_e/"},
    {Win81, true, {0x30, 0x31}, 2, kAnyServicePack, " Professional", "win8.1_x64_pro.txt", "/win8.1_x64_pro/"},
    {Win81, true, {}, 0, kAnyServicePack, "", "win8.1_x64_e.txt", "/win8.1_x64_e/"},

    // Windows 10 does not match the N editions: they fall to Home.
    {Win10, false, {0x30}, 1, kAnyServicePack, " Professional", "win10_x86_pro.txt", "/win10_x86_pro/"},
    {Win10, false, {4}, 1, kAnyServicePack, " Enterprise", "win10_x86_e.txt", "/win10_x86_e/"},
    {Win10, false, {}, 0, kAnyServicePack, " Home", "win10_x86_h.txt", "/win10_x86_e/"},
    {Win10, true, {0x30}, 1, kAnyServicePack, " Professional", "win10_x64_pro.txt", "/win10_x64_pro/"},
    {Win10, true, {4}, 1, kAnyServicePack, " Enterprise", "win10_x64_e.txt", "/win10_x64_e/"},
    {Win10, true, {}, 0, kAnyServicePack, " Home", "win10_x64_h.txt", "/win10_x64_e/"},

    // Windows 11 is 64-bit only (x64 here; ARM64 has no list). The N editions go with their full edition,
    // Education with Enterprise, whose files it has; every other edition is named Home.
    {Win11, true, {0x30, 0x31}, 2, kAnyServicePack, " Professional", "win11_x64_pro.txt", "/win11_x64_pro/"},
    {Win11, true, {4, 0x1B}, 2, kAnyServicePack, " Enterprise", "win11_x64_e.txt", "/win11_x64_e/"},
    {Win11, true, {0x79, 0x7A}, 2, kAnyServicePack, " Education", "win11_x64_e.txt", "/win11_x64_e/"},
    {Win11, true, {}, 0, kAnyServicePack, " Home", "win11_x64_h.txt", "/win11_x64_h/"},
};

bool rowMatches(const EditionRow &row, Family family, bool x64, quint32 edition, int servicePack)
{
    if (row.family != family || row.x64 != x64)
        return false;
    if (row.servicePack != kAnyServicePack && row.servicePack != servicePack)
        return false;
    if (row.editionCount == 0)
        return true;
    for (int i = 0; i < row.editionCount; ++i) {
        if (row.editions[i] == edition)
            return true;
    }
    return false;
}

constexpr quint8 kWorkstation = 1;

// A desktop family: its name, its list folder and data folder, then the edition row for the suffix, the
// list file and the server folder.
void applyFamily(Family family, const Facts &facts, QString *name, Result *result)
{
    // The rows know x86 and x64; an ARM64 Windows takes the x64 row for its edition's name only (its list
    // and folder are dropped by detect()).
    const bool x64 = facts.native64 || facts.arm64;
    const FamilyInfo &info = kFamilies[family];
    const quint32 edition = family == WinXP
        ? ((facts.version.suiteMask & kSuitePersonal) ? kXpHome : kXpProfessional)
        : facts.edition;
    *name = QLatin1String(info.name);
    result->osListFile = QStringLiteral("os\\") + QLatin1String(info.listFolder);
    result->dataFolder = result->systemDrive + QLatin1String(info.dataFolder);
    for (const EditionRow &row : kEditions) {
        if (!rowMatches(row, family, x64, edition, facts.version.servicePackMajor))
            continue;
        *name += QLatin1String(row.suffix);
        result->osListFile += QLatin1String(row.listFile);
        result->serverFolder = row.serverFolder ? QLatin1String(row.serverFolder) : QString();
        return;
    }
}

// The servers that report 10.0, by their build; a server build between them (the semi-annual channel) is
// named without a year.
QString server10Name(int build)
{
    switch (build) {
    case 14393:
        return QStringLiteral("Windows Server 2016");
    case 17763:
        return QStringLiteral("Windows Server 2019");
    case 20348:
        return QStringLiteral("Windows Server 2022");
    case 26100:
        return QStringLiteral("Windows Server 2025");
    default:
        return QStringLiteral("Windows Server");
    }
}

const char kArmSkipReason[] = "no list of system files for Windows on ARM yet";

} // namespace

int windowsBuild(const Facts &facts)
{
    return facts.osDllBuild > 0 ? facts.osDllBuild : int(facts.build);
}

bool buildsDisagree(const Facts &facts)
{
    if (facts.osDllBuild <= 0 || facts.build == 0)
        return false;
    return (facts.osDllBuild >= kFirstWindows11Build) != (int(facts.build) >= kFirstWindows11Build);
}

QString servicePackText(quint16 servicePackMajor)
{
    return servicePackMajor > 0 ? QStringLiteral(" Service Pack %1").arg(servicePackMajor) : QString();
}

Result detect(const Facts &facts)
{
    Result result;
    result.systemDrive = facts.systemDirectory.left(3);
    result.osListFile = QStringLiteral("os\\");
    QString name;
    const platform::VersionFacts &v = facts.version;
    const bool workstation = v.productType == kWorkstation;

    if (v.major == 5 && v.minor == 1) {
        applyFamily(WinXP, facts, &name, &result);
    } else if (v.major == 5 && v.minor == 2 && workstation && facts.native64) {
        // XP Professional x64 Edition is built on the Server 2003 kernel and reports its 5.2; only a server
        // reports 5.2 otherwise.
        applyFamily(WinXP, facts, &name, &result);
    } else if (v.major == 6 && v.minor == 0) {
        if (workstation)
            applyFamily(Vista, facts, &name, &result);
        else
            name = QStringLiteral("Windows Server 2008");
    } else if (v.major == 6 && v.minor == 1) {
        if (workstation)
            applyFamily(Win7, facts, &name, &result);
        else
            name = QStringLiteral("Windows Server 2008 R2");
    }

    // Windows 8.1, 10 and 11 all report 6.2 to this program, and the exact test for 6.3 fails on 8.1 too; only
    // the system's own kernel32 tells them apart from 8: 10.x on Windows 10 and 11, 6.3 on Windows 8.1. Of
    // the two on 10.0, the build decides: 22000 and later is Windows 11. Servers on 10.0 only get a name.
    const bool win10 = facts.osDllMajor == 10;
    const bool win81 = !win10 && (facts.exact63 || (facts.osDllMajor == 6 && facts.osDllMinor == 3));
    if (win10) {
        if (!workstation)
            name = server10Name(windowsBuild(facts));
        else
            applyFamily(windowsBuild(facts) >= kFirstWindows11Build ? Win11 : Win10, facts, &name, &result);
    }
    if (!win10 && !win81 && facts.exact62) {
        if (workstation)
            applyFamily(Win8, facts, &name, &result);
        else
            name = QStringLiteral("Windows Server 2012");
    }
    if (win81) {
        if (workstation)
            applyFamily(Win81, facts, &name, &result);
        else
            name = QStringLiteral("Windows Server 2012 R2");
    }

    name += servicePackText(v.servicePackMajor);
    if (facts.arm64) {
        // No list holds ARM64 files: an x86 or x64 list would have x86 or x64 files copied into an ARM64
        // System32. The other scans need no list and run as usual.
        name += QStringLiteral(" ARM64");
        result.osListFile.clear();
        result.serverFolder.clear();
        result.systemScanSkipReason = QLatin1String(kArmSkipReason);
    } else {
        name += facts.native64 ? QStringLiteral(" 64Bit") : QStringLiteral(" 32Bit");
    }
    result.text = name;
    result.versionCode = versionCode(facts);
    return result;
}

int versionCode(const Facts &facts)
{
    int major = int(facts.version.major);
    int minor = int(facts.version.minor);
    // Without os.dll (its version unreadable) the reported version stands.
    if (facts.osDllMajor == 10) {
        major = windowsBuild(facts) >= kFirstWindows11Build ? 11 : 10;
        minor = 0;
    } else if (facts.exact63 || (facts.osDllMajor == 6 && facts.osDllMinor == 3)) {
        // 8.1 reports 6.2 to a program without a manifest; its own rule set (the IE11 caches) is 63's.
        major = 6;
        minor = 3;
    }
    return major * 100 + minor * 10 + (facts.native64 || facts.arm64 ? 1 : 0);
}

Facts readFacts()
{
    return readFacts(platform::current());
}

Facts readFacts(platform::Backend &backend)
{
    platform::SystemInfo &system = backend.system();
    Facts facts;
    if (!system.version(&facts.version))
        qCWarning(lcPlatform) << "the version of the target cannot be read";
    facts.systemDirectory = system.systemDirectory();
    // GetProductInfo exists from 6.0 on and is asked only there.
    if (facts.version.major == 6)
        facts.edition = system.productInfo(facts.version.major, facts.version.minor,
                                           facts.version.servicePackMajor, facts.version.servicePackMinor);
    facts.native64 = system.isNative64();
    facts.exact62 = system.isVersion(6, 2);
    facts.exact63 = system.isVersion(6, 3);

    // The real build, which the version calls hide behind 6.2's 9200. CurrentBuild is the older name of the
    // same value (on XP it meant something else, but XP never gets that far).
    platform::RegKeyData currentVersion;
    if (backend.registry().readKey(platform::RegRoot::LocalMachine,
                                   QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                                   &currentVersion)) {
        for (const char *name : {"CurrentBuildNumber", "CurrentBuild"}) {
            const platform::RegValue *value = platform::findValue(currentVersion, QLatin1String(name),
                                                                  Qt::CaseInsensitive);
            if (value && (value->type == platform::RegSz || value->type == platform::RegExpandSz)) {
                facts.build = platform::regDataToString(value->data).trimmed().toUInt();
                if (facts.build)
                    break;
            }
        }
    }

    // An x86 process on ARM64 Windows sees x86 here and the machine's own in PROCESSOR_ARCHITEW6432.
    const QProcessEnvironment environment = backend.environment();
    for (const char *name : {"PROCESSOR_ARCHITECTURE", "PROCESSOR_ARCHITEW6432"}) {
        if (environment.value(QLatin1String(name)).trimmed().compare(QLatin1String("ARM64"), Qt::CaseInsensitive) == 0)
            facts.arm64 = true;
    }
    return facts;
}

} // namespace EditionDetection

// ---------------------------------------------------------------------------------------------------------
// Detection on the target: gather the facts from the platform, refresh os.dll, decide.
// ---------------------------------------------------------------------------------------------------------
namespace {

// One detection at a time: two at once would race on the copy os.dll.
QMutex g_detectionMutex;

const QString kOsDll = QStringLiteral("os.dll");

constexpr std::uint16_t kMachineArm64 = 0xAA64;

// Major, minor and build part of os.dll's file version; 0 for what cannot be read.
void readOsDllVersion(int *major, int *minor, int *build)
{
    const QString version = Tool::getFileVersion(kOsDll);
    *major = version.section(QLatin1Char('.'), 0, 0).toInt();
    *minor = version.section(QLatin1Char('.'), 1, 1).toInt();
    *build = version.section(QLatin1Char('.'), 2, 2).toInt();
}

// os.dll read through the platform's door for regular files (a wide path on Windows, where stdio's narrow
// one would lose a program folder's non-ASCII name).
class OsDllSource final : public pe::Source {
public:
    explicit OsDllSource(const QString &hostPath)
        : m_open(platform::files().openRegularFile(hostPath, QIODevice::ReadOnly, &m_file))
    {
    }
    bool isOpen() const { return m_open; }
    bool read(std::uint64_t offset, void *dst, std::size_t n) override
    {
        const std::uint64_t size = std::uint64_t(m_file.size());
        if (!m_open || offset > size || n > size - offset || !m_file.seek(qint64(offset)))
            return false;
        return m_file.read(static_cast<char *>(dst), qint64(n)) == qint64(n);
    }

private:
    QFile m_file;
    bool m_open;
};

// True when os.dll, the copy of the system's kernel32.dll, is an ARM64 image (ARM64X included: its header
// says ARM64 too).
bool osDllIsArm64()
{
    const QString host = platform::hostPath(kOsDll);
    if (host.isEmpty())
        return false;
    OsDllSource source(host);
    std::uint16_t machine = 0;
    return source.isOpen() && pe::readMachine(source, &machine) && machine == kMachineArm64;
}

// Copies a file of the target as QFile::copy does (never over an existing file), but reads only a regular
// file: a pipe or device put in its place would hold the copy, and start-up with it, for ever.
bool copyRegularFile(const QString &sourceHost, const QString &copyHost)
{
    QFile source;
    if (QFile::exists(copyHost) || !platform::files().openRegularFile(sourceHost, QIODevice::ReadOnly, &source))
        return false;
    QFile copy(copyHost);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n == 0)
            return copy.flush();
        if (n < 0 || copy.write(buffer, n) != n) {
            copy.remove();
            return false;
        }
    }
}

// The copy of the system's kernel32.dll is kept only for its version. A copy left by another Windows (a
// program folder used on several targets, or a Windows upgraded in place) is replaced, or the old version
// would keep deciding which Windows this is.
void refreshOsDll(const QString &systemDirectory)
{
    const QString source = systemDirectory + QStringLiteral("\\kernel32.dll");
    const QString sourceHost = platform::hostPath(source);
    const QString copyHost = platform::hostPath(kOsDll);
    if (QFile::exists(copyHost) && !sourceHost.isEmpty() && QFile::exists(sourceHost) &&
        Tool::getFileVersion(source) != Tool::getFileVersion(kOsDll)) {
        qCDebug(lcPlatform) << "os.dll is not the copy of" << source << "- copying it again";
        QFile::remove(copyHost);
    }
    if (!copyHost.isEmpty() && QFile::exists(copyHost))
        return;   // the copy of this Windows' kernel32.dll is already there
    if (sourceHost.isEmpty() || !copyRegularFile(sourceHost, copyHost))
        qCWarning(lcPlatform) << "cannot copy" << source << "to" << kOsDll << "- the version of this Windows is read without it";
}

} // namespace

Edition detectEdition()
{
    QMutexLocker detection(&g_detectionMutex);
    EditionDetection::Facts facts = EditionDetection::readFacts();
    refreshOsDll(facts.systemDirectory);
    readOsDllVersion(&facts.osDllMajor, &facts.osDllMinor, &facts.osDllBuild);
    if (osDllIsArm64())
        facts.arm64 = true;
    if (EditionDetection::buildsDisagree(facts))
        qCWarning(lcPlatform).nospace() << "the registry says build " << facts.build << " and kernel32.dll build "
                                        << facts.osDllBuild
                                        << ": they name different Windows, the file's build is taken";
    const EditionDetection::Result result = EditionDetection::detect(facts);

    Edition edition;
    edition.text = result.text;
    edition.versionCode = result.versionCode;
    edition.is64Bit = facts.native64 || facts.arm64;
    edition.isArm64 = facts.arm64;
    edition.checkList = result.osListFile;
    edition.serverFolder = result.serverFolder;
    edition.serverUrl = Global::strServerUrl + result.serverFolder;
    edition.systemDrive = result.systemDrive;
    edition.dataPath =
        result.dataFolder.isEmpty() ? QString() : platform::current().sharedDataFolder(result.dataFolder);
    edition.systemScanSkipReason = result.systemScanSkipReason;
    qCInfo(lcPlatform) << "system:" << edition.text << edition.checkList << edition.serverUrl;
    if (!edition.systemScanSkipReason.isEmpty())
        qCInfo(lcPlatform) << "system file scan skipped:" << edition.systemScanSkipReason;
    return edition;
}
