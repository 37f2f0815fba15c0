#include "auf/log/core/in_flight.hpp"

#include <mutex>

#include "platform/system/clock.hpp"

namespace auf::internal {

bool InFlightCalls::waitForInFlightCalls(unsigned us) {
    const std::lock_guard lock(waitMutex_);
    const auto deadline = qel::internal::Deadline::after(us);
    const auto allLeft = [this] { return awaited_ == 0; };

    // One bit tells only two generations apart, so those that an earlier wait gave up on must have left
    // first.
    if (!deadline.pollUntil(allLeft)) return false;
    awaited_ += static_cast<std::int32_t>(count_.fetch_xor(kGeneration) & ~kGeneration);
    return deadline.pollUntil(allLeft);
}

}  // namespace auf::internal
