// Single instance on the running Windows: the named show event (auto-reset) and the shared-memory
// instance marker "85524". Windows frees both when their last handle closes, crash or not.

#include "platform/singleinstance.h"

#include <QSharedMemory>

#include <windows.h>

namespace platform {
namespace {
const wchar_t kShowEventName[] = L"Global\\{F87B756A-15F0-495A-9A83-655651052054}";
const char kMarkerKey[] = "85524";
} // namespace

struct SingleInstance::Private {
    QSharedMemory marker{QString::fromLatin1(kMarkerKey)};
};

SingleInstance::SingleInstance() : d(new Private) {}

SingleInstance::~SingleInstance() = default;   // QSharedMemory detaches

bool SingleInstance::targetHeldByAnother() const
{
    return false;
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

bool SingleInstance::claim()
{
    if (d->marker.isAttached())
        return true;
    if (d->marker.attach(QSharedMemory::ReadWrite)) {
        d->marker.detach();
        return false;   // another copy is still starting up
    }
    d->marker.create(1, QSharedMemory::ReadWrite);   // failing to create it is ignored
    return true;
}

bool SingleInstance::claimTarget() { return claim(); }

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
