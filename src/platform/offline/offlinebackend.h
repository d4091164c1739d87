#pragma once
// The backend for a Windows installation mounted as a folder (FIXWARDEN_TARGET), repaired from Linux.

#include "platform/offline/environment.h"
#include "platform/offline/hiveregistry.h"
#include "platform/offline/offlineshell.h"
#include "platform/offline/offlinesystem.h"
#include "platform/offline/offlinetarget.h"
#include "platform/offline/pathdoor.h"

#include <memory>

namespace platform {
namespace offline {

class OfflineBackend final : public Backend {
public:
    // targetRoot: the folder standing for C:\ (empty: no target); user: a profile folder name or empty.
    OfflineBackend(const QString &targetRoot, const QString &user);
    OfflineBackend(const OfflineBackend &) = delete;
    OfflineBackend &operator=(const OfflineBackend &) = delete;

    Registry &registry() override { return *m_registry; }
    SystemInfo &system() override { return *m_system; }
    Files &files() override { return m_door; }
    Shell &shell() override { return m_shell; }
    Redirection &redirection() override { return m_redirection; }
    QProcessEnvironment environment() override { return m_environment; }
    QString sharedDataFolder(const QString &windowsFolder) override;

    const TargetLayout &layout() const { return m_layout; }

private:
    PathDoor m_door;
    TargetLayout m_layout;
    std::unique_ptr<HiveRegistry> m_registry;
    QProcessEnvironment m_environment;
    std::unique_ptr<OfflineSystem> m_system;
    OfflineShell m_shell;
    NoRedirection m_redirection;
};

} // namespace offline
} // namespace platform
