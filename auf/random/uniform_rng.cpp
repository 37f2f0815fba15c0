#include "auf/random.hpp"
#include "auf/random/unit_interval.hpp"

namespace auf {

UniformRNG::UniformRNG(SeedSource)
    : good_(qel::platformRNGCreate(handle_) && qel::platformRNGGood(handle_)) {}
UniformRNG::UniformRNG(unsigned) : UniformRNG() {}
UniformRNG::~UniformRNG() { qel::platformRNGDestroy(handle_); }

bool UniformRNG::init(SeedSource) { return true; }
bool UniformRNG::init(unsigned) { return true; }

std::uint64_t UniformRNG::randomUInt64() {
    std::uint64_t value = 0;
    return qel::platformRNGGetRandomUint64(handle_, value) ? value : 0;
}

unsigned UniformRNG::randomUInt() { return static_cast<unsigned>(randomUInt64()); }
double UniformRNG::randomDouble() { return internal::unitDouble(randomUInt()); }
float UniformRNG::randomFloat() { return internal::unitFloat(randomUInt()); }

}  // namespace auf
