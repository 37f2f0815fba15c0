#include <mutex>
#include <new>

#include "auf/random/unit_interval.hpp"
#include "auf/random/xorshift_state.hpp"
#include "qel/clock.hpp"

namespace auf {

using internal::XorshiftState;
using internal::XorshiftWords;

XorshiftRNG::XorshiftRNG(unsigned seed) : state_(new(std::nothrow) XorshiftState) { init(seed); }
XorshiftRNG::XorshiftRNG(SeedSource source) : state_(new(std::nothrow) XorshiftState) { init(source); }
XorshiftRNG::~XorshiftRNG() { delete state_; }

bool XorshiftRNG::init(unsigned seed) {
    if (!state_) return true;
    const std::lock_guard lock(state_->mutex);
    state_->words = {seed, seed, seed, seed};
    internal::mixSeed(state_->words);
    good_ = true;
    return true;
}

bool XorshiftRNG::init(SeedSource source) {
    XorshiftWords words;
    switch (source) {
    case SeedSource::kClock:
        words.fill(qel::usFromHp(static_cast<std::int64_t>(qel::highPrecisionTimestamp())));
        break;
    case SeedSource::kPlatform:
    case SeedSource::kPlatformOrClock: {
        UniformRNG platform;
        if (!platform.isGood()) {
            if (source == SeedSource::kPlatformOrClock) return init(SeedSource::kClock);
            good_ = false;
            return false;
        }
        for (std::uint32_t& word : words) word = platform.randomUInt();
        break;
    }
    default: good_ = false; return false;
    }
    if (!state_) return false;
    const std::lock_guard lock(state_->mutex);
    state_->words = words;
    internal::mixSeed(state_->words);
    good_ = true;
    return true;
}

unsigned XorshiftRNG::randomUInt() {
    if (!state_) return 0;
    const std::lock_guard lock(state_->mutex);
    return internal::xorshiftStep(state_->words);
}

double XorshiftRNG::randomDouble() { return internal::unitDouble(randomUInt()); }
float XorshiftRNG::randomFloat() { return internal::unitFloat(randomUInt()); }

bool XorshiftRNG::isGood() const { return good_ && state_; }

}  // namespace auf
