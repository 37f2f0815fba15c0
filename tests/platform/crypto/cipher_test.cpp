#include "qel/cipher.hpp"

#include "tests/platform/crypto/vectors.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::cipherRun;
using test::fromHex;

using Ciphers = test::RuntimeTest;

const std::string kKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kIv = fromHex("000102030405060708090a0b0c0d0e0f");

TEST_F(Ciphers, AesMatchesThePublishedVectors) { test::expectPublishedAesVectors(); }

TEST_F(Ciphers, DesMatchesThePublishedVectors) { test::expectPublishedDesVectors(); }

TEST_F(Ciphers, AesPadsEachMessageToWholeBlocks) { test::expectAesPadding(); }

TEST_F(Ciphers, AesRefusesWhatItCannotDo) {
    qel::AESCrypto odd(qel::CryptoOperation::kEncrypt, 20);
    char buffer[64] = {};
    std::size_t length = 16;
    EXPECT_FALSE(odd.isGood());
    EXPECT_FALSE(odd.setIV(kIv.data()));
    EXPECT_FALSE(odd.setKey(kKey.data()));
    EXPECT_FALSE(odd.update(buffer, buffer, length));
    EXPECT_FALSE(odd.finalize(buffer, buffer, length));

    qel::AESCrypto aes(qel::CryptoOperation::kEncrypt, kKey.size());
    EXPECT_FALSE(aes.setKey(kKey.data()));  // before its IV
    EXPECT_TRUE(aes.isGood());
    EXPECT_FALSE(aes.update(buffer, buffer, length));  // without a key
    ASSERT_TRUE(aes.setIV(kIv.data()) && aes.setKey(kKey.data()));
    EXPECT_EQ(cipherRun(aes, std::string(15, 'x'), false), "failed");
    EXPECT_TRUE(aes.isGood());
}

TEST_F(Ciphers, DesTakesOnlyWholeBlocksAndEightByteKeys) {
    const std::string key = fromHex("0123456789abcdef");
    qel::DESCrypto des;
    char buffer[16] = {};
    EXPECT_FALSE(des.encrypt(buffer, buffer, 8));  // without a key
    EXPECT_FALSE(des.setKey(key.data(), 7));
    ASSERT_TRUE(des.setKey(key.data(), 8));
    EXPECT_FALSE(des.encrypt(buffer, buffer, 12));
    EXPECT_TRUE(des.encrypt(buffer, buffer, 16));
    EXPECT_TRUE(des.decrypt(buffer, buffer, 16));
    EXPECT_EQ(std::string(buffer, 16), std::string(16, '\0'));
}

}  // namespace
