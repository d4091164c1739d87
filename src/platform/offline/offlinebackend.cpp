/*
 * Builds the backend for a Windows installation mounted as a folder, and keeps one process-wide
 * instance of it. The constructor finds the installation through the path door and opens its
 * hives. It then picks the profile behind HKCU and derives the environment and system facts from
 * that registry. current() creates the shared backend on first use from FIXWARDEN_TARGET and
 * FIXWARDEN_TARGET_USER, while openInstallation gives an independent backend for another root with
 * no user chosen.
 */
#include "platform/offline/offlinebackend.h"

#include "platform/machinefolders.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QMutex>
#include <QStandardPaths>

#include <atomic>

namespace platform {
namespace offline {

// The initializers depend on the header's member order: m_layout is found through m_door, and
// m_registry opens the hives named by m_layout.configHost, putting any interrupted commit right
// before a profile is chosen.
OfflineBackend::OfflineBackend(const QString &targetRoot, const QString &user)
    : m_door(targetRoot),
      m_layout(findWindows(m_door)),
      m_registry(std::make_unique<HiveRegistry>(m_layout.configHost))
{
    m_registry->setTargetRoot(m_door.targetRoot());
    if (!targetRoot.isEmpty() && m_layout.windowsFolder.isEmpty())
        qCWarning(lcPlatform) << "FIXWARDEN_TARGET holds no Windows installation (no Windows\\System32\\config):" << targetRoot;
    if (!m_layout.windowsFolder.isEmpty()) {
        // The profile is chosen by reading the registry, then handed back to it so HKCU and HKU
        // resolve to that user's hives; without a Windows folder both user hives stay without a
        // file.
        selectProfile(m_door, *m_registry, user, &m_layout);
        m_registry->setUser(m_layout.ntuserHost, m_layout.usrClassHost, m_layout.userSid);
        if (m_layout.profile.isEmpty())
            qCWarning(lcPlatform) << "no user profile found on the target" << (user.isEmpty() ? QString() : user);
    }
    m_environment = targetEnvironment(*m_registry, m_layout);
    m_system = std::make_unique<OfflineSystem>(*m_registry, m_layout, m_door.targetRoot(), m_environment);
}

QString OfflineBackend::sharedDataFolder(const QString &)
{
    // The target's ProgramData belongs to the installation; the program's own data stays on this machine,
    // in its data folder with everything else it writes.
    const QString configured = qEnvironmentVariable("FIXWARDEN_DATA_DIR");
    if (!configured.isEmpty())
        return configured;
    return machineDataFolder();
}

} // namespace offline

namespace {
std::atomic<Backend *> g_backend{nullptr};
QMutex g_backendMutex;
} // namespace

Backend &current()
{
    // Double-checked creation: the acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the finished backend, and the second load under the mutex
    // stops two threads from each building one.
    Backend *backend = g_backend.load(std::memory_order_acquire);
    if (backend)
        return *backend;
    QMutexLocker lock(&g_backendMutex);
    backend = g_backend.load(std::memory_order_relaxed);
    if (!backend) {
        backend = new offline::OfflineBackend(qEnvironmentVariable("FIXWARDEN_TARGET"),
                                              qEnvironmentVariable("FIXWARDEN_TARGET_USER"));
        g_backend.store(backend, std::memory_order_release);
    }
    return *backend;
}

std::unique_ptr<Backend> openInstallation(const QString &root)
{
    return std::make_unique<offline::OfflineBackend>(root, QString());
}

void resetCurrent()
{
    QMutexLocker lock(&g_backendMutex);
    // Taking the pointer out and deleting it under the mutex lets the next current() build a fresh
    // backend from the environment as it then stands.
    delete g_backend.exchange(nullptr, std::memory_order_acq_rel);
}

} // namespace platform
