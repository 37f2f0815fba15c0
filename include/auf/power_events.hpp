// Hearing of the machine's suspend and resume, and of changes of its power source.
//
//     class Saver final : public auf::IPowerEventsDelegate, public auf::Object {
//         void powerEvent(auf::PowerEvent event) override {
//             if (event == auf::PowerEvent::kSuspending) flush();
//         }
//     };
//     auto listening = auf::listenPowerEventsAsync(strand_, saver);
//     ...
//     listening->cancel();
//
// Each operation stays started until it is cancelled, and delivers every event to its delegate on the
// transport that it was given; nothing reaches the delegate after the cancel has taken effect. Any thread may
// call the functions while the library runs. Release the operations before stopping the library.
#pragma once

#include <cstdint>

#include "auf/async_operation.hpp"

namespace auf {

// What the system announces about suspending.
enum class PowerEvent : std::uint32_t {
    kSuspendQuery = 0,  // the system asks whether it may suspend
    kSuspending = 1,
    kResuming = 2,  // after a suspend
};

// Where the machine's power comes from.
enum class PowerSourceEvent : std::uint32_t {
    kUndetermined = 0,
    kBattery = 1,
    kAC = 2,
};

// What a listener hears. The operation defaults to doing nothing.
class VANTREL_API IPowerEventsDelegate : public virtual IReferenceCountable {
public:
    // One "suspending" per suspend, and one "resuming" per resume that follows one.
    virtual void powerEvent(PowerEvent /*event*/) {}
};

// What a power-source listener hears. The operation defaults to doing nothing.
class VANTREL_API IPowerSourceEventsDelegate : public virtual IReferenceCountable {
public:
    // The current source first, then each change.
    virtual void powerSourceEvent(PowerSourceEvent /*event*/) {}
};

// Delivers suspend queries, suspends and resumes until it is cancelled. While the library starts or stops the
// operation is cancelled at once.
VANTREL_API IntrusivePtr<AsyncOperation> listenPowerEventsAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport, const IntrusivePtr<IPowerEventsDelegate>& delegate);

// Delivers the current power source at once, even when undetermined, and then every change, until it is
// cancelled.
VANTREL_API IntrusivePtr<AsyncOperation> listenPowerSourceEventsAsync(
    const IntrusivePtr<ThreadPoolTransport>& transport,
    const IntrusivePtr<IPowerSourceEventsDelegate>& delegate);

}  // namespace auf
