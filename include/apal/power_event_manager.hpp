// The source of power events: the system's power broadcasts, turned into two plain callbacks.
//
// The runtime's power listener (auf/power_events.hpp) is its user, and holds one at a time. Both callbacks
// run on the window-message reactor's thread, "ReactorImp(msg)", in the order of the broadcasts. Creating,
// stopping and destroying a manager wait for that thread.
#pragma once

#include "auf/power_events.hpp"

namespace apal {

// One registration for the power broadcasts. The caller holds it by reference; the callbacks are plain
// functions, so they need nothing to stay alive. Any thread may create, query and stop it.
class VANTREL_API PowerEventManager : public virtual auf::IReferenceCountable {
public:
    using PowerCallback = void (*)(auf::PowerEvent);
    using PowerSourceCallback = void (*)(auf::PowerSourceEvent);

    // Registers for the broadcasts at once. A suspend is told once until the next resume, and a resume only
    // after a suspend. Null only when memory runs out.
    static auf::IntrusivePtr<PowerEventManager> create(PowerCallback power, PowerSourceCallback powerSource);

    // What the system reports now.
    virtual auf::PowerSourceEvent powerSource() = 0;
    virtual bool isGood() = 0;
    // No callback follows once this has returned.
    virtual void stop() = 0;
};

}  // namespace apal
