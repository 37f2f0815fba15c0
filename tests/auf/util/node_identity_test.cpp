/*
 * Checks that the node identifiers survive a restart, are made afresh when their stored text is
 * unusable, and match what the configuration store holds. Each test starts and stops the library
 * itself, because a change to the store has to be in place before the start that reads it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "auf/lifecycle.hpp"
#include "auf/uuid.hpp"
#include "qel/config.hpp"
#include "qel/sysinfo.hpp"
#include "tests/platform/files/folders.hpp"

namespace {

std::string stored(const std::string& key) {
    std::string value = "(absent)";
    qel::configGetString(key, value);
    return value;
}

std::string text(const auf::UUID& uuid) {
    char buffer[37];
    uuid.toString(buffer);
    return buffer;
}

// Puts the value in the store of the next start.
void store(const std::string& key, const std::string& value) {
    ASSERT_TRUE(auf::init());
    ASSERT_TRUE(qel::configSetString(key, value));
    auf::stop();
}

TEST(NodeIdentity, IsMadeAtTheFirstStartAndKeptByTheNext) {
    std::filesystem::remove(test::configFile());
    ASSERT_TRUE(auf::init());
    const std::uint64_t id = qel::sysInfoNodeID();
    const auf::UUID uuid = auf::sysInfoNodeUUID();
    EXPECT_EQ(uuid.version(), 1);
    // The store holds the number as signed decimal, hence the cast from the unsigned identifier.
    EXPECT_EQ(stored("node_id2"), std::to_string(static_cast<std::int64_t>(id)));
    EXPECT_EQ(stored("node_uuid"), text(uuid));
    auf::stop();

    ASSERT_TRUE(auf::init());
    EXPECT_EQ(qel::sysInfoNodeID(), id);
    EXPECT_EQ(auf::sysInfoNodeUUID(), uuid);
    auf::stop();
}

TEST(NodeIdentity, WhatCannotBeReadIsMadeAgainAndSaved) {
    store("node_id2", "12 ");
    store("node_uuid", "6ba7b810-9dad-21d1-80b4-00c04fd430c8");  // version 2
    ASSERT_TRUE(auf::init());
    // The trailing space is enough to make the number unreadable, so it is replaced and not
    // trimmed.
    EXPECT_NE(stored("node_id2"), "12 ");
    EXPECT_EQ(stored("node_id2"), std::to_string(static_cast<std::int64_t>(qel::sysInfoNodeID())));
    const auf::UUID uuid = auf::sysInfoNodeUUID();
    EXPECT_EQ(uuid.version(), 1);
    EXPECT_EQ(stored("node_uuid"), text(uuid));
    auf::stop();

    // One with the top bit set is stored negative, and reads back as the same 64 bits.
    store("node_id2", "-2");
    ASSERT_TRUE(auf::init());
    // In 64-bit two's complement, -2 is 2^64 - 2.
    EXPECT_EQ(qel::sysInfoNodeID(), 0xFFFF'FFFF'FFFF'FFFEULL);
    auf::stop();
    // Left in place, the -2 would be read by the next start.
    std::filesystem::remove(test::configFile());
}

}  // namespace
