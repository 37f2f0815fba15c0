// The system always has "bcrypt.dll" here, so CryptoAPI is chosen by emptying its entry points.
#include "auf/log/factory.hpp"
#include "platform/crypto/provider.hpp"
#include "qel/platform.hpp"
#include "tests/platform/crypto/vectors.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::internal::g_bcrypt;

class CapiMode : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(qel::internal::usingCng());
        qel::internal::releaseCryptoProvider();
        saved_ = std::exchange(g_bcrypt, {});
        qel::internal::chooseCryptoProvider();
    }

    void TearDown() override {
        qel::internal::releaseCryptoProvider();
        g_bcrypt = saved_;
        qel::internal::chooseCryptoProvider();
        RuntimeTest::TearDown();
    }

private:
    qel::internal::BcryptApi saved_{};
};

TEST_F(CapiMode, IsChosenWithoutBcryptAndReported) {
    EXPECT_FALSE(qel::internal::usingCng());
    const test::LogCapture log("qel");
    qel::sysInfoLogDetails();
    EXPECT_THAT(
        log.texts(),
        test::hasLineWith("Using CAPI to implement cryptographic functions (bcrypt.dll not available)"));
}

TEST_F(CapiMode, HashesMatchThePublishedVectors) { test::expectPublishedDigests(); }

TEST_F(CapiMode, HmacsMatchThePublishedVectorsAndRestartWithTheirKey) { test::expectPublishedHmacs(); }

TEST_F(CapiMode, AesMatchesThePublishedVectors) { test::expectPublishedAesVectors(); }

TEST_F(CapiMode, AesPadsEachMessageToWholeBlocks) { test::expectAesPadding(); }

TEST_F(CapiMode, DesMatchesThePublishedVectors) { test::expectPublishedDesVectors(); }

}  // namespace
