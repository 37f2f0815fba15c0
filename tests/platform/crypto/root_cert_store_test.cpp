// Walking the user's trusted roots, with one of the test's own among them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qel/openssl.hpp"
#include "tests/support/tls_peer.hpp"
#include "tests/support/trusted_root.hpp"

namespace {

class RootCertStore : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const test::TestCertificates certificates("certificates");
        root_ = test::derFromPemFile(certificates.caFile());
    }
    void SetUp() override { ASSERT_FALSE(root_.empty()); }

    static inline std::string root_;
};

TEST_F(RootCertStore, GivesEachCertificateOnceAndThenNothing) {
    const test::TrustedRoot trusted(root_);
    unsigned count = 0;
    qel::CertStore* const store = qel::rootCertStoreOpen(count, "ignored");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(count, 1U);

    std::multiset<std::string> seen;
    unsigned size = 0;
    while (const void* const bytes = qel::rootCertStoreNext(store, size)) {
        ASSERT_GT(size, 0U);
        seen.emplace(static_cast<const char*>(bytes), size);
    }
    EXPECT_EQ(seen.count(root_), 1U);
    for (const std::string& certificate : seen) EXPECT_EQ(seen.count(certificate), 1U);
    EXPECT_EQ(qel::rootCertStoreNext(store, size), nullptr);
    qel::rootCertStoreClose(store);
}

TEST_F(RootCertStore, ClosesInTheMiddleOrBeforeTheStart) {
    const test::TrustedRoot trusted(root_);
    unsigned count = 0;
    qel::CertStore* const store = qel::rootCertStoreOpen(count, nullptr);
    ASSERT_NE(store, nullptr);
    unsigned size = 0;
    ASSERT_NE(qel::rootCertStoreNext(store, size), nullptr);
    qel::rootCertStoreClose(store);

    qel::rootCertStoreClose(qel::rootCertStoreOpen(count, nullptr));
    qel::rootCertStoreClose(nullptr);
}

}  // namespace
