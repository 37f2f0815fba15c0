#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "auf/random.hpp"
#include "auf/random/unit_interval.hpp"
#include "qel/memory.hpp"

namespace auf {
namespace {

// The ziggurat of 128 layers of equal area v under the normal density, whose base layer reaches r and has
// the tail beyond. Layers narrow towards the peak, at index 127.
constexpr int kLayers = 128;
constexpr std::uint32_t kLayerMask = kLayers - 1;
constexpr double kR = 3.442619855896652;
constexpr double kV = 0.009912563035336469;
constexpr double kTwoTo31 = 2147483648.0;
constexpr double kNoZero = 1e-12;  // keeps the logarithm of a zero draw finite

double density(double x) { return std::exp(-0.5 * x * x); }

// A draw's magnitude, which for INT_MIN does not fit an int.
std::uint32_t magnitude(std::int32_t j) {
    const auto bits = static_cast<std::uint32_t>(j);
    return j < 0 ? 0U - bits : bits;
}

template <typename T>
T* allocateTable() {
    return static_cast<T*>(qel::memMalloc(kLayers * sizeof(T)));
}

}  // namespace

GaussianRNG::GaussianRNG(unsigned seed) : uniform_(seed) { buildTables(); }
GaussianRNG::GaussianRNG(SeedSource source) : uniform_(source) { buildTables(); }

GaussianRNG::~GaussianRNG() {
    built_ = false;
    qel::memFree(k_);
    qel::memFree(w_);
    qel::memFree(f_);
}

void GaussianRNG::buildTables() {
    k_ = allocateTable<std::uint32_t>();
    w_ = allocateTable<double>();
    f_ = allocateTable<double>();
    if (!k_ || !w_ || !f_) return;

    // Each layer's width is the inner edge of the one below; the base's is the width of a rectangle of area
    // v at the base's height.
    double x = kR;
    double width = kV / density(kR);
    for (int i = 0; i < kLayers - 1; ++i) {
        k_[i] = static_cast<std::uint32_t>(x / width * kTwoTo31);
        w_[i] = width / kTwoTo31;
        f_[i] = density(x);
        width = x;
        x = std::sqrt(-2 * std::log(std::abs(kV / x + f_[i])));
    }
    // The peak has no inner part: every draw in it is tested against the curve.
    k_[kLayers - 1] = 0;
    w_[kLayers - 1] = width / kTwoTo31;
    f_[kLayers - 1] = 1;
    built_ = true;
}

bool GaussianRNG::init(unsigned seed) { return uniform_.init(seed); }

bool GaussianRNG::init(SeedSource source) {
    uniform_.init(source);
    return true;
}

double GaussianRNG::randomDouble() {
    if (!built_) return 0;
    auto draw = [this] { return static_cast<std::int32_t>(uniform_.randomUInt()); };
    std::int32_t j = draw();
    std::uint32_t i = static_cast<std::uint32_t>(j) & kLayerMask;
    for (;;) {
        if (magnitude(j) < k_[i]) return j * w_[i];  // inside the layer's rectangle, as nearly always
        if (i == 0) {
            double x;
            double y;
            do {
                x = std::log(internal::unitDouble(uniform_.randomUInt()) + kNoZero) / -kR;
                y = -std::log(internal::unitDouble(uniform_.randomUInt()) + kNoZero);
            } while (2 * y <= x * x);
            return j < 0 ? -(kR + x) : kR + x;
        }
        const double x = j * w_[i];
        const double height = f_[i - 1] + internal::unitDouble(uniform_.randomUInt()) * (f_[i] - f_[i - 1]);
        if (density(x) > height) return x;
        j = draw();
        i = static_cast<std::uint32_t>(j) & kLayerMask;
    }
}

bool GaussianRNG::isGood() const { return uniform_.isGood() && built_; }

}  // namespace auf
