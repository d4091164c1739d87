// Single instance on the running Windows: the named show event (auto-reset) and the shared-memory
// instance marker "85524". Windows frees both when their last handle closes, crash or not. The marker's
// one byte says who holds it: the command line, or a window (zero while the holder is still writing it,
// read as a window starting up).

#include "platform/singleinstance.h"

#include <QSharedMemory>

#include <windows.h>

namespace platform {
namespace {
const wchar_t kShowEventName[] = L"Global\\{F87B756A-15F0-495A-9A83-655651052054}";
const char kMarkerKey[] = "85524";
const char kHeldByWindow = 'W';
const char kHeldByCommandLine = 'C';
} // namespace

struct SingleInstance::Private {
    QSharedMemory marker{QString::fromLatin1(kMarkerKey)};
    bool heldByCommandLine = false;

    bool claimAs(char holder)
    {
        heldByCommandLine = false;
        if (marker.isAttached())
            return true;
        if (marker.attach(QSharedMemory::ReadOnly)) {
            if (marker.lock()) {
                heldByCommandLine = marker.size() > 0 && static_cast<const char *>(marker.constData())[0]
                                                              == kHeldByCommandLine;
                marker.unlock();
            }
            marker.detach();
            return false;
        }
        // Failing to create it is ignored: start-up goes on without the guard.
        if (marker.create(1, QSharedMemory::ReadWrite) && marker.lock()) {
            static_cast<char *>(marker.data())[0] = holder;
            marker.unlock();
        }
        return true;
    }
};

SingleInstance::SingleInstance() : d(new Private) {}

SingleInstance::~SingleInstance() = default;   // QSharedMemory detaches

bool SingleInstance::targetHeldByAnother() const
{
    return d->heldByCommandLine;
}

bool SingleInstance::notifyRunningCopy()
{
    // A handle comes back only when another process has created the event.
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, kShowEventName);
    if (!event)
        return false;
    SetEvent(event);
    CloseHandle(event);
    return true;
}

bool SingleInstance::claim() { return d->claimAs(kHeldByWindow); }

bool SingleInstance::claimTarget() { return d->claimAs(kHeldByCommandLine); }

struct ShowEvent::Private {
    HANDLE event = nullptr;
};

ShowEvent::ShowEvent() : d(new Private)
{
    // Opens the event instead when it already exists.
    d->event = CreateEventW(nullptr, FALSE, FALSE, kShowEventName);
}

ShowEvent::~ShowEvent()
{
    if (d->event)
        CloseHandle(d->event);
}

bool ShowEvent::isValid() const { return d->event != nullptr; }

bool ShowEvent::takeRequest()
{
    return d->event && WaitForSingleObject(d->event, 1) == WAIT_OBJECT_0;
}

} // namespace platform
