// OpenSSL's set-up across starts of the library, and the process key.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>

#include "auf/event.hpp"
#include "platform/crypto/openssl_setup.hpp"
#include "qel/thread.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::priv::opensslInit;
using qel::priv::opensslInitialized;
using qel::priv::opensslProcessKey;

constexpr char kLateThreadLine[] =
    "opensslThreadLocalStop: opensslStop() has been called before this thread exiting";

// Signs with the key and checks the signature, so that OpenSSL's providers, random source and the key all
// have to work.
bool signsAndVerifies(EVP_PKEY* key) {
    std::array<unsigned char, 256> signature{};
    std::size_t length = signature.size();
    const unsigned char message[] = "signed";
    EVP_MD_CTX* const signing = EVP_MD_CTX_new();
    const bool signedIt = EVP_DigestSignInit(signing, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                          EVP_DigestSign(signing, signature.data(), &length, message, sizeof message) == 1;
    EVP_MD_CTX_free(signing);
    EVP_MD_CTX* const verifying = EVP_MD_CTX_new();
    const bool verified = signedIt &&
                          EVP_DigestVerifyInit(verifying, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                          EVP_DigestVerify(verifying, signature.data(), length, message, sizeof message) == 1;
    EVP_MD_CTX_free(verifying);
    return verified;
}

class OpensslSetup : public test::RuntimeTest {};

TEST_F(OpensslSetup, TwoThreadsSetUpOnceAndShareOneKey) {
    EXPECT_FALSE(opensslInitialized());
    std::array<EVP_PKEY*, 2> keys{};
    test::onThreads(2, [&](int i) {
        opensslInit();
        keys[static_cast<std::size_t>(i)] = opensslProcessKey();
    });
    EXPECT_TRUE(opensslInitialized());
    ASSERT_NE(keys[0], nullptr);
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(opensslProcessKey(), keys[0]);
    EXPECT_EQ(EVP_PKEY_get_bits(keys[0]), 2048);
    BIGNUM* exponent = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(keys[0], "e", &exponent), 1);
    EXPECT_TRUE(BN_is_word(exponent, 65537));
    BN_free(exponent);
}

TEST_F(OpensslSetup, WorksAgainAfterAStopAndAStart) {
    opensslInit();
    ASSERT_TRUE(signsAndVerifies(opensslProcessKey()));

    auf::stop();
    EXPECT_FALSE(opensslInitialized());
    ASSERT_TRUE(auf::init());

    EXPECT_FALSE(opensslInitialized());
    opensslInit();
    EXPECT_TRUE(opensslInitialized());
    std::array<unsigned char, 16> bytes{};
    EXPECT_EQ(RAND_bytes(bytes.data(), bytes.size()), 1);
    SSL_CTX* const context = SSL_CTX_new(DTLS_method());
    EXPECT_NE(context, nullptr);
    SSL_CTX_free(context);
    EXPECT_TRUE(signsAndVerifies(opensslProcessKey()));
}

// A library thread that outlives the tear-down says so as it ends; one that ends before it does not.
TEST_F(OpensslSetup, ThreadsEndingAfterTheTearDownSaySo) {
    const test::LogCapture log("qel");
    opensslInit();
    auf::Event release;
    const auto waitForRelease = [](void* event) { static_cast<auf::Event*>(event)->wait(); };
    qel::WinThread* const early = qel::threadCreate("early", waitForRelease, true);
    qel::WinThread* const late = qel::threadCreate("late", waitForRelease, true);
    auf::Event earlyRelease;
    threadStart(early, &earlyRelease);
    threadStart(late, &release);
    earlyRelease.post();
    qel::threadJoin(early);
    EXPECT_THAT(log.texts(), testing::Not(test::hasLineWith(kLateThreadLine)));

    auf::stop();
    release.post();
    qel::threadJoin(late);
    EXPECT_THAT(log.texts(), test::hasLineWith(kLateThreadLine));
    ASSERT_TRUE(auf::init());
}

}  // namespace
