#include "auf/random/process_rng.hpp"

#include <atomic>
#include <new>

#include "auf/random.hpp"

namespace auf {
namespace {

constinit std::atomic<UniformRNG*> g_processRng = nullptr;

}  // namespace

void internal::startProcessRng() {
    g_processRng.store(new (std::nothrow) UniformRNG, std::memory_order_release);
}

void internal::stopProcessRng() { delete g_processRng.exchange(nullptr, std::memory_order_acq_rel); }

std::uint64_t randomUInt64() {
    if (UniformRNG* const rng = g_processRng.load(std::memory_order_acquire)) return rng->randomUInt64();
    std::uint64_t value = 0;
    return qel::fillFromOsEntropyPool(&value, sizeof value) ? value : 0;
}

}  // namespace auf
