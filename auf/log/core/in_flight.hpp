// How something that threads use without a lock can be taken away from them.
#pragma once

#include <atomic>
#include <cstdint>

#include "auf/mutex.hpp"

namespace auf::internal {

// Users count themselves in and out. A remover first makes the thing unreachable, and then waits only for the
// calls that had begun by then, however many new ones keep coming.
class InFlightCalls {
public:
    class Scope {
    public:
        explicit Scope(InFlightCalls& calls) : calls_(calls), entered_(calls.count_.fetch_add(1)) {}
        ~Scope() {
            if (((calls_.count_.fetch_sub(1) ^ entered_) & kGeneration) != 0) --calls_.awaited_;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        InFlightCalls& calls_;
        const std::uint32_t entered_;
    };

    // False when the time ran out. The caller must not be in flight itself.
    [[nodiscard]] bool waitForInFlightCalls(unsigned us);

    bool isIdle() const { return (count_ & ~kGeneration) == 0; }

private:
    static constexpr std::uint32_t kGeneration = 0x80000000;

    std::atomic<std::uint32_t> count_ = 0;  // under a bit that each wait flips
    std::atomic<std::int32_t> awaited_ = 0;
    UncheckedMutex waitMutex_{"InFlightCalls"};
};

}  // namespace auf::internal
