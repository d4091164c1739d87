#pragma once
// The one writer of the registry at a time, process-wide. Offline every writer shares one registry store
// (the hives in memory until commit), so a writer's commit would also write, or its failure drop, another
// writer's half-done changes. The registry clean holds the lock from its first deletion to its commit,
// waiting for it; the startup page's Save only tries it and is refused while the clean runs.
// Any thread; a holder must not take it again.

#include <QMutex>

class RegistryWriteLock final {
public:
    enum class Mode { Wait, TryOnly };

    explicit RegistryWriteLock(Mode mode = Mode::Wait);
    ~RegistryWriteLock();
    RegistryWriteLock(const RegistryWriteLock &) = delete;
    RegistryWriteLock &operator=(const RegistryWriteLock &) = delete;

    // False only for TryOnly while another holds the lock: the holder must then write nothing.
    bool held() const { return m_held; }

private:
    bool m_held = false;
};
