/*
 * Makes, parses, prints and compares 16-byte identifiers. Time-based ones take their timestamp and
 * clock sequence from one clock shared by the whole process under a mutex, name-based ones come
 * from a digest, and random ones from the random generator. Each of these ends in a constructor
 * that stamps the version and variant over the bits it was given. Parsing goes from text to bytes
 * to fields and only then checks version and variant. Failures are reported as a
 * default-constructed UUID, not by an error code.
 */
#include "auf/uuid.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <span>

#include "auf/mutex.hpp"
#include "auf/random.hpp"
#include "auf/util/uuid_clock.hpp"
#include "platform/text/ascii.hpp"
#include "qel/clock.hpp"
#include "qel/hash.hpp"

namespace auf {
namespace {

constexpr std::size_t kBinarySize = 16;
constexpr std::size_t kTextLength = 36;
// Positions in the text, which groups its digits as 8-4-4-4-12.
constexpr std::size_t kDashes[] = {8, 13, 18, 23};

constexpr int kTimeBased = 1;
constexpr int kMd5Based = 3;
constexpr int kRandom = 4;
constexpr int kSha1Based = 5;

constexpr std::uint8_t kVariantMask = 0x3F;
constexpr std::uint8_t kRfcVariant = 0x80;
constexpr std::uint16_t kVersionShift = 12;
constexpr unsigned long long kNodeBits = 0xFFFF'FFFF'FFFF;
constexpr unsigned long long kMulticastBit = 1ULL << 40;  // the lowest bit of the first byte

// From 1582-10-15, where the Gregorian calendar starts, to 1970.
constexpr std::uint64_t kGregorianToUnixMs = 12'219'292'800'000;
constexpr std::uint64_t kUnitsPerMs = 10'000;

// Looks only at the top bit of the variant byte, so 0xC0 passes as well as the 0x80 that the
// constructors here set.
bool validVersionAndVariant(int version, std::uint8_t clockSeqHiAndReserved) {
    return (version == kTimeBased || version == kMd5Based || version == kRandom || version == kSha1Based) &&
           (clockSeqHiAndReserved & kRfcVariant) != 0;
}

// The version goes into the top 4 bits.
std::uint16_t withVersion(std::uint16_t timeHi, int version) {
    // The top 4 bits of timeHi are lost: 0xABCD with version 4 becomes 0x4BCD.
    return static_cast<std::uint16_t>((timeHi & 0x0FFF) | static_cast<unsigned>(version) << kVersionShift);
}

// Now, at millisecond resolution, in 100 ns since the Gregorian calendar started.
std::uint64_t gregorianNow() {
    // The division cuts off what is below a millisecond; UuidClock::next fills that part from the
    // microsecond clock.
    return (qel::utcHpTimestamp() / kUnitsPerMs + kGregorianToUnixMs) * kUnitsPerMs;
}

unsigned microsecondsNow() { return qel::usFromHp(static_cast<std::int64_t>(qel::highPrecisionTimestamp())); }

// The clock is not thread-safe, so it may only be used with the mutex beside it held.
struct TimeBasedState {
    CheckedMutex mutex{"UUID"};
    internal::UuidClock clock;
};

TimeBasedState& timeBasedState() {
    // Built on first use, which the language makes safe when several threads arrive at once.
    static TimeBasedState state;
    return state;
}

// The digest of the name space's identifier followed by the name.
template <typename Hash>
bool nameDigest(std::span<const unsigned char> nameSpace, std::span<const unsigned char> name,
                std::array<unsigned char, 20>& digest) {
    // The order of the two updates is part of the result: swapping them would change every
    // name-based identifier. The digest has room for SHA-1's 20 bytes, and counts only when this
    // returns true.
    Hash hash;
    hash.update(nameSpace.data(), nameSpace.size());
    hash.update(name.data(), name.size());
    hash.finalize(digest.data());
    return hash.isGood();
}

}  // namespace

static_assert(sizeof(UUID) == kBinarySize);

// Spreads the timestamp over three fields, lowest 32 bits first, and keeps 60 bits of it, since
// the version takes the top 4. The clock sequence keeps 14 bits: 0xFFFF is stored as 0xBF and
// 0xFF.
UUID::UUID(unsigned short clockSequence, unsigned long long timestamp, unsigned long long node, int version)
    : timeLow_(static_cast<std::uint32_t>(timestamp)),
      timeMid_(static_cast<std::uint16_t>(timestamp >> 32)),
      timeHiAndVersion_(withVersion(static_cast<std::uint16_t>(timestamp >> 48), version)),
      clockSeqHiAndReserved_(static_cast<std::uint8_t>((clockSequence >> 8 & kVariantMask) | kRfcVariant)),
      clockSeqLow_(static_cast<std::uint8_t>(clockSequence)) {
    // The highest of the 48 bits go first: the shift is 40 for byte 0 and 0 for byte 5. Bits above
    // those 48 are dropped.
    for (std::size_t i = 0; i < std::size(node_); ++i) {
        node_[i] = static_cast<std::uint8_t>(node >> (8 * (std::size(node_) - 1 - i)));
    }
}

// Needs 16 readable bytes and takes them as they are; parseFromBinary does the checking. Building
// the fields by shifts makes the result independent of the machine's byte order.
UUID::UUID(const unsigned char* networkOrder) {
    timeLow_ = static_cast<std::uint32_t>(networkOrder[0]) << 24 |
               static_cast<std::uint32_t>(networkOrder[1]) << 16 |
               static_cast<std::uint32_t>(networkOrder[2]) << 8 | networkOrder[3];
    timeMid_ = static_cast<std::uint16_t>(networkOrder[4] << 8 | networkOrder[5]);
    timeHiAndVersion_ = static_cast<std::uint16_t>(networkOrder[6] << 8 | networkOrder[7]);
    clockSeqHiAndReserved_ = networkOrder[8];
    clockSeqLow_ = networkOrder[9];
    std::memcpy(node_, networkOrder + 10, sizeof node_);
}

// A SHA-1 digest is longer than an identifier: only its first 16 bytes count.
UUID::UUID(const unsigned char* digest, unsigned /*length*/, int version) : UUID(digest) {
    // The digest is already in the fields, so this overwrites 6 of its bits and leaves 122.
    timeHiAndVersion_ = withVersion(timeHiAndVersion_, version);
    clockSeqHiAndReserved_ = static_cast<std::uint8_t>((clockSeqHiAndReserved_ & kVariantMask) | kRfcVariant);
}

UUID UUID::createWithNodeID(unsigned long long nodeId, bool isNotHardwareAddress) {
    // Real network cards have this bit clear in their own address, so a made-up node cannot be
    // mistaken for one. A value over 48 bits counts as made up, because the constructor will cut
    // it.
    if (isNotHardwareAddress || nodeId > kNodeBits) nodeId |= kMulticastBit;

    TimeBasedState& state = timeBasedState();
    // Taken before the clocks are read, so that readings reach the shared clock in the order they
    // were made. Otherwise a thread that was held up could hand in an older time and make the
    // clock seem to go back.
    const std::lock_guard lock(state.mutex);
    const std::uint64_t wallTime = gregorianNow();
    const unsigned us = microsecondsNow();
    // Only the first identifier of the process starts the clock. The random clock sequence makes
    // it unlikely that two runs at the same time of day share their identifiers.
    if (!state.clock.started()) {
        state.clock.start(wallTime, us, static_cast<std::uint16_t>(randomUInt64() >> 48));
    }
    const internal::UuidClock::Reading reading = state.clock.next(wallTime, us);
    return {reading.clockSequence, reading.timestamp, nodeId, kTimeBased};
}

// The same name, name space and hash give the same identifier each time. A null name counts as an
// empty one, whatever its length says.
UUID UUID::createWithName(const char* name, unsigned length, const UUID& nameSpace, bool useMd5) {
    unsigned char space[kBinarySize];
    // The name space is hashed in network order, so that the result does not depend on the
    // machine.
    nameSpace.toBinary(space);
    std::array<unsigned char, 20> digest{};
    const std::span<const unsigned char> nameBytes(reinterpret_cast<const unsigned char*>(name),
                                                   name ? length : 0);
    if (!(useMd5 ? nameDigest<qel::MD5Hash> : nameDigest<qel::SHA1Hash>)(std::span(space), nameBytes,
                                                                         digest)) {
        return {};
    }
    return {digest.data(), useMd5 ? 16U : 20U, useMd5 ? kMd5Based : kSha1Based};
}

// Draws more bits than fit: the constructor keeps 14 of the clock sequence, 60 of the timestamp
// and 48 of the node, which makes 122 random bits.
UUID UUID::createWithRNG() {
    const auto clockSequence = static_cast<unsigned short>(randomUInt64());
    const std::uint64_t timestamp = randomUInt64();
    const std::uint64_t node = randomUInt64();
    return {clockSequence, timestamp, node, kRandom};
}

UUID UUID::parseFromString(const char* text) {
    // Looking at no more than 37 characters is enough to turn down longer text, such as the form
    // in braces.
    if (!text || strnlen(text, kTextLength + 1) != kTextLength) return {};
    unsigned char bytes[kBinarySize];
    std::size_t digits = 0;
    for (std::size_t i = 0; i < kTextLength; ++i) {
        const bool dash = std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes);
        if (dash) {
            if (text[i] != '-') return {};
            continue;
        }
        const int value = qel::ascii::hexValue(text[i]);
        if (value < 0) return {};
        // The first digit of a pair sets the whole byte and the second fills its low half: "4f"
        // gives 0x40, then 0x4F. The 32 digits cover all 16 bytes, so the array needs no initial
        // value.
        if (digits % 2 == 0) {
            bytes[digits / 2] = static_cast<unsigned char>(value << 4);
        } else {
            bytes[digits / 2] |= static_cast<unsigned char>(value);
        }
        ++digits;
    }
    return parseFromBinary(bytes);
}

// Sixteen zero bytes fail the variant check, so they come back as UUID() just like malformed
// input.
UUID UUID::parseFromBinary(const unsigned char* bytes) {
    if (!bytes) return {};
    const UUID parsed(bytes);
    return validVersionAndVariant(parsed.version(), parsed.clockSeqHiAndReserved_) ? parsed : UUID();
}

// The caller's buffer must hold 37 characters, the terminator included. Digits come out in lower
// case, while parsing leaves the case to hexValue.
void UUID::toString(char* out) const {
    std::snprintf(out, kTextLength + 1, "%08x-%04hx-%04hx-%02x%02x-%02x%02x%02x%02x%02x%02x", timeLow_,
                  timeMid_, timeHiAndVersion_, clockSeqHiAndReserved_, clockSeqLow_, node_[0], node_[1],
                  node_[2], node_[3], node_[4], node_[5]);
}

// The reverse of the constructor from network order: each field goes out with its highest byte
// first, 16 bytes in all.
void UUID::toBinary(unsigned char* out) const {
    const unsigned char bytes[kBinarySize] = {static_cast<unsigned char>(timeLow_ >> 24),
                                              static_cast<unsigned char>(timeLow_ >> 16),
                                              static_cast<unsigned char>(timeLow_ >> 8),
                                              static_cast<unsigned char>(timeLow_),
                                              static_cast<unsigned char>(timeMid_ >> 8),
                                              static_cast<unsigned char>(timeMid_),
                                              static_cast<unsigned char>(timeHiAndVersion_ >> 8),
                                              static_cast<unsigned char>(timeHiAndVersion_),
                                              clockSeqHiAndReserved_,
                                              clockSeqLow_,
                                              node_[0],
                                              node_[1],
                                              node_[2],
                                              node_[3],
                                              node_[4],
                                              node_[5]};
    std::memcpy(out, bytes, sizeof bytes);
}

// Compares the full binary form, so version and variant count too.
bool UUID::operator==(const UUID& other) const {
    unsigned char mine[kBinarySize];
    unsigned char theirs[kBinarySize];
    toBinary(mine);
    other.toBinary(theirs);
    return std::memcmp(mine, theirs, kBinarySize) == 0;
}

}  // namespace auf
