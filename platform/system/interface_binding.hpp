// Binding a connection to a network interface of a given kind, such as a mobile one. This platform offers
// no such choice: there is never an interface to pick, and so none to release.
#pragma once

#include <string>
#include <vector>

#include "qel/api.hpp"

namespace qel {

enum class MobileInterfaceType : int;

namespace priv {

// Fills `localAddresses` with the texts of the local addresses to connect from towards `remote` on an
// interface of `type`. False when there is none.
inline bool pickInterface(std::vector<std::string>& /*localAddresses*/, const std::string& /*remote*/,
                          MobileInterfaceType /*type*/) {
    return false;
}

// Gives back the interface that pickInterface chose for `type`.
inline void dropInterface(MobileInterfaceType /*type*/) {}

}  // namespace priv
}  // namespace qel
