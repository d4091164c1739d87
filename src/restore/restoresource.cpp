/*
 * Reads what a file for an installation must fit, through the platform backend, and returns it as
 * a RestoreTarget. Edition detection supplies the system directory, from which the Windows folder
 * is derived, and the architecture flags. The build and revision come from the version of
 * kernel32.dll when it can be read, and from the detected facts otherwise. EditionID is read from
 * the registry's CurrentVersion key. describe() turns the result into text for messages.
 */
#include "restore/restoresource.h"

#include "core/editiondetection.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "util/pereader.h"

#include <QFile>

namespace {

// The file version of a system file of an installation, read through its backend's door for regular files.
bool readVersion(platform::Backend &backend, const QString &windowsPath, pe::FileVersion *version)
{
    // An empty host path means the Windows path does not map to a file on the host. The file is
    // opened only through the backend's regular-file call.
    const QString host = backend.files().hostPath(windowsPath);
    QFile file;
    if (host.isEmpty() || !backend.files().openRegularFile(host, QIODevice::ReadOnly, &file))
        return false;
    // kernel32.dll is about a megabyte; a file far larger than any kernel32.dll is not read whole.
    if (file.size() > 64 * 1024 * 1024)
        return false;
    const QByteArray bytes = file.readAll();
    pe::MemorySource source(bytes.constData(), std::size_t(bytes.size()));
    return pe::readFileVersion(source, version);
}

} // namespace

RestoreTarget RestoreTarget::ofEngine()
{
    return read(platform::current());
}

RestoreTarget RestoreTarget::read(platform::Backend &backend)
{
    RestoreTarget target;
    EditionDetection::Facts facts = EditionDetection::readFacts(backend);
    const QString systemDirectory = facts.systemDirectory;
    // section(0, -2) drops the last component: "C:\Windows\System32" gives "C:\Windows". An empty
    // system directory gives an empty Windows folder.
    target.windowsFolder = systemDirectory.section(QLatin1Char('\\'), 0, -2);

    pe::FileVersion kernel32;
    if (!systemDirectory.isEmpty()
        && readVersion(backend, systemDirectory + QStringLiteral("\\kernel32.dll"), &kernel32)) {
        // The DLL's version is written into the facts before detect() below, so the edition text
        // is worked out from the same version.
        facts.osDllMajor = kernel32.part[0];
        facts.osDllMinor = kernel32.part[1];
        facts.osDllBuild = kernel32.part[2];
        target.build = kernel32.part[2];
        target.revision = kernel32.part[3];
    } else {
        // Without kernel32.dll the build comes from the facts and the revision stays 0.
        target.build = int(facts.build);
    }
    target.text = EditionDetection::detect(facts).text;
    // arm64 is tested first; only after that does the native64 flag choose x64.
    target.arch = facts.arm64      ? QStringLiteral("arm64")
                  : facts.native64 ? QStringLiteral("x64")
                                   : QStringLiteral("x86");

    platform::RegKeyData currentVersion;
    if (backend.registry().readKey(platform::RegRoot::LocalMachine,
                                   QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                                   &currentVersion)) {
        const platform::RegValue *value = platform::findValue(currentVersion, QLatin1String("EditionID"),
                                                              Qt::CaseInsensitive);
        // Only string and expandable string values are taken; a value of any other type leaves
        // editionId empty.
        if (value && (value->type == platform::RegSz || value->type == platform::RegExpandSz))
            target.editionId = platform::regDataToString(value->data).trimmed();
    }
    return target;
}

QString RestoreTarget::describe() const
{
    const QString name = text.isEmpty() ? QStringLiteral("Windows") : text;
    // Example: text "Windows 10 Pro" and build 19041 give "Windows 10 Pro build 19041"; an empty
    // text and build 0 give just "Windows".
    return build > 0 ? QStringLiteral("%1 build %2").arg(name).arg(build) : name;
}
