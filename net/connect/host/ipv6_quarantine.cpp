#include "net/connect/host/ipv6_quarantine.hpp"

#include <atomic>
#include <cstdint>

#include "qel/clock.hpp"
#include "vtnet/host_connect.hpp"

namespace vtnet {

unsigned g_connectTCPHostAsyncGeneralFallbackDelay = 150'000;
unsigned g_connectTCPHostAsyncV4FallbackDelay = 300'000;
int g_connectTCPHostAsyncV6QuarantineTime = 600;

namespace internal {
namespace {

// Relaxed: no other data travels with it.
std::atomic<int> g_ipv6FailureTime = 0;

}  // namespace

bool isIPv6QuarantinedAt(int now, int failureTime, int durationSeconds) {
    // Widened, so that a failure time near the end of the range cannot overflow.
    return failureTime <= now && std::int64_t{now} < std::int64_t{failureTime} + durationSeconds;
}

int ipv6FailureTime() { return g_ipv6FailureTime.load(std::memory_order_relaxed); }

void setIPv6FailureTime(int time) { g_ipv6FailureTime.store(time, std::memory_order_relaxed); }

void setConnectTCPHostAsyncCache() { setIPv6FailureTime(qel::unixTimestamp()); }

void clearConnectTCPHostAsyncCache() { setIPv6FailureTime(0); }

}  // namespace internal
}  // namespace vtnet
