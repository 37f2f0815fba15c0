/*
 * Checks identifiers in their text and binary forms, and the name-based, random and time-based
 * ways of making them. Helpers take the timestamp and the clock sequence back out of the binary
 * form, so that tests can compare these fields on their own. The name-based and time-based tests
 * run in the runtime fixture, while parsing and random creation are tested without it.
 */
#include "auf/uuid.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qel/clock.hpp"
#include "tests/support/runtime.hpp"

namespace {

std::string text(const auf::UUID& uuid) {
    // Room for 36 characters and the NUL. The fill makes a position that toString skips show up in
    // the text.
    char buffer[37];
    std::memset(buffer, '#', sizeof buffer);
    uuid.toString(buffer);
    return {buffer, std::strlen(buffer)};
}

const auf::UUID kDns = auf::UUID::parseFromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

// The 60-bit time of a version 1 identifier, in 100 ns since 1582-10-15.
std::uint64_t timestampOf(const auf::UUID& uuid) {
    unsigned char bytes[16];
    uuid.toBinary(bytes);
    std::uint64_t time = 0;
    // The most significant bytes of the time come last in the layout. For f81d4fae-7dec-11d0 the
    // loop gives 0x11D07DECF81D4FAE, and the mask below drops the version digit, leaving
    // 0x01D07DECF81D4FAE.
    for (const int i : {6, 7, 4, 5, 0, 1, 2, 3}) time = time << 8 | bytes[i];
    return time & 0x0FFF'FFFF'FFFF'FFFF;
}

unsigned clockSequenceOf(const auf::UUID& uuid) {
    unsigned char bytes[16];
    uuid.toBinary(bytes);
    // The top two bits of byte 8 hold the variant; bytes a7 65 give 0x2765.
    return (bytes[8] & 0x3FU) << 8 | bytes[9];
}

// Name-based identifiers hash with the providers that a start chooses.
using UuidWhileRunning = test::RuntimeTest;

TEST_F(UuidWhileRunning, NameBasedMatchPublishedExamples) {
    struct Case {
        const char* name;
        bool md5;
        const char* expected;
    };
    for (const Case& c : {Case{"www.example.com", true, "5df41881-3aed-3515-88a7-2f4a814cf09e"},
                          Case{"www.example.com", false, "2ed6657d-e927-568b-95e1-2665a8aea6a2"},
                          Case{"python.org", true, "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
                          Case{"python.org", false, "886313e1-3b8a-5372-9b90-0c9aee199e5d"}}) {
        SCOPED_TRACE(c.expected);
        const auf::UUID uuid =
            auf::UUID::createWithName(c.name, static_cast<unsigned>(std::strlen(c.name)), kDns, c.md5);
        EXPECT_EQ(text(uuid), c.expected);
        EXPECT_EQ(uuid.version(), c.md5 ? 3 : 5);
    }
}

TEST(Uuid, TextAndBinaryFormsRoundTrip) {
    const auf::UUID parsed = auf::UUID::parseFromString("F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6");
    EXPECT_EQ(text(parsed), "f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
    EXPECT_EQ(parsed.version(), 1);

    unsigned char bytes[16];
    parsed.toBinary(bytes);
    // The bytes stand in the order of the text, whatever the byte order of the machine.
    const unsigned char expected[16] = {0xf8, 0x1d, 0x4f, 0xae, 0x7d, 0xec, 0x11, 0xd0,
                                        0xa7, 0x65, 0x00, 0xa0, 0xc9, 0x1e, 0x6b, 0xf6};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
    EXPECT_EQ(auf::UUID::parseFromBinary(bytes), parsed);
    EXPECT_EQ(auf::UUID::parseFromString(text(parsed).c_str()), parsed);

    const auf::UUID random = auf::UUID::createWithRNG();
    EXPECT_EQ(random.version(), 4);
    EXPECT_EQ(auf::UUID::parseFromString(text(random).c_str()), random);
    EXPECT_NE(auf::UUID::createWithRNG(), random);
}

TEST(Uuid, InvalidFormsParseToNil) {
    const auf::UUID nil;
    EXPECT_EQ(text(nil), "00000000-0000-0000-0000-000000000000");
    for (const char* invalid : {
             "",
             "f81d4fae-7dec-11d0-a765-00a0c91e6bf",    // short
             "f81d4fae-7dec-11d0-a765-00a0c91e6bf60",  // long
             "f81d4fae-7dec-11d0-a765_00a0c91e6bf6",   // no dash
             "f81d4fae7-dec-11d0-a765-00a0c91e6bf6",   // dash elsewhere
             "f81d4fae-7dec-11d0-a765-00a0c91e6bfg",   // not hexadecimal
             "f81d4fae-7dec-21d0-a765-00a0c91e6bf6",   // version 2
             "f81d4fae-7dec-61d0-a765-00a0c91e6bf6",   // version 6
             "f81d4fae-7dec-11d0-7765-00a0c91e6bf6",   // another variant
             "00000000-0000-0000-0000-000000000000",
         }) {
        SCOPED_TRACE(invalid);
        // Nil is also the result of a failure, so a caller cannot tell the all-zero text from a
        // bad one.
        EXPECT_EQ(auf::UUID::parseFromString(invalid), nil);
    }
    EXPECT_EQ(auf::UUID::parseFromString(nullptr), nil);
    EXPECT_EQ(auf::UUID::parseFromBinary(nullptr), nil);
}

using TimeBasedUuid = test::RuntimeTest;

TEST_F(TimeBasedUuid, CarryTheTimeAndNeverRepeat) {
    // From 1582-10-15 to 1970-01-01 there are 12,219,292,800 s, each of 10,000,000 units.
    constexpr std::uint64_t kGregorianToUnixUnits = 122'192'928'000'000'000;
    // Rounded down to a whole millisecond, so that a timestamp built on a coarser wall time is not
    // taken for an early one.
    const std::uint64_t before = qel::utcHpTimestamp() / 10'000 * 10'000 + kGregorianToUnixUnits;
    std::set<std::string> seen;
    auf::UUID previous = auf::UUID::createWithNodeID(0x0000'1234'5678'9ABC, false);
    for (int i = 0; i < 2000; ++i) {
        const auf::UUID next = auf::UUID::createWithNodeID(0x0000'1234'5678'9ABC, false);
        ASSERT_TRUE(seen.insert(text(next)).second);
        // Later in time, or with a new clock sequence where the time went back.
        ASSERT_TRUE(timestampOf(next) > timestampOf(previous) ||
                    clockSequenceOf(next) != clockSequenceOf(previous));
        previous = next;
    }
    const std::uint64_t after = qel::utcHpTimestamp() + kGregorianToUnixUnits;
    EXPECT_GE(timestampOf(previous), before);
    EXPECT_LE(timestampOf(previous), after + 20'000);  // the microseconds may add up to 2 ms

    EXPECT_EQ(previous.version(), 1);
    // The node is the last 12 digits, after 20 digits and four dashes.
    EXPECT_EQ(text(previous).substr(24), "123456789abc");
}

TEST_F(TimeBasedUuid, AreUniqueAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<std::string>> made(kThreads);
    test::onThreads(kThreads, [&](int i) {
        for (int j = 0; j < kEach; ++j) {
            // Each thread appends to its own vector and the outer one keeps its size, so no lock
            // is needed. With one node for all, only the time and the clock sequence can tell the
            // identifiers apart.
            made[static_cast<std::size_t>(i)].push_back(text(auf::UUID::createWithNodeID(7, false)));
        }
    });
    std::set<std::string> all;
    for (const auto& texts : made) all.insert(texts.begin(), texts.end());
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

TEST_F(TimeBasedUuid, MarkNodesThatAreNoHardwareAddress) {
    // The flag sets the lowest bit of the node's first byte, so 12 becomes 13.
    EXPECT_EQ(text(auf::UUID::createWithNodeID(0x0000'1234'5678'9ABC, true)).substr(24), "133456789abc");
    // This value needs more than 48 bits, so it is marked even without the flag: the low 48 bits
    // hold 2, and the first byte turns from 00 to 01.
    EXPECT_EQ(text(auf::UUID::createWithNodeID(0x0001'0000'0000'0002, false)).substr(24), "010000000002");
}

}  // namespace
