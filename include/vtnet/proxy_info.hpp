// The proxy that a connection goes through.
#pragma once

#include "auf/object.hpp"
#include "qel/api.hpp"

namespace vtnet {

// Made only by the library, and never changed once made. Any thread may read it.
class VANTREL_API ProxyInfo : public auf::Object {
protected:
    ProxyInfo() = default;
};

}  // namespace vtnet
