#pragma once
// File-system redirection turned off for one system path while an object of this lives: a 32-bit build on
// 64-bit Windows is sent to SysWOW64 when it names system32, and the check list's files belong to the real
// folder. Offline there is nothing to switch. Used on the thread that reads or writes the path.

#include "core/engine.h"
#include "platform/platform.h"

#include <QString>

class RedirectionOff final {
public:
    explicit RedirectionOff(const QString &path) : m_active(isNeeded(path))
    {
        if (m_active)
            m_token = platform::current().redirection().disable();
    }
    ~RedirectionOff()
    {
        if (m_active)
            platform::current().redirection().revert(m_token);
    }
    RedirectionOff(const RedirectionOff &) = delete;
    RedirectionOff &operator=(const RedirectionOff &) = delete;

    // Whether a path names the real system32 folder that redirection would hide.
    static bool isNeeded(const QString &path)
    {
        return engineEdition().is64Bit && path.contains(QLatin1String("\\system32\\"), Qt::CaseInsensitive);
    }

private:
    bool m_active;
    void *m_token = nullptr;
};
