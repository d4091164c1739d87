// The backend of the running Windows: the platform interfaces over the Qt-free Win32 layer (winapi_*.h).
// Everything here only converts between Qt types and that layer; the calls themselves, and their tests
// under Wine, live in the layer.

#include "util/timing.h"
#include "platform/archiverprocess.h"
#include "platform/platform.h"

#include "util/logcategories.h"
#include "platform/win32/winapi_files.h"
#include "platform/win32/winapi_folderwalk.h"
#include "platform/win32/winapi_registry.h"
#include "platform/win32/winapi_shell.h"
#include "platform/win32/winapi_system.h"
#include "platform/win32/win32image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

#include <windows.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

QString fromWide(const std::wstring &text)
{
    return QString::fromStdWString(text);
}

winapi::Root toRoot(RegRoot root)
{
    switch (root) {
    case RegRoot::CurrentUser: return winapi::Root::CurrentUser;
    case RegRoot::LocalMachine: return winapi::Root::LocalMachine;
    case RegRoot::Users: return winapi::Root::Users;
    case RegRoot::ClassesRoot: return winapi::Root::ClassesRoot;
    case RegRoot::CurrentConfig: return winapi::Root::CurrentConfig;
    case RegRoot::DynData: return winapi::Root::DynData;
    case RegRoot::PerformanceData: return winapi::Root::PerformanceData;
    case RegRoot::PerformanceNlsText: return winapi::Root::PerformanceNlsText;
    case RegRoot::PerformanceText: return winapi::Root::PerformanceText;
    }
    return winapi::Root::CurrentUser;
}

class Win32Registry final : public Registry {
public:
    bool readKey(RegRoot root, const QString &path, RegKeyData *out) override
    {
        *out = RegKeyData();
        winapi::RegKey key;
        if (!winapi::regReadKey(toRoot(root), wide(path), &key))
            return false;
        out->subkeys.reserve(static_cast<int>(key.subkeys.size()));
        for (const std::wstring &name : key.subkeys)
            out->subkeys.append(fromWide(name));
        out->values.reserve(static_cast<int>(key.values.size()));
        for (const winapi::RegValue &value : key.values) {
            RegValue converted;
            converted.name = fromWide(value.name);
            converted.type = value.type;
            converted.data = QByteArray(reinterpret_cast<const char *>(value.data.data()),
                                        static_cast<int>(value.data.size()));
            out->values.append(converted);
        }
        return true;
    }

    bool deleteValue(RegRoot root, const QString &path, const QString &name, QString *reason) override
    {
        if (winapi::regDeleteValue(toRoot(root), wide(path), wide(name)))
            return true;
        if (reason)
            *reason = QStringLiteral("the value cannot be deleted");
        return false;
    }

    bool setValue(RegRoot root, const QString &path, const QString &name, quint32 type,
                  const QByteArray &data) override
    {
        const std::vector<uint8_t> bytes(data.constBegin(), data.constEnd());
        return winapi::regSetValue(toRoot(root), wide(path), wide(name), type, bytes);
    }

    bool createKey(RegRoot root, const QString &path) override
    {
        return winapi::regCreateKey(toRoot(root), wide(path));
    }

    bool deleteKey(RegRoot root, const QString &path, QString *reason) override
    {
        if (winapi::regDeleteKey(toRoot(root), wide(path)))
            return true;
        if (reason)
            *reason = QStringLiteral("the key cannot be deleted");
        return false;
    }

    // The Windows registry writes through at once.
    bool commit(QString * = nullptr) override { return true; }
};

class Win32System final : public SystemInfo {
public:
    bool version(VersionFacts *out) override
    {
        *out = VersionFacts();
        winapi::OsVersion raw;
        if (!winapi::osVersion(&raw))
            return false;
        out->major = raw.major;
        out->minor = raw.minor;
        out->build = raw.build;
        out->servicePackMajor = raw.servicePackMajor;
        out->servicePackMinor = raw.servicePackMinor;
        out->suiteMask = raw.suiteMask;
        out->productType = raw.productType;
        out->csdVersion = fromWide(raw.csdVersion);
        return true;
    }

    quint32 productInfo(quint32 major, quint32 minor, quint32 spMajor, quint32 spMinor) override
    {
        return winapi::productInfo(major, minor, spMajor, spMinor);
    }

    bool isVersion(quint32 major, quint32 minor) override { return winapi::isExactVersion(major, minor); }
    bool isNative64() override { return winapi::isNative64(); }
    bool isServerR2() override { return winapi::isServerR2(); }
    QString systemDirectory() override { return fromWide(winapi::systemDirectory()); }

    MemoryFacts memory() override
    {
        const winapi::Memory raw = winapi::memory();
        MemoryFacts facts;
        facts.known = raw.known;
        facts.totalPhysical = raw.totalPhysical;
        facts.availablePhysical = raw.availablePhysical;
        return facts;
    }

    bool diskSpace(const QString &root, quint64 *freeBytes, quint64 *totalBytes) override
    {
        uint64_t available = 0;
        uint64_t total = 0;
        if (!winapi::diskSpace(wide(QDir::toNativeSeparators(root)), &available, &total))
            return false;
        *freeBytes = available;
        *totalBytes = total;
        return true;
    }

    QString computerName() override { return fromWide(winapi::computerName()); }
    QString userName() override { return fromWide(winapi::userName()); }

    bool serviceMayBeRunning(const QString &name) override
    {
        const winapi::ServiceState state = winapi::serviceState(wide(name));
        return state == winapi::ServiceState::Active || state == winapi::ServiceState::Unknown;
    }
};

// The walk of the Win32 layer with Qt's types; relative paths come with '/' and go on with '\\'.
class Win32FolderWalk final : public FolderWalk {
public:
    explicit Win32FolderWalk(std::unique_ptr<winapi::FolderWalk> walk) : m_walk(std::move(walk)) {}

    bool list(const QString &relative, QVector<FolderEntry> *entries) override
    {
        winapi::QuietDriveErrors quiet;
        entries->clear();
        std::vector<winapi::FolderItem> items;
        if (!m_walk->list(wide(QDir::toNativeSeparators(relative)), &items))
            return false;
        entries->reserve(static_cast<int>(items.size()));
        for (const winapi::FolderItem &item : items) {
            FolderEntry entry;
            entry.name = fromWide(item.name);
            entry.folder = item.folder;
            entry.size = static_cast<qint64>(item.size);
            // The latest of the write, creation and change times: an unpacked file is as new as its
            // unpacking. FILETIME counts 100 ns from 1601; 11 644 473 600 s lie between 1601 and 1970.
            const uint64_t newest = item.newest();
            if (newest != 0)
                entry.modifiedMs = static_cast<qint64>(newest / 10000) - Q_INT64_C(11644473600000);
            entries->append(entry);
        }
        return true;
    }

    bool removeFile(const QString &relative) override
    {
        winapi::QuietDriveErrors quiet;
        return m_walk->removeFile(wide(QDir::toNativeSeparators(relative)));
    }

private:
    std::unique_ptr<winapi::FolderWalk> m_walk;
};

// On the running Windows system paths are host paths; only the separators are put in Qt's form.
class Win32Files final : public Files {
public:
    QString hostPath(const QString &path) override { return QDir::fromNativeSeparators(path); }

    // Only a drive that can be asked proves a path missing. A drive that is not there (unplugged, or the
    // letter of a network drive this elevated process does not see), one without its medium, or a network
    // drive leaves the path unknown, so nothing is deleted because of it; on a removable medium, which may
    // not be the one the path was written for, only presence counts. No "insert a disk" box comes up.
    PathState state(const QString &path) override
    {
        if (path.isEmpty())
            return PathState::Missing;
        winapi::QuietDriveErrors quiet;
        const winapi::DriveState drive = winapi::driveState(wide(QDir::toNativeSeparators(path)));
        switch (drive) {
        case winapi::DriveState::Absent:
        case winapi::DriveState::NotReady:
        case winapi::DriveState::Network:
            return PathState::Unknown;
        case winapi::DriveState::Local:
        case winapi::DriveState::Removable:
            break;
        }
        if (QFileInfo::exists(hostPath(path)))
            return PathState::Present;
        return drive == winapi::DriveState::Local ? PathState::Missing : PathState::Unknown;
    }

    void forget(const QString &) override {}

    bool openRegularFile(const QString &hostPath, QIODevice::OpenMode mode, QFile *file) override
    {
        if (hostPath.isEmpty())
            return false;
        winapi::QuietDriveErrors quiet;
        const winapi::FileKind kind = winapi::fileKind(wide(QDir::toNativeSeparators(hostPath)));
        const bool creates = (mode & QIODevice::WriteOnly) && kind == winapi::FileKind::Missing;
        if (kind != winapi::FileKind::DiskFile && !creates) {
            if (kind == winapi::FileKind::Other)
                qCWarning(lcPlatform) << "not a file, not read:" << hostPath;
            return false;
        }
        file->setFileName(hostPath);
        return file->open(mode);
    }

    std::unique_ptr<FolderWalk> openFolderWalk(const QString &folder, PathState *state) override
    {
        winapi::QuietDriveErrors quiet;
        auto walk = std::make_unique<winapi::FolderWalk>();
        switch (walk->open(wide(QDir::toNativeSeparators(folder)))) {
        case winapi::FolderWalk::Opened::Yes:
            *state = PathState::Present;
            return std::make_unique<Win32FolderWalk>(std::move(walk));
        case winapi::FolderWalk::Opened::Missing:
            *state = PathState::Missing;
            return nullptr;
        case winapi::FolderWalk::Opened::Failed:
            break;
        }
        *state = PathState::Unknown;
        return nullptr;
    }
};

class Win32Shell final : public Shell {
public:
    bool openFolderAndSelect(const QString &hostFilePath) override
    {
        if (hostFilePath.isEmpty())
            return false;
        return winapi::openFolderAndSelect(wide(QDir::toNativeSeparators(hostFilePath)));
    }

    QString archiverProgram() override
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/7z.exe");
        return QFileInfo::exists(program) ? program : QString();
    }

    IconImage executableIcon(const QString &path) override
    {
        if (path.isEmpty())
            return {};
        winapi::IconPixels pixels;
        if (!winapi::executableIcon(wide(QDir::toNativeSeparators(path)), &pixels))
            return {};
        return iconFromPixels(pixels);
    }

    void hideWindowOf(QProcess &process) override
    {
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
    }

    // 7z.exe beside the program, with an argument list, waited for. It writes only below the folder (it
    // refuses ".." and absolute names, and makes no links without -snl); the caller still considers only
    // the regular files it finds there.
    bool unpackArchive(const QString &archiveHost, const QString &folderHost, QString *reason) override
    {
        const QString program = archiverProgram();
        if (program.isEmpty()) {
            if (reason)
                *reason = QStringLiteral("7z.exe is not beside the program");
            return false;
        }
        return runArchiver(*this, program, archiveHost, folderHost, Timing::ms(Timing::ArchiveTimeout), reason);
    }

    bool canUnpackArchives() override { return !archiverProgram().isEmpty(); }
};

// The value Windows hands back may itself be null, so it travels in a box: a null token then always
// means "nothing was switched off".
struct RedirectionToken {
    void *previous = nullptr;
};

class Win32Redirection final : public Redirection {
public:
    bool available() override { return winapi::redirectionAvailable(); }

    void *disable() override
    {
        void *previous = nullptr;
        if (!winapi::disableRedirection(&previous))
            return nullptr;
        return new RedirectionToken{previous};
    }

    void revert(void *token) override
    {
        if (!token)
            return;
        std::unique_ptr<RedirectionToken> owned(static_cast<RedirectionToken *>(token));
        winapi::revertRedirection(owned->previous);
    }
};

class Win32Backend final : public Backend {
public:
    Registry &registry() override { return m_registry; }
    SystemInfo &system() override { return m_system; }
    Files &files() override { return m_files; }
    Shell &shell() override { return m_shell; }
    Redirection &redirection() override { return m_redirection; }
    QProcessEnvironment environment() override { return QProcessEnvironment::systemEnvironment(); }
    QString sharedDataFolder(const QString &windowsFolder) override { return windowsFolder; }

private:
    Win32Registry m_registry;
    Win32System m_system;
    Win32Files m_files;
    Win32Shell m_shell;
    Win32Redirection m_redirection;
};

QMutex g_backendLock;
std::unique_ptr<Backend> g_backend;

} // namespace

Backend &current()
{
    QMutexLocker lock(&g_backendLock);
    if (!g_backend)
        g_backend.reset(new Win32Backend);
    return *g_backend;
}

std::unique_ptr<Backend> openInstallation(const QString &)
{
    // The running Windows answers for itself only; another installation's hives are not loaded here.
    return nullptr;
}

void resetCurrent()
{
    QMutexLocker lock(&g_backendLock);
    g_backend.reset();
}

} // namespace platform
