#pragma once
// One running copy per machine. A second start asks the running copy to bring its window forward and
// ends; a start while another copy is still starting up ends silently.
//
// Two objects carry this: the instance marker, held by main for the life of the process, and the show
// event, created by the tray icon once the window exists and polled by its timer. Between the two a
// starting copy holds the marker but cannot be asked to show yet, which is what makes a start during
// another's start-up end without signalling anything.

#include <memory>

namespace platform {

class SingleInstance final {
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Sends the show request to the running copy. True when a running copy's show event took it.
    static bool notifyRunningCopy();

    // Takes the instance marker. False only when another copy holds it; a marker that cannot be
    // created for another reason is ignored and start-up goes on (true).
    bool claim();

    // For a front end without a window (nothing to bring forward): takes only what guards the installation
    // being repaired, so copies on different targets run side by side while two on one target cannot.
    // Offline that is the target's root folder; on Windows the machine is the target and this is claim().
    // False only when another copy holds it.
    bool claimTarget();

    // After a claim() that failed: true when what stopped it is another copy working on this target (the
    // command line, say), which the user must be told of, rather than another window still starting up,
    // which ends this start silently.
    bool targetHeldByAnother() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The show event of the running copy: auto-reset, not signalled when created.
class ShowEvent final {
public:
    ShowEvent();
    ~ShowEvent();
    ShowEvent(const ShowEvent &) = delete;
    ShowEvent &operator=(const ShowEvent &) = delete;

    // False when the event could not be created; then no later start can reach this copy.
    bool isValid() const;
    // Waits at most 1 ms for a show request. True once per request; taking it resets the event.
    bool takeRequest();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
