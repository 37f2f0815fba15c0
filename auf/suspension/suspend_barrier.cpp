#include "auf/suspension/suspend_barrier.hpp"

#include <utility>

#include "auf/lockfree/atomic_update.hpp"
#include "auf/suspension/suspension_operations.hpp"

namespace auf::internal {

SuspendBarrier::SuspendBarrier(IntrusivePtr<SuspensionManager> manager,
                               IntrusivePtr<FinalizationTask> request, std::uint32_t suspension,
                               std::size_t monitors)
    : manager_(std::move(manager)), request_(std::move(request)), suspension_(suspension), count_(monitors) {}

SuspendBarrier::~SuspendBarrier() = default;

void SuspendBarrier::fire() { manager_->suspendable(request_, suspension_); }

void SuspendBarrier::countDown() {
    if (atomicUpdate(count_, [](std::size_t& count) { count -= count != 0; }).before == 1) fire();
}

}  // namespace auf::internal
