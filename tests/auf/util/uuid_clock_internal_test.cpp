/*
 * Feeds UuidClock chosen wall times and microsecond counters to check how its timestamps stay
 * distinct, and checks how nodeUuidFromStore picks between a stored text and a fallback. A clock
 * reading depends on the start values and on the readings before it, so the order of the calls
 * matters.
 */
#include <gtest/gtest.h>

#include "auf/util/node_uuid.hpp"
#include "auf/util/uuid_clock.hpp"

namespace {

using auf::internal::UuidClock;

constexpr std::uint64_t kMs = 10'000;
constexpr std::uint64_t kWallTime = 139'000'000'000'000'000;

TEST(UuidClock, AddsTheMicrosecondsAndCountsRepeats) {
    UuidClock clock;
    clock.start(kWallTime, 5'000'123, 77);
    // 123 us into the millisecond at the start, and 10 us later.
    UuidClock::Reading reading = clock.next(kWallTime, 5'000'133);
    // 133 us are 1330 units of 100 ns.
    EXPECT_EQ(reading.timestamp, kWallTime + 1330);
    EXPECT_EQ(reading.clockSequence, 77);

    // Ten equal times: the first nine count up, the tenth takes a new clock sequence.
    for (unsigned repeat = 1; repeat < 10; ++repeat) {
        reading = clock.next(kWallTime, 5'000'133);
        EXPECT_EQ(reading.timestamp, kWallTime + 1330 + repeat);
        EXPECT_EQ(reading.clockSequence, 77);
    }
    // One microsecond holds ten units, so 1330 to 1339 are used up; going on to 1340 would run
    // into the next microsecond.
    reading = clock.next(kWallTime, 5'000'133);
    EXPECT_EQ(reading.timestamp, kWallTime + 1330);
    EXPECT_EQ(reading.clockSequence, 78);

    // A later time starts counting again.
    reading = clock.next(kWallTime + kMs, 5'000'133);
    EXPECT_EQ(reading.timestamp, kWallTime + kMs + 1330);
    EXPECT_EQ(reading.clockSequence, 78);
}

TEST(UuidClock, TakesANewClockSequenceWhenTheTimeGoesBack) {
    UuidClock clock;
    clock.start(kWallTime, 0, 0xFFFF);
    EXPECT_EQ(clock.next(kWallTime + kMs, 0).clockSequence, 0xFFFF);
    const UuidClock::Reading reading = clock.next(kWallTime, 0);
    EXPECT_EQ(reading.timestamp, kWallTime);
    // The sequence wraps in 16 bits, from 0xFFFF to 0.
    EXPECT_EQ(reading.clockSequence, 0);
}

TEST(NodeUuid, KeepsAStoredIdentifierAndPassesOverAnOverlongText) {
    const auf::UUID kept = auf::UUID::parseFromString("f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
    const char* stored = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    EXPECT_EQ(auf::internal::nodeUuidFromStore(stored, kept), auf::UUID::parseFromString(stored));
    EXPECT_EQ(auf::internal::nodeUuidFromStore(nullptr, kept), kept);
    EXPECT_EQ(auf::internal::nodeUuidFromStore("6ba7b810-9dad-11d1-80b4-00c04fd430c8 ", kept), kept);
    // This text has the right length but version 2, so it yields the nil identifier and not the
    // fallback.
    EXPECT_EQ(auf::internal::nodeUuidFromStore("6ba7b810-9dad-21d1-80b4-00c04fd430c8", kept), auf::UUID());
}

}  // namespace
