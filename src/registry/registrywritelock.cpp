/*
 * Holds, or only tries, one process-wide mutex for the object's lifetime, and releases it on
 * destruction only when it was taken.
 */
#include "registry/registrywritelock.h"

namespace {

QMutex g_writer;

} // namespace

RegistryWriteLock::RegistryWriteLock(Mode mode)
{
    if (mode == Mode::Wait) {
        g_writer.lock();
        m_held = true;
    } else {
        m_held = g_writer.tryLock();
    }
}

RegistryWriteLock::~RegistryWriteLock()
{
    if (m_held)
        g_writer.unlock();
}
