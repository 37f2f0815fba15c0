// What the TLS test programs share: Winsock, the test certificates and the trust in their CA, made once per
// program. A program registers it with testing::AddGlobalTestEnvironment.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/tls_peer.hpp"

namespace test {

// Winsock, the certificates and the trust in their CA serve the whole program.
class TlsPeers : public testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        certificates_ = std::make_unique<test::TestCertificates>("tls");
        trusted_.emplace(*certificates_);
    }
    void TearDown() override {
        trusted_.reset();
        WSACleanup();
    }

    static test::ServedCertificate served(ServerCertificate kind) { return certificates_->served(kind); }
    static std::string caFile() { return certificates_->caFile(); }

private:
    static inline std::unique_ptr<test::TestCertificates> certificates_;
    std::optional<test::TrustedTestCa> trusted_;
};

}  // namespace test
