/*
 * Collects what the machine summary shows. gatherOsFacts fills OsFacts from the platform's system
 * information and the version of the os.dll copy; windowsName and packageText turn those facts
 * into display text. memoryText and diskText format sizes in whole MiB and GiB and return empty
 * text when the platform cannot tell them. processorName and graphicsAdapter read HKLM through
 * platform::registry(). processorName falls back to the ACPI device tree when the HARDWARE key is
 * absent.
 */
#include "core/machinesummary.h"

#include "util/timing.h"
#include "core/engine.h"
#include "core/tool.h"
#include "platform/registrydata.h"

#include <QThread>

using platform::RegKeyData;
using platform::RegRoot;

namespace MachineSummary {

namespace {

const QString kServices = QStringLiteral("SYSTEM\\CurrentControlSet\\Services");
const QString kEnum = QStringLiteral("SYSTEM\\CurrentControlSet\\Enum");
// Integer division truncates: 3.9 GiB of free space shows as 3GB.
constexpr quint64 kMiB = 1048576;
constexpr quint64 kGiB = 1073741824;

using platform::findValue;

// found tells a missing value from a present but empty one; both return empty text.
QString textValue(const RegKeyData &key, const char *name, bool *found = nullptr)
{
    const platform::RegValue *v = findValue(key, QLatin1String(name), Qt::CaseInsensitive);
    if (found)
        *found = v != nullptr;
    return v ? platform::regDataToString(v->data) : QString();
}

// productType 1 is a workstation; any other value takes the server names below.
bool workstation(const OsFacts &f) { return f.version.productType == 1; }

struct Suffix {
    quint32 edition;
    const char *text;
};

// The first row with the edition wins; an edition missing from the table adds nothing, leaving the
// bare family name.
QString suffix(quint32 edition, std::initializer_list<Suffix> table)
{
    for (const Suffix &s : table) {
        if (s.edition == edition)
            return QLatin1String(s.text);
    }
    return {};
}

} // namespace

OsFacts gatherOsFacts()
{
    platform::SystemInfo &system = platform::current().system();
    OsFacts f;
    system.version(&f.version);
    // Only versions from 6 on are asked for an edition; earlier ones keep OsFacts's default.
    if (f.version.major >= 6)
        f.edition = system.productInfo(f.version.major, f.version.minor, f.version.servicePackMajor,
                                       f.version.servicePackMinor);
    f.native64 = system.isNative64();
    f.serverR2 = system.isServerR2();
    f.exact62 = system.isVersion(6, 2);
    f.exact63 = system.isVersion(6, 3);
    // The edition detection keeps os.dll a copy of this Windows' kernel32.dll; its version tells 10 apart.
    const QString osDll = Tool::getFileVersion(QStringLiteral("os.dll"));
    // "10.0.19045.1" gives 10, 0 and 19045; an empty or short version text leaves the missing
    // parts 0.
    f.osDllMajor = osDll.section(QLatin1Char('.'), 0, 0).toInt();
    f.osDllMinor = osDll.section(QLatin1Char('.'), 1, 1).toInt();
    f.osDllBuild = osDll.section(QLatin1Char('.'), 2, 2).toInt();
    // Comes from the kept edition (engineEdition()), not from the running system.
    f.arm64 = engineEdition().isArm64;
    return f;
}

QString windowsName(const OsFacts &f)
{
    const quint32 major = f.version.major;
    const quint32 minor = f.version.minor;
    QString name;
    if (major == 4 && minor == 0) {
        name = QStringLiteral("Windows NT 4.0");     // the 9x family keeps no registry hives to mount
    } else if (major == 5 && minor == 0) {
        name = QStringLiteral("Windows 2000");
    } else if (major == 5 && minor == 1) {
        name = QStringLiteral("Windows XP");
    } else if (major == 5 && minor == 2) {
        if (workstation(f) && f.native64)
            name = QStringLiteral("Windows XP Professional x64 Edition");
        else
            name = f.serverR2 ? QStringLiteral("Windows Server 2003 R2") : QStringLiteral("Windows Server 2003");
    } else if (major == 6 && minor == 0) {
        if (workstation(f)) {
            name = QStringLiteral("Windows Vista");
            // A native 64-bit system with edition 4 or 0x1B stays plain "Windows Vista"; any other
            // edition takes its table suffix, if it has one.
            if (!(f.native64 && (f.edition == 4 || f.edition == 0x1B)))
                name += suffix(f.edition, {{6, " Business"}, {0x10, " Business"}, {4, " Enterprise"},
                                           {0x1B, " Enterprise"}, {2, " Home Basic"}, {5, " Home Basic"},
                                           {3, " Home Premium"}, {0x1A, " Home Premium"}, {1, " Ultimate"},
                                           {0x1C, " Ultimate"}});
        } else {
            name = QStringLiteral("Windows Server 2008");
        }
    } else if (major == 6 && minor == 1) {
        if (workstation(f))
            name = QStringLiteral("Windows 7") +
                   suffix(f.edition, {{2, " Home Basic"}, {5, " Home Basic"}, {3, " Home Premium"},
                                      {0x1A, " Home Premium"}, {0x30, " Professional"}, {0x31, " Professional"},
                                      {1, " Ultimate"}, {0x1C, " Ultimate"}});
        else
            name = QStringLiteral("Windows Server 2008 R2");
    }

    // Overrides the chain above: any os.dll of major 10 returns here. Edition 0x30 reads
    // Professional, 4 reads Enterprise and every other value reads Home.
    if (f.osDllMajor == 10) {
        const QString edition = f.edition == 0x30 ? QStringLiteral(" Professional")
                                : f.edition == 4  ? QStringLiteral(" Enterprise")
                                                  : QStringLiteral(" Home");
        // Windows 11 is 10.0 too; the build tells it apart, as the edition detection reads it.
        const bool eleven = f.osDllBuild >= EditionDetection::kFirstWindows11Build;
        return (eleven ? QStringLiteral("Windows 11") : QStringLiteral("Windows 10")) + edition;
    }
    const auto eight = [&f](const char *family) {
        return QLatin1String(family) + suffix(f.edition, {{4, " Enterprise"}, {0x1B, " Enterprise"},
                                                          {0x30, " Professional"}, {0x31, " Professional"}});
    };
    // 8.1 reports 6.2 and passes only the exact test for 6.2 without a compatibility manifest; its kernel32
    // still says 6.3, as the edition detection reads it, so both lines of the page name the same Windows.
    const bool is81 = f.exact63 || (f.osDllMajor == 6 && f.osDllMinor == 3);
    // Tested before the 6.2 check, which 8.1 can pass too; version 6.2 with os.dll 6.3 names 8.1.
    if (is81)
        return workstation(f) ? eight("Windows 8.1") : QStringLiteral("Windows Server 2012 R2");
    if (f.exact62)
        return workstation(f) ? eight("Windows 8") : QStringLiteral("Windows Server 2012");
    // The family chosen above, or empty for a version no branch knows.
    return name;
}

QString packageText(const OsFacts &f)
{
    // ARM64 is tested first, so an ARM system never shows (64Bit); "Service Pack 1" on x64 gives
    // "Service Pack 1 (64Bit)".
    if (f.arm64)
        return f.version.csdVersion + QStringLiteral(" (ARM64)");
    return f.version.csdVersion + (f.native64 ? QStringLiteral(" (64Bit)") : QStringLiteral(" (32Bit)"));
}

QString memoryText()
{
    const platform::MemoryFacts m = platform::current().system().memory();
    if (!m.known)
        return {};
    // 2147483648 bytes available of 8589934592 gives "2048MB/8192MB".
    return QStringLiteral("%1MB/%2MB").arg(m.availablePhysical / kMiB).arg(m.totalPhysical / kMiB);
}

QString diskText()
{
    quint64 freeBytes = 0;
    quint64 totalBytes = 0;
    // Always the C: drive, as the summary has always shown it, not the drive Windows lives on.
    if (!platform::current().system().diskSpace(QStringLiteral("C:"), &freeBytes, &totalBytes))
        return {};
    return QStringLiteral("%1GB/%2GB").arg(freeBytes / kGiB).arg(totalBytes / kGiB);
}

QString processorName()
{
    platform::Registry &reg = platform::registry();
    RegKeyData key;
    // On a running Windows this value is the answer, even when empty; the device walk is not tried
    // then.
    if (reg.readKey(RegRoot::LocalMachine, QStringLiteral("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"), &key))
        return textValue(key, "ProcessorNameString");
    // No HARDWARE key: Windows is not running. Its processor devices (ACPI\<vendor model>\<instance>, class
    // "Processor") carry the same name as their friendly name.
    const QString acpi = kEnum + QStringLiteral("\\ACPI");
    RegKeyData devices;
    if (!reg.readKey(RegRoot::LocalMachine, acpi, &devices))
        return {};
    // Looks exactly two levels down, device then instance; the first instance of class Processor,
    // in any letter case, answers.
    for (const QString &device : qAsConst(devices.subkeys)) {
        RegKeyData instances;
        if (!reg.readKey(RegRoot::LocalMachine, acpi + QLatin1Char('\\') + device, &instances))
            continue;
        for (const QString &instance : qAsConst(instances.subkeys)) {
            RegKeyData node;
            if (!reg.readKey(RegRoot::LocalMachine, acpi + QLatin1Char('\\') + device + QLatin1Char('\\') + instance, &node))
                continue;
            if (textValue(node, "Class").compare(QLatin1String("Processor"), Qt::CaseInsensitive) == 0)
                return textValue(node, "FriendlyName");
        }
    }
    return {};
}

bool graphicsAdapter(QString *name, const std::function<bool()> &cancelled)
{
    platform::Registry &reg = platform::registry();
    RegKeyData services;
    RegKeyData enumRoot;
    // Both roots are needed; a missing one fails the call and leaves *name untouched.
    if (!reg.readKey(RegRoot::LocalMachine, kServices, &services) || !reg.readKey(RegRoot::LocalMachine, kEnum, &enumRoot))
        return false;
    QString result;
    for (const QString &service : qAsConst(services.subkeys)) {
        // The pause comes before each service and the cancel check after it; a cancelled walk
        // returns false without writing *name.
        QThread::msleep(ulong(Timing::ms(Timing::GraphicsPacing)));
        if (cancelled && cancelled())
            return false;
        const QString servicePath = kServices + QLatin1Char('\\') + service;
        RegKeyData serviceKey;
        // An unreadable service key fails the whole call, while a service without an Enum subkey
        // is only skipped.
        if (!reg.readKey(RegRoot::LocalMachine, servicePath, &serviceKey))
            return false;
        const platform::RegValue *group = findValue(serviceKey, QStringLiteral("Group"), Qt::CaseInsensitive);
        // Only services whose Group is exactly "Video", letter case included, are looked at.
        if (!group || platform::regDataToString(group->data) != QLatin1String("Video"))
            continue;
        RegKeyData devices;
        if (!reg.readKey(RegRoot::LocalMachine, servicePath + QStringLiteral("\\Enum"), &devices))
            continue;
        const platform::RegValue *countValue = findValue(devices, QStringLiteral("Count"), Qt::CaseInsensitive);
        // The first four bytes are read little-endian, so 02 00 00 00 is 2; data that is missing
        // or shorter counts as no devices.
        const quint32 count = countValue && countValue->data.size() >= 4
                                  ? quint32(quint8(countValue->data[0])) | quint32(quint8(countValue->data[1])) << 8 |
                                        quint32(quint8(countValue->data[2])) << 16 | quint32(quint8(countValue->data[3])) << 24
                                  : 0;
        for (quint32 i = 0; i < count; ++i) {
            // Instances sit under the value names "0", "1" and so on, each naming a path below
            // Enum.
            const QString instance = textValue(devices, QString::number(i).toLatin1().constData());
            RegKeyData device;
            if (instance.isEmpty() || !reg.readKey(RegRoot::LocalMachine, kEnum + QLatin1Char('\\') + instance, &device))
                return false;
            bool found = false;
            // FriendlyName is preferred over DeviceDesc; when neither exists, the earlier result
            // stands.
            QString description = textValue(device, "FriendlyName", &found);
            if (!found)
                description = textValue(device, "DeviceDesc", &found);
            // Each found description overwrites the last, so the final video device of the final
            // service decides.
            if (found)
                result = description;
        }
    }
    // Drops everything up to the first ';', so "display.inf,%desc%;Adapter" becomes "Adapter";
    // text without ';' is kept whole.
    const int semicolon = result.indexOf(QLatin1Char(';'));
    *name = semicolon < 0 ? result : result.mid(semicolon + 1);
    // Also true when no video device was found, and *name is then empty.
    return true;
}

} // namespace MachineSummary
