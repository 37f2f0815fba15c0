// What the soak's driver holds of each piece of work it has begun.
#pragma once

#include "auf/object.hpp"

namespace soak {

// Any thread may call these.
class Task : public virtual auf::IReferenceCountable {
public:
    // Ends the work at whatever point it has reached, as a host that gives up would.
    virtual void abort() = 0;
    // Whether every operation of the task has ended and it holds nothing of the library's any more.
    virtual bool finished() const = 0;
};

}  // namespace soak
