// The transport on which an operation runs its own steps.
#pragma once

#include "auf/intrusive_ptr.hpp"
#include "auf/strand.hpp"

namespace vtnet::internal {

// A strand over `transport`, so that steps which share unlocked state take turns even when the transport is
// a pool; the transport itself when no strand can be had.
inline auf::IntrusivePtr<auf::ThreadPoolTransport> strandOf(
    const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport) {
    auf::IntrusivePtr<auf::ThreadPoolTransport> strand = auf::createStrandWithTransport(transport);
    return strand ? strand : transport;
}

}  // namespace vtnet::internal
