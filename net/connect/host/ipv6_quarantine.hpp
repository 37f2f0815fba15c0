// The process's memory of a recent IPv6 defeat, which has host connects try IPv4 addresses first.
#pragma once

#include "qel/api.hpp"

namespace vtnet::internal {

// Whether IPv6 addresses wait behind IPv4 ones at `now` (seconds since 1970 UTC), after a defeat at
// `failureTime` (0 for none), for `durationSeconds`.
bool isIPv6QuarantinedAt(int now, int failureTime, int durationSeconds);

// Reads the failure time. The quarantine is a hint: a stale read only shifts one decision, so it takes no
// lock.
int ipv6FailureTime();
// Sets it to `now`, or clears it with 0.
void setIPv6FailureTime(int time);

}  // namespace vtnet::internal
