// The static libraries that go into the DLL are built, or chosen, by our own scripts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <array>
#include <vector>

namespace {

TEST(Dependencies, OpenSslHashesSeedsItselfAndHasDtls) {
    std::array<unsigned char, 32> bytes{};
    ASSERT_TRUE(EVP_Digest("abc", 3, bytes.data(), nullptr, EVP_sha256(), nullptr));
    // Two digits per byte and a NUL take 65 of the 96, as a separator of '\0' means that none is
    // written.
    std::array<char, 3 * 32> hex{};
    ASSERT_TRUE(OPENSSL_buf2hexstr_ex(hex.data(), hex.size(), nullptr, bytes.data(), bytes.size(), '\0'));
    EXPECT_STREQ(hex.data(), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

    // No seed is given first, so success shows that the generator found its own entropy.
    EXPECT_EQ(RAND_bytes(bytes.data(), bytes.size()), 1);

    SSL_CTX* const context = SSL_CTX_new(DTLS_method());
    ASSERT_NE(context, nullptr);
    // Unlike the calls above, this one returns 0 on success.
    EXPECT_EQ(SSL_CTX_set_tlsext_use_srtp(context, "SRTP_AES128_CM_SHA1_80"), 0);
    SSL_CTX_free(context);
}

TEST(Dependencies, ZlibRoundTrips) {
    const std::vector<Bytef> original(1000, 'z');
    std::vector<Bytef> packed(100);
    // Goes in as the capacity and comes back as the length used, which uncompress needs below as
    // its input size.
    uLongf packedSize = 100;
    ASSERT_EQ(compress(packed.data(), &packedSize, original.data(), 1000), Z_OK);

    std::vector<Bytef> unpacked(1000);
    uLongf unpackedSize = 1000;
    ASSERT_EQ(uncompress(unpacked.data(), &unpackedSize, packed.data(), packedSize), Z_OK);
    EXPECT_EQ(unpacked, original);
}

}  // namespace
