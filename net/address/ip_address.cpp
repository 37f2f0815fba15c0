/*
 * Implements the IPv4 and IPv6 values: conversion between bytes, numbers and text, classification
 * by address range, and IPv4 addresses embedded under NAT64 prefixes. Bytes are kept in network
 * order. IPv4 ranges are tested on a 32-bit number, IPv6 ranges on the leading bytes, and the
 * embedding methods share one table of byte positions. Text has to pass addressLiteralFamily()
 * before the system parses it.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "net/address/address_literal.hpp"
#include "qel/socket.hpp"
#include "vtnet/address.hpp"

namespace vtnet {
namespace {

// Shifting gives the same number on any host byte order: C0 00 02 01 reads as 0xC0000201. The
// bytes are widened first so that the shift by 24 cannot overflow a signed int.
std::uint32_t readBigEndian(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           std::uint32_t{bytes[3]};
}

void writeBigEndian(std::uint32_t value, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

// `network` must have its host bits clear, or contains() can never match. `length` runs from 1 to
// 32, since a shift by 32 would be undefined.
struct Block {
    std::uint32_t network;
    unsigned length;

    bool contains(std::uint32_t address) const {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - length);
        return (address & mask) == network;
    }
};

constexpr Block kLoopback{0x7F000000, 8};
constexpr Block kLinkLocal{0xA9FE0000, 16};
constexpr Block kMulticast{0xE0000000, 4};

// Wider than the usual three private networks; the last block also covers the broadcast address
// 255.255.255.255.
constexpr std::array kPrivate{
    Block{0x0A000000, 8},   // 10.0.0.0/8
    Block{0x64400000, 10},  // 100.64.0.0/10, shared address space of carrier-grade NAT
    Block{0xAC100000, 12},  // 172.16.0.0/12
    Block{0xC0000000, 24},  // 192.0.0.0/24, protocol assignments
    Block{0xC0A80000, 16},  // 192.168.0.0/16
    Block{0xC6120000, 15},  // 198.18.0.0/15, benchmarking
    Block{0xF0000000, 4},   // 240.0.0.0/4
};

// The networks set aside for examples in documentation.
constexpr std::array kReserved{
    Block{0xC0000200, 24},  // 192.0.2.0/24
    Block{0xC6336400, 24},  // 198.51.100.0/24
    Block{0xCB007100, 24},  // 203.0.113.0/24
};

bool inAny(std::span<const Block> blocks, std::uint32_t address) {
    return std::ranges::any_of(blocks, [address](const Block& block) { return block.contains(address); });
}

// Where a NAT64 prefix of each length puts the 4 bytes of an IPv4 address. Byte 8 is never used.
struct Embedding {
    unsigned prefixLength;
    std::array<unsigned char, 4> positions;
};

constexpr std::array<Embedding, 6> kEmbeddings{{
    {32, {4, 5, 6, 7}},
    {40, {5, 6, 7, 9}},
    {48, {6, 7, 9, 10}},
    {56, {7, 9, 10, 11}},
    {64, {9, 10, 11, 12}},
    {96, {12, 13, 14, 15}},
}};

// Null for a length outside the table, such as 44, which the callers turn into false.
const Embedding* embeddingOf(unsigned prefixLength) {
    const auto* found = std::ranges::find(kEmbeddings, prefixLength, &Embedding::prefixLength);
    return found == kEmbeddings.end() ? nullptr : found;
}

bool allZero(std::span<const unsigned char> bytes) {
    return std::ranges::all_of(bytes, [](unsigned char byte) { return byte == 0; });
}

// The IPv4 address in the last 4 bytes of a mapped value.
std::optional<IPv4> mappedIPv4(const IPv6& address) {
    // Stricter than IPv4::fromIPv6(), which also accepts the compatible and translated forms.
    if (!address.isIPv4Mapped()) return std::nullopt;
    IPv4 result;
    result.fromBytes(address.bytes + 12);
    return result;
}

}  // namespace

bool IPv4::operator==(const IPv4& other) const { return std::ranges::equal(bytes, other.bytes); }

bool IPv4::operator<(const IPv4& other) const {
    return std::ranges::lexicographical_compare(bytes, other.bytes);
}

bool IPv4::asInt32(unsigned& out) const {
    out = readBigEndian(bytes);
    return true;
}

bool IPv4::fromInt32(unsigned value) {
    writeBigEndian(value, bytes);
    return true;
}

// Copies exactly 4 bytes, so `source` must hold that many.
bool IPv4::fromBytes(const unsigned char* source) {
    std::memcpy(bytes, source, sizeof bytes);
    return true;
}

bool IPv4::asString(char* buffer, unsigned size) const {
    return qel::ipPresentationString(qel::kSocketFamilyIPv4, bytes, buffer, size);
}

bool IPv4::fromString(const char* text) {
    // The system's parser also takes forms such as "1.2" or "0x7f.1", which are names rather than literals.
    if (!text || internal::addressLiteralFamily(text) != qel::kSocketFamilyIPv4) return false;
    // Parsed into a local array so that a failure leaves the address as it was.
    unsigned char parsed[4];
    if (!qel::ipFromPresentationString(qel::kSocketFamilyIPv4, parsed, text)) return false;
    return fromBytes(parsed);
}

bool IPv4::fromIPv6(const IPv6& address) {
    if (!address.isIPv4Mapped() && !address.isIPv4Compatible() && !address.isIPv4Translated()) return false;
    return fromBytes(address.bytes + 12);
}

bool IPv4::isAny() const { return readBigEndian(bytes) == 0; }
bool IPv4::isLoopback() const { return kLoopback.contains(readBigEndian(bytes)); }
bool IPv4::isLinkLocal() const { return kLinkLocal.contains(readBigEndian(bytes)); }
bool IPv4::isMulticast() const { return kMulticast.contains(readBigEndian(bytes)); }
bool IPv4::isPrivate() const { return inAny(kPrivate, readBigEndian(bytes)); }
bool IPv4::isReserved() const { return inAny(kReserved, readBigEndian(bytes)); }

// Global is whatever no other test claims, so a new category has to be added here too.
bool IPv4::isGlobal() const {
    return !isAny() && !isLoopback() && !isLinkLocal() && !isPrivate() && !isMulticast() && !isReserved();
}

IPv6::IPv6(const IPv4& address) { fromIPv4(address); }

bool IPv6::operator==(const IPv6& other) const { return std::ranges::equal(bytes, other.bytes); }

bool IPv6::operator<(const IPv6& other) const {
    return std::ranges::lexicographical_compare(bytes, other.bytes);
}

// False, with `out` untouched, unless the address is mapped, compatible or translated.
bool IPv6::asInt32(unsigned& out) const {
    IPv4 embedded;
    return embedded.fromIPv6(*this) && embedded.asInt32(out);
}

bool IPv6::fromInt32(unsigned value) {
    IPv4 address;
    address.fromInt32(value);
    return fromIPv4(address);
}

bool IPv6::fromBytes(const unsigned char* source) {
    std::memcpy(bytes, source, sizeof bytes);
    return true;
}

bool IPv6::fromIPv4(const IPv4& address) {
    // Clears the whole value first, since the object may already hold another address.
    std::ranges::fill(bytes, 0);
    if (address.isAny()) return true;  // :: rather than ::ffff:0.0.0.0
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    std::ranges::copy(address.bytes, bytes + 12);
    return true;
}

bool IPv6::asString(char* buffer, unsigned size) const {
    return qel::ipPresentationString(qel::kSocketFamilyIPv6, bytes, buffer, size);
}

bool IPv6::fromString(const char* text) {
    if (!text) return false;
    switch (internal::addressLiteralFamily(text)) {
    case qel::kSocketFamilyIPv6: {
        unsigned char parsed[16];
        return qel::ipFromPresentationString(qel::kSocketFamilyIPv6, parsed, text) && fromBytes(parsed);
    }
    case qel::kSocketFamilyIPv4: {
        IPv4 address;
        return address.fromString(text) && fromIPv4(address);
    }
    default: return false;
    }
}

bool IPv6::isIPv4Mapped() const { return allZero({bytes, 10}) && bytes[10] == 0xFF && bytes[11] == 0xFF; }

bool IPv6::isIPv4Compatible() const { return allZero({bytes, 12}) && !isLoopback(); }

// The form ::ffff:0:a.b.c.d, with the FF pair two bytes earlier than in a mapped address.
bool IPv6::isIPv4Translated() const {
    return allZero({bytes, 8}) && bytes[8] == 0xFF && bytes[9] == 0xFF && bytes[10] == 0 && bytes[11] == 0;
}

bool IPv6::isAny() const { return allZero(bytes); }
bool IPv6::isLoopback() const { return allZero({bytes, 15}) && bytes[15] == 1; }
// The mask keeps the top two bits of the second byte, so fe80 to febf match.
bool IPv6::isLinkLocal() const { return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80; }
bool IPv6::isMulticast() const { return bytes[0] == 0xFF; }
// Ignores the lowest bit, so both fc and fd match.
bool IPv6::isPrivate() const { return (bytes[0] & 0xFE) == 0xFC; }
// The mask keeps three bits, so first bytes 20 to 3F match.
bool IPv6::isGlobal() const { return (bytes[0] & 0xE0) == 0x20 || bytes[0] == 0x11; }

// The remainder that no other category claims, unlike IPv4::isReserved(), which tests a fixed
// list.
bool IPv6::isReserved() const {
    return !isAny() && !isLoopback() && !isLinkLocal() && !isPrivate() && !isMulticast() && !isGlobal() &&
           !isIPv4Compatible() && !isIPv4Mapped() && !isIPv4Translated();
}

// Overwrites only the four mapped positions; the prefix and all other bytes stay as the caller set
// them.
bool IPv6::embedIPv4(const IPv4& address, unsigned prefixLength) {
    const Embedding* embedding = embeddingOf(prefixLength);
    if (!embedding) return false;
    for (unsigned i = 0; i < 4; ++i) bytes[embedding->positions[i]] = address.bytes[i];
    return true;
}

bool IPv6::embedIPv4(const IPv6& mapped, unsigned prefixLength) {
    const std::optional<IPv4> address = mappedIPv4(mapped);
    return address && embedIPv4(*address, prefixLength);
}

bool IPv6::hasEmbeddedIPv4(const IPv4& wellKnown, unsigned& prefixLength) const {
    const Embedding* match = nullptr;
    for (const Embedding& embedding : kEmbeddings) {
        const bool found = std::ranges::equal(
            embedding.positions, wellKnown.bytes,
            [this](unsigned char position, unsigned char byte) { return bytes[position] == byte; });
        if (!found) continue;
        if (match) return false;  // Ambiguous: the prefix length cannot be told.
        match = &embedding;
    }
    if (!match) return false;
    prefixLength = match->prefixLength;
    return true;
}

bool IPv6::hasEmbeddedIPv4(const IPv6& mappedWellKnown, unsigned& prefixLength) const {
    const std::optional<IPv4> address = mappedIPv4(mappedWellKnown);
    return address && hasEmbeddedIPv4(*address, prefixLength);
}

bool IPv6::maskEmbeddedIPv4(unsigned prefixLength) {
    const Embedding* embedding = embeddingOf(prefixLength);
    if (!embedding) return false;
    for (const unsigned char position : embedding->positions) bytes[position] = 0;
    return true;
}

// Compares all 16 bytes after clearing the embedded ones, so `prefix` must be zero there and any
// suffix must match too. With 2001:db8:: and length 32, 2001:db8:c000:201:: gives 192.0.2.1.
bool IPv6::extractEmbeddedIPv4(const IPv6& prefix, unsigned prefixLength, IPv4& out) const {
    const Embedding* embedding = embeddingOf(prefixLength);
    if (!embedding) return false;
    IPv6 masked = *this;
    masked.maskEmbeddedIPv4(prefixLength);
    if (!(masked == prefix)) return false;
    // Read from this address, because `masked` has lost these bytes.
    for (unsigned i = 0; i < 4; ++i) out.bytes[i] = bytes[embedding->positions[i]];
    return true;
}

void IPv6::maskHost(unsigned prefixLength) {
    // Nothing to clear, and bytes[whole] below would lie past the end.
    if (prefixLength >= 128) return;
    const unsigned whole = prefixLength / 8;
    const unsigned bits = prefixLength % 8;
    unsigned next = whole;
    if (bits != 0) {
        // For length 20, `whole` is 2 and `bits` is 4: byte 2 keeps its upper half through the
        // mask F0, and bytes 3 to 15 are cleared.
        bytes[whole] &= static_cast<unsigned char>(0xFF << (8 - bits));
        ++next;
    }
    std::fill(bytes + next, bytes + 16, 0);
}

}  // namespace vtnet
