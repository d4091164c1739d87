/*
 * Answers the system questions a running Windows would, from the mounted installation's registry.
 * facts() reads CurrentVersion, ProductOptions, Control\Windows and ComputerName once under the
 * mutex and caches the result. version, productInfo, isVersion, isNative64, isServerR2 and
 * computerName all read that cache, so what the registry held at the first call is what they
 * report. The Windows folder, user name and architecture come from the layout and environment
 * given at construction. Disk space comes from the host file system under the target root.
 */
#include "platform/offline/offlinesystem.h"

#include "platform/offline/hiveregistry.h"
#include "platform/offline/offlinetarget.h"
#include "platform/registrydata.h"

#include <QFile>
#include <QHash>

#include <sys/statvfs.h>

namespace platform {
namespace offline {
namespace {

// Only a DWORD of at least four bytes counts; a missing value, another type or short data leaves
// *out untouched and returns false, so callers can fall back.
bool number(const RegKeyData &key, const char *name, quint32 *out)
{
    const RegValue *v = findValue(key, QLatin1String(name), Qt::CaseInsensitive);
    if (!v || v->type != RegDword || v->data.size() < 4)
        return false;
    *out = quint32(regDataToNumber(RegDword, v->data));
    return true;
}

} // namespace

OfflineSystem::OfflineSystem(HiveRegistry &registry, const TargetLayout &layout, const QString &targetRoot,
                             const QProcessEnvironment &environment)
    : m_registry(registry),
      m_windowsFolder(layout.windowsFolder),
      m_userName(layout.userName),
      m_root(targetRoot),
      m_architecture(environment.value(QStringLiteral("PROCESSOR_ARCHITECTURE")))
{
}

// Looks up an EditionID in this table, ignoring case and surrounding spaces, so " Professional "
// finds the professional entry; an edition not listed gives 0.
quint32 OfflineSystem::editionNumber(const QString &editionId)
{
    static const QHash<QString, quint32> numbers = {
        {QStringLiteral("ultimate"), 0x01}, {QStringLiteral("homebasic"), 0x02},
        {QStringLiteral("homepremium"), 0x03}, {QStringLiteral("enterprise"), 0x04},
        {QStringLiteral("homebasicn"), 0x05}, {QStringLiteral("business"), 0x06},
        {QStringLiteral("serverstandard"), 0x07}, {QStringLiteral("serverdatacenter"), 0x08},
        {QStringLiteral("serversbsstandard"), 0x09}, {QStringLiteral("serverenterprise"), 0x0A},
        {QStringLiteral("starter"), 0x0B}, {QStringLiteral("serverdatacentercore"), 0x0C},
        {QStringLiteral("serverstandardcore"), 0x0D}, {QStringLiteral("serverenterprisecore"), 0x0E},
        {QStringLiteral("serverenterpriseia64"), 0x0F}, {QStringLiteral("businessn"), 0x10},
        {QStringLiteral("serverweb"), 0x11}, {QStringLiteral("serverhpc"), 0x12},
        {QStringLiteral("homepremiumn"), 0x1A}, {QStringLiteral("enterprisen"), 0x1B},
        {QStringLiteral("ultimaten"), 0x1C}, {QStringLiteral("serverwebcore"), 0x1D},
        {QStringLiteral("startern"), 0x2F}, {QStringLiteral("professional"), 0x30},
        {QStringLiteral("professionaln"), 0x31}, {QStringLiteral("startere"), 0x42},
        {QStringLiteral("homebasice"), 0x43}, {QStringLiteral("homepremiume"), 0x44},
        {QStringLiteral("professionale"), 0x45}, {QStringLiteral("enterprisee"), 0x46},
        {QStringLiteral("ultimatee"), 0x47}, {QStringLiteral("coren"), 0x62},
        {QStringLiteral("corecountryspecific"), 0x63}, {QStringLiteral("coresinglelanguage"), 0x64},
        {QStringLiteral("core"), 0x65}, {QStringLiteral("professionalwmc"), 0x67},
        {QStringLiteral("education"), 0x79}, {QStringLiteral("educationn"), 0x7A},
        {QStringLiteral("enterprises"), 0x7D}, {QStringLiteral("enterprisesn"), 0x7E},
    };
    return numbers.value(editionId.trimmed().toLower(), 0);
}

// ORs the bit of each named suite. For example, {"Terminal Server", "Enterprise"} on a workstation
// gives 0x0010 | 0x0002 = 0x0012, and since 0x0010 is set, 0x0100 is added for 0x0112. Unknown
// names add nothing.
quint16 OfflineSystem::suiteMask(const QStringList &suites, bool workstation)
{
    static const QHash<QString, quint16> bits = {
        {QStringLiteral("small business"), 0x0001}, {QStringLiteral("enterprise"), 0x0002},
        {QStringLiteral("backoffice"), 0x0004}, {QStringLiteral("communicationserver"), 0x0008},
        {QStringLiteral("terminal server"), 0x0010}, {QStringLiteral("small business(restricted)"), 0x0020},
        {QStringLiteral("embeddednt"), 0x0040}, {QStringLiteral("datacenter"), 0x0080},
        {QStringLiteral("personal"), 0x0200}, {QStringLiteral("blade"), 0x0400},
        {QStringLiteral("embedded(restricted)"), 0x0800}, {QStringLiteral("security appliance"), 0x1000},
        {QStringLiteral("storage server"), 0x2000}, {QStringLiteral("compute server"), 0x4000},
        {QStringLiteral("wh server"), 0x8000},
    };
    quint16 mask = 0;
    for (const QString &suite : suites)
        mask |= bits.value(suite.trimmed().toLower(), 0);
    // A workstation with Terminal Server in its suite is the single-session Remote Desktop kind.
    if (workstation && (mask & 0x0010))
        mask |= 0x0100;
    return mask;
}

// m_read is set before any registry read, so a failed read is cached too: later calls return the
// empty Facts (windows false) without trying again.
const OfflineSystem::Facts &OfflineSystem::facts()
{
    QMutexLocker lock(&m_mutex);
    if (m_read)
        return m_facts;
    m_read = true;
    Facts f;
    RegKeyData cv;
    if (m_windowsFolder.isEmpty()
        || !m_registry.readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), &cv)) {
        m_facts = f;
        return m_facts;
    }
    // "6.1" splits into major 6 and minor 1; a missing or malformed value gives 0 through value()
    // and toUInt().
    const QStringList dotted = stringValue(cv, "CurrentVersion").split(QLatin1Char('.'));
    quint32 major = dotted.value(0).toUInt();
    quint32 minor = dotted.value(1).toUInt();
    quint32 tenMajor = 0, tenMinor = 0;
    // Windows 10 still says "6.3" in CurrentVersion; its real number is in these two.
    if (number(cv, "CurrentMajorVersionNumber", &tenMajor)) {
        major = tenMajor;
        minor = number(cv, "CurrentMinorVersionNumber", &tenMinor) ? tenMinor : 0;
    }
    // Major 0 means no usable version was found, so the installation is not reported as Windows at
    // all.
    if (major == 0) {
        m_facts = f;
        return m_facts;
    }
    f.windows = true;
    VersionFacts &v = f.reported;
    v.major = major;
    v.minor = minor;
    v.build = stringValue(cv, "CurrentBuildNumber").toUInt();
    // Without a manifest that declares 8.1 or 10, their version calls answer as Windows 8 does.
    if (major > 6 || (major == 6 && minor > 2)) {
        v.major = 6;
        v.minor = 2;
        v.build = 9200;
    }
    v.csdVersion = stringValue(cv, "CSDVersion");
    f.editionId = stringValue(cv, "EditionID");
    f.productName = stringValue(cv, "ProductName");

    RegKeyData options;
    // A failed read leaves options empty. ProductType then falls to 1 (workstation) and the suite
    // list stays empty.
    m_registry.readKey(RegRoot::LocalMachine, QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\ProductOptions"), &options);
    const QString type = stringValue(options, "ProductType");
    // "LanmanNT" gives 2 and "ServerNT" gives 3, in any case of letters; anything else, including
    // a missing value, gives 1.
    v.productType = type.compare(QLatin1String("LanmanNT"), Qt::CaseInsensitive) == 0 ? 2
                    : type.compare(QLatin1String("ServerNT"), Qt::CaseInsensitive) == 0 ? 3 : 1;
    QStringList suites;
    // ProductSuite is read as a list when it is a multi-string, and as a single string for any
    // other type.
    if (const RegValue *suite = findValue(options, QStringLiteral("ProductSuite"), Qt::CaseInsensitive))
        suites = suite->type == RegMultiSz ? regDataToStringList(suite->data) : QStringList(regDataToString(suite->data));
    v.suiteMask = suiteMask(suites, v.productType == 1);

    RegKeyData windows;
    quint32 servicePack = 0;
    // The DWORD packs the service pack with the major in bits 8–15 and the minor in bits 0–7, so
    // 0x0201 gives 2.1. Failing that, a CSDVersion string such as "Service Pack 3" gives major 3
    // from the text after its 13-character prefix, and the minor stays 0.
    if (m_registry.readKey(RegRoot::LocalMachine, QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Windows"), &windows)
        && number(windows, "CSDVersion", &servicePack)) {
        v.servicePackMajor = quint16((servicePack >> 8) & 0xFF);
        v.servicePackMinor = quint16(servicePack & 0xFF);
    } else if (v.csdVersion.startsWith(QLatin1String("Service Pack "), Qt::CaseInsensitive)) {
        v.servicePackMajor = quint16(v.csdVersion.mid(13).toUInt());
    }

    // The width tables know x64 alone: Itanium and ARM64 installations count as 32-bit, as they do on
    // the running Windows.
    f.native64 = m_architecture.compare(QLatin1String("AMD64"), Qt::CaseInsensitive) == 0;

    RegKeyData computer;
    m_registry.readKey(RegRoot::LocalMachine,
                       QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName"), &computer);
    // A missing ComputerName key or value leaves the name empty.
    f.computerName = stringValue(computer, "ComputerName");
    m_facts = f;
    return m_facts;
}

bool OfflineSystem::version(VersionFacts *out)
{
    const Facts &f = facts();
    if (!f.windows) {
        *out = {};
        return false;
    }
    *out = f.reported;
    return true;
}

// The four arguments are not used; the answer rests on EditionID alone, and is 0 when the version
// is below 6 or nothing is known.
quint32 OfflineSystem::productInfo(quint32, quint32, quint32, quint32)
{
    const Facts &f = facts();
    // GetProductInfo arrived with Vista; before it there is no call to answer.
    if (!f.windows || f.reported.major < 6)
        return 0;
    return editionNumber(f.editionId);
}

bool OfflineSystem::isVersion(quint32 major, quint32 minor)
{
    const Facts &f = facts();
    return f.windows && f.reported.major == major && f.reported.minor == minor;
}

bool OfflineSystem::isNative64()
{
    return facts().native64;
}

bool OfflineSystem::isServerR2()
{
    // SM_SERVERR2 is set only on Windows Server 2003 R2 (5.2); 2008 R2 is told apart by its version.
    const Facts &f = facts();
    // Both the capped major 5 and minor 2 must match, the product type must not be a workstation,
    // and ProductName must contain " R2".
    return f.windows && f.reported.major == 5 && f.reported.minor == 2 && f.reported.productType != 1
           && f.productName.contains(QLatin1String(" R2"), Qt::CaseInsensitive);
}

QString OfflineSystem::systemDirectory()
{
    // Empty when no installation was found; otherwise the Windows folder with "\system32"
    // appended.
    return m_windowsFolder.isEmpty() ? QString() : m_windowsFolder + QStringLiteral("\\system32");
}

MemoryFacts OfflineSystem::memory()
{
    return {};      // a disk cannot tell how much memory the machine it came from has
}

bool OfflineSystem::diskSpace(const QString &root, quint64 *freeBytes, quint64 *totalBytes)
{
    *freeBytes = 0;
    *totalBytes = 0;
    const QString r = root.trimmed();
    // Only drive C answers, since the target root alone stands for it: "c:\" and "C:" pass, while
    // "D:\" or a bare "C" return false with both sizes 0.
    if (m_root.isEmpty() || r.size() < 2 || r.at(1) != QLatin1Char(':') || r.at(0).toUpper() != QLatin1Char('C'))
        return false;
    struct statvfs st;
    // Free space counts the blocks available to an unprivileged user, and total space counts all
    // blocks; both are multiplied by the fragment size and widened to 64 bits first.
    if (::statvfs(QFile::encodeName(m_root).constData(), &st) != 0)
        return false;
    *freeBytes = quint64(st.f_bavail) * st.f_frsize;
    *totalBytes = quint64(st.f_blocks) * st.f_frsize;
    return true;
}

QString OfflineSystem::computerName()
{
    return facts().computerName;
}

QString OfflineSystem::userName()
{
    return m_userName;
}

} // namespace offline
} // namespace platform
