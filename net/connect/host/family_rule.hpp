// Which resolved address a host connect tries next: the first one, then, if that was IPv6, the first IPv4
// one, then the rest in resolution order.
#pragma once

#include <algorithm>
#include <utility>

#include "qel/api.hpp"

namespace vtnet::internal {

// Where the connect stands with the address families. The values are those of its log lines.
enum class FamilyState : int {
    kNoAttempt = 0,            // nothing tried yet
    kIPv6First = 1,            // the first address was IPv6; an IPv4 one is still looked for
    kIPv4FallbackStarted = 2,  // the first IPv4 address has followed an IPv6 first
    kInOrder = 3,              // the rest go in resolution order
};

// Takes the next candidate out of the non-empty `candidates` and moves `state` on. `isV4(candidate)` tells
// whether one carries an IPv4 address.
template <typename Queue, typename IsV4>
auto takeCandidate(FamilyState& state, Queue& candidates, IsV4 isV4) {
    auto chosen = candidates.begin();
    switch (state) {
    case FamilyState::kNoAttempt:
        state = isV4(*chosen) ? FamilyState::kInOrder : FamilyState::kIPv6First;
        break;
    case FamilyState::kIPv6First:
        if (const auto v4 = std::find_if(candidates.begin(), candidates.end(), isV4);
            v4 != candidates.end()) {
            chosen = v4;
            state = FamilyState::kIPv4FallbackStarted;
        }
        break;
    case FamilyState::kIPv4FallbackStarted: state = FamilyState::kInOrder; break;
    case FamilyState::kInOrder: break;
    }
    auto candidate = std::move(*chosen);
    candidates.erase(chosen);
    return candidate;
}

}  // namespace vtnet::internal
