// UDP in the soak: two sockets of the library's on loopback, one sending patterned datagrams to the other,
// one at a time, each checked on arrival.
#pragma once

#include <cstdint>

#include "auf/intrusive_ptr.hpp"
#include "soak/task.hpp"

namespace soak {

struct DatagramPlan {
    unsigned datagrams;
    unsigned maxBytes;  // of one, with its 8-byte number
    std::uint32_t seed;
};

auf::IntrusivePtr<Task> startDatagrams(const DatagramPlan& plan);

// Bytes of datagrams that arrived as they were sent.
std::uint64_t datagramBytesChecked();

}  // namespace soak
