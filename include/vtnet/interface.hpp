// A network interface of the machine.
#pragma once

#include "auf/object.hpp"
#include "qel/api.hpp"

namespace vtnet {

// Made only by the library. Any thread may read it.
class VANTREL_API Interface : public auf::Object {
protected:
    Interface() = default;
};

}  // namespace vtnet
