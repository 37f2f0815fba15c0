// Address values from text that the test knows to be a literal.
#pragma once

#include <gtest/gtest.h>

#include "vtnet/address.hpp"

namespace test {

inline vtnet::IPv4 v4(const char* text) {
    vtnet::IPv4 address;
    EXPECT_TRUE(address.fromString(text)) << text;
    return address;
}

inline vtnet::IPv6 v6(const char* text) {
    vtnet::IPv6 address;
    EXPECT_TRUE(address.fromString(text)) << text;
    return address;
}

}  // namespace test
