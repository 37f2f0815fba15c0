#include "qel/hash.hpp"

#include <array>

#include "qel/platform.hpp"
#include "tests/platform/crypto/vectors.hpp"
#include "tests/support/runtime.hpp"

namespace {

using Hashes = test::RuntimeTest;

TEST_F(Hashes, MatchThePublishedVectors) { test::expectPublishedDigests(); }

TEST_F(Hashes, HmacsMatchThePublishedVectorsAndRestartWithTheirKey) { test::expectPublishedHmacs(); }

TEST_F(Hashes, ReportWhichProviderServesThem) {
    const test::LogCapture log("qel");
    qel::sysInfoLogDetails();
    EXPECT_THAT(log.texts(),
                test::hasLineWith("Using CNG to implement cryptographic functions (bcrypt.dll available)"));
}

// Without a running platform there is no provider, and nothing to write.
TEST(HashesWithoutPlatform, AreNotGoodAndLeaveTheOutputAlone) {
    qel::SHA256Hash hash;
    hash.update("abc", 3);
    std::array<unsigned char, qel::SHA256Hash::kDigestLength> digest;
    digest.fill(0x5A);
    hash.finalize(digest.data());
    EXPECT_FALSE(hash.isGood());
    EXPECT_THAT(digest, testing::Each(0x5A));

    const std::unique_ptr<qel::internal::HashImpl> hmac(qel::internal::getHMACMD5("key", 3));
    ASSERT_NE(hmac, nullptr);
    EXPECT_FALSE(hmac->isGood());
    hmac->finalize(digest.data());
    EXPECT_THAT(digest, testing::Each(0x5A));
}

}  // namespace
