// Universally unique identifiers, as RFC 4122 defines them.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

namespace auf {

// A 16-byte identifier: time-based (version 1), name-based (3 and 5) or random (4). A plain value, which
// any thread may use; only createWithNodeID shares state, and that under a lock of its own.
class VANTREL_API UUID {
public:
    // The nil identifier, all zeros, which is also what a failed parse gives.
    UUID() = default;

    // Version 1: the time in 100 ns since 1582-10-15 and a clock sequence that moves on whenever the time
    // fails to. `isNotHardwareAddress` says that `nodeId` is no network card's address; it is then marked
    // as such, as it also is when it has more than 48 bits.
    static UUID createWithNodeID(unsigned long long nodeId, bool isNotHardwareAddress);

    // Version 3 (MD5) when `useMd5` is set, else version 5 (SHA-1), of the name space's identifier and the
    // name's `length` bytes. The same name in the same space always gives the same identifier.
    static UUID createWithName(const char* name, unsigned length, const UUID& nameSpace, bool useMd5);

    // Version 4: 122 random bits, from auf::randomUInt64.
    static UUID createWithRNG();

    // The 36 characters of the text form, in either case. Nil for anything else, and for an identifier of
    // another version than 1, 3, 4 or 5 or of another variant than RFC 4122's.
    static UUID parseFromString(const char* text);

    // The 16 bytes of the binary form, with the same test.
    static UUID parseFromBinary(const unsigned char* bytes);

    // 36 lower-case characters and a terminator, so `out` has room for 37.
    void toString(char* out) const;

    // 16 bytes in network order.
    void toBinary(unsigned char* out) const;

    // The version field, as listed above; 0 for the nil identifier.
    int version() const { return timeHiAndVersion_ >> 12; }

    bool operator==(const UUID& other) const;
    bool operator!=(const UUID& other) const { return !(*this == other); }

    bool checkInvariant() const { return true; }

private:
    UUID(unsigned short clockSequence, unsigned long long timestamp, unsigned long long node, int version);
    UUID(const unsigned char* digest, unsigned length, int version);
    explicit UUID(const unsigned char* networkOrder);

    // The integers in host order.
    std::uint32_t timeLow_ = 0;
    std::uint16_t timeMid_ = 0;
    std::uint16_t timeHiAndVersion_ = 0;
    std::uint8_t clockSeqHiAndReserved_ = 0;
    std::uint8_t clockSeqLow_ = 0;
    std::uint8_t node_[6] = {};
};

// This installation's identifier for the current user: made at the first start from the node identity,
// kept in the configuration store under "node_uuid", and reloaded by each start. Nil before the first start.
VANTREL_API UUID sysInfoNodeUUID();

}  // namespace auf
