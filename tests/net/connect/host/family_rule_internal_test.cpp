// The order in which a host connect tries a name's addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "net/connect/host/family_rule.hpp"
#include "net/connect/host/ipv6_quarantine.hpp"

namespace {

using vtnet::internal::FamilyState;

// Addresses as "4a", "6b": the family, then a name.
std::string order(const std::string& resolved) {
    std::deque<std::string> candidates;
    for (std::size_t i = 0; i + 1 < resolved.size(); i += 3) candidates.push_back(resolved.substr(i, 2));
    FamilyState state = FamilyState::kNoAttempt;
    std::string taken;
    while (!candidates.empty()) {
        if (!taken.empty()) taken += ' ';
        taken += vtnet::internal::takeCandidate(state, candidates,
                                                [](const std::string& address) { return address[0] == '4'; });
    }
    return taken;
}

TEST(FamilyRule, FirstAddressThenTheFirstIPv4AfterAnIPv6StartThenResolutionOrder) {
    const struct {
        const char* resolved;
        const char* tried;
    } cases[] = {
        {"4a", "4a"},
        {"4a 4b 4c", "4a 4b 4c"},
        {"4a 6b 4c 6d", "4a 6b 4c 6d"},
        {"6a 4b 4c", "6a 4b 4c"},
        {"6a 6b 6c 4d 6e 4f", "6a 4d 6b 6c 6e 4f"},
        {"6a 6b 6c", "6a 6b 6c"},
    };
    for (const auto& [resolved, tried] : cases) EXPECT_EQ(order(resolved), tried) << resolved;
}

TEST(FamilyRule, StateMovesOnOnlyAsFarAsTheFallbackWasTaken) {
    std::deque<char> candidates{'6', '6', '4', '4'};
    const auto isV4 = [](char family) { return family == '4'; };
    FamilyState state = FamilyState::kNoAttempt;
    vtnet::internal::takeCandidate(state, candidates, isV4);
    EXPECT_EQ(state, FamilyState::kIPv6First);
    vtnet::internal::takeCandidate(state, candidates, isV4);
    EXPECT_EQ(state, FamilyState::kIPv4FallbackStarted);  // what a win now makes an IPv6 defeat
    vtnet::internal::takeCandidate(state, candidates, isV4);
    EXPECT_EQ(state, FamilyState::kInOrder);
}

TEST(IPv6Quarantine, HoldsFromTheFailureForItsDuration) {
    const struct {
        int now, failure, duration;
        bool quarantined;
    } cases[] = {
        {1000, 0, 600, false},    // never failed
        {1000, 1000, 600, true},  // just now
        {1599, 1000, 600, true},
        {1600, 1000, 600, false},             // over
        {999, 1000, 600, false},              // a failure time ahead of the clock
        {0x7FFFFFF0, 0x7FFFFFE0, 600, true},  // no overflow near the end of the range
        {1000, 1000, 0, false},
    };
    for (const auto& [now, failure, duration, quarantined] : cases) {
        EXPECT_EQ(vtnet::internal::isIPv6QuarantinedAt(now, failure, duration), quarantined)
            << now << " " << failure << " " << duration;
    }
}

}  // namespace
