// Random number generators.
//
// UniformRNG draws from the system's cryptographic generator, for keys and identifiers. XorshiftRNG is fast
// and can be seeded, for simulations and jitter; GaussianRNG gives normally distributed values from one.
// None of them may be copied: each owns what it draws from.
#pragma once

#include <cstdint>

#include "qel/random.hpp"

namespace auf {

// Where a seedable generator takes its seed from.
enum class SeedSource {
    kClock = 0,            // the microseconds since the library started
    kPlatform = 1,         // the system's cryptographic generator, or none at all
    kPlatformOrClock = 2,  // that generator, or the clock where the system has none
};

// The system's cryptographic generator. It takes no lock, and any thread may draw from it.
class VANTREL_API UniformRNG {
public:
    // Neither the seed nor the source matters: the system seeds itself.
    explicit UniformRNG(SeedSource source = SeedSource::kClock);
    explicit UniformRNG(unsigned seed);
    ~UniformRNG();
    UniformRNG(const UniformRNG&) = delete;
    UniformRNG& operator=(const UniformRNG&) = delete;

    // Do nothing, and return true.
    bool init(SeedSource source);
    bool init(unsigned seed);

    // 0 when the system fails to give a value.
    std::uint64_t randomUInt64();
    unsigned randomUInt();
    double randomDouble();  // in [0, 1)
    float randomFloat();    // in [0, 1]: 1 where rounding to float reaches it

    static unsigned maxRandomUInt() { return 0xFFFFFFFF; }

    // Whether the system's generator opened.
    bool isGood() const { return good_; }

private:
    qel::PlatformRNGHandle handle_ = 0;
    bool good_ = false;
};

namespace internal {
struct XorshiftState;
}  // namespace internal

// Marsaglia's xorshift128. Each draw takes a lock of its own, so threads may share one generator; a seed
// then reproduces the sequence as a whole, but not what each thread draws.
class VANTREL_API XorshiftRNG {
public:
    explicit XorshiftRNG(unsigned seed);
    explicit XorshiftRNG(SeedSource source = SeedSource::kClock);
    ~XorshiftRNG();
    XorshiftRNG(const XorshiftRNG&) = delete;
    XorshiftRNG& operator=(const XorshiftRNG&) = delete;

    // Starts the sequence of that seed again. True.
    bool init(unsigned seed);

    // False, with the state unchanged and the generator no longer good, when kPlatform finds no system
    // generator, or for a source that is none of the three.
    bool init(SeedSource source);

    unsigned randomUInt();
    double randomDouble();  // in [0, 1)
    float randomFloat();    // in [0, 1]

    static unsigned maxRandomUInt() { return 0xFFFFFFFF; }

    bool isGood() const;

private:
    friend class GaussianRNG;

    internal::XorshiftState* state_;
    bool good_ = false;
};

// Standard normal values (mean 0, variance 1) by the ziggurat method of Marsaglia and Tsang. Threads may
// share one, as they may share a XorshiftRNG.
class VANTREL_API GaussianRNG {
public:
    explicit GaussianRNG(unsigned seed);
    explicit GaussianRNG(SeedSource source = SeedSource::kClock);
    ~GaussianRNG();
    GaussianRNG(const GaussianRNG&) = delete;
    GaussianRNG& operator=(const GaussianRNG&) = delete;

    // Seed the generator underneath and return true; a failed seeding shows in isGood().
    bool init(unsigned seed);
    bool init(SeedSource source);

    double randomDouble();

    bool isGood() const;

private:
    void buildTables();

    XorshiftRNG uniform_;
    std::uint32_t* k_ = nullptr;  // a layer's bound below which a draw is accepted at once
    double* w_ = nullptr;         // a layer's width, per unit of a draw
    double* f_ = nullptr;         // the density at a layer's inner edge
    bool built_ = false;
};

// 64 random bits from the library's own cryptographic generator, or 0 when the system has none. Any thread
// may call it. Outside a start of the library, each call opens the system's generator for itself.
VANTREL_API std::uint64_t randomUInt64();

}  // namespace auf
