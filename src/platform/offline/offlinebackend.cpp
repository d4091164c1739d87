// Placeholder backend so the tree links; the offline backend proper replaces this file.
#include "platform/platform.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {
namespace {

class NullRegistry final : public Registry {
public:
    bool readKey(RegRoot, const QString &, RegKeyData *out) override { *out = {}; return false; }
    bool deleteValue(RegRoot, const QString &, const QString &) override { return false; }
    bool setValue(RegRoot, const QString &, const QString &, quint32, const QByteArray &) override { return false; }
    bool createKey(RegRoot, const QString &) override { return false; }
    bool deleteKey(RegRoot, const QString &) override { return false; }
    bool commit() override { return true; }
};

class NullSystem final : public SystemInfo {
public:
    bool version(VersionFacts *) override { return false; }
    quint32 productInfo(quint32, quint32, quint32, quint32) override { return 0; }
    bool isVersion(quint32, quint32) override { return false; }
    bool isNative64() override { return false; }
    bool isServerR2() override { return false; }
    QString systemDirectory() override { return {}; }
    MemoryFacts memory() override { return {}; }
    bool diskSpace(const QString &, quint64 *, quint64 *) override { return false; }
    QString computerName() override { return {}; }
    QString userName() override { return {}; }
};

class HostFiles final : public Files {
public:
    QString hostPath(const QString &path) override { return QDir::fromNativeSeparators(path); }
    PathState state(const QString &path) override
    {
        return QFileInfo::exists(hostPath(path)) ? PathState::Present : PathState::Missing;
    }
    void forget(const QString &) override {}
};

class NullShell final : public Shell {
public:
    bool openFolderAndSelect(const QString &) override { return false; }
    QString archiverProgram() override { return QStandardPaths::findExecutable(QStringLiteral("7z")); }
    QImage executableIcon(const QString &) override { return {}; }
};

class NoRedirection final : public Redirection {
public:
    bool available() override { return false; }
    void *disable() override { return nullptr; }
    void revert(void *) override {}
};

class PlaceholderBackend final : public Backend {
public:
    Registry &registry() override { return m_registry; }
    SystemInfo &system() override { return m_system; }
    Files &files() override { return m_files; }
    Shell &shell() override { return m_shell; }
    Redirection &redirection() override { return m_redirection; }
    QProcessEnvironment environment() override { return {}; }
    QString sharedDataFolder(const QString &) override
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }

private:
    NullRegistry m_registry;
    NullSystem m_system;
    HostFiles m_files;
    NullShell m_shell;
    NoRedirection m_redirection;
};

Backend *g_backend = nullptr;

} // namespace

Backend &current()
{
    if (!g_backend)
        g_backend = new PlaceholderBackend;
    return *g_backend;
}

void resetCurrent()
{
    delete g_backend;
    g_backend = nullptr;
}

} // namespace platform
