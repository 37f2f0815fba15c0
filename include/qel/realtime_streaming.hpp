// Media-streaming mode of the wireless network.
#pragma once

#include "qel/api.hpp"

namespace qel {

// While at least one of these exists, every connected wireless interface is in media-streaming mode, which
// keeps it from pausing for background scans. The first switches the mode on and the last one off; where
// the system has no wireless service they are only counted. Any thread may make or destroy one. The
// library itself makes none.
class VANTREL_API RealtimeStreamingNetworkingEnabler {
public:
    RealtimeStreamingNetworkingEnabler();
    ~RealtimeStreamingNetworkingEnabler();
    RealtimeStreamingNetworkingEnabler(const RealtimeStreamingNetworkingEnabler&) = delete;
    RealtimeStreamingNetworkingEnabler& operator=(const RealtimeStreamingNetworkingEnabler&) = delete;

    // How many exist in the process.
    unsigned refCount() const;
};

}  // namespace qel
