#include "qel/cipher.hpp"

#include "tests/platform/crypto/vectors.hpp"
#include "tests/support/guarded_buffer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::cipherRun;
using test::fromHex;
using test::toHex;

using Ciphers = test::RuntimeTest;

const std::string kKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kIv = fromHex("000102030405060708090a0b0c0d0e0f");

TEST_F(Ciphers, AesMatchesThePublishedVectors) { test::expectPublishedAesVectors(); }

TEST_F(Ciphers, DesMatchesThePublishedVectors) { test::expectPublishedDesVectors(); }

TEST_F(Ciphers, AesPadsEachMessageToWholeBlocks) {
    qel::AESCrypto encryptor(qel::CryptoOperation::kEncrypt, kKey.data(), kKey.size(), kIv.data());
    qel::AESCrypto decryptor(qel::CryptoOperation::kDecrypt, kKey.data(), kKey.size(), kIv.data());
    qel::AESCrypto raw(qel::CryptoOperation::kDecrypt, kKey.data(), kKey.size(), kIv.data());
    for (const std::size_t length : {0U, 1U, 15U, 16U, 17U, 40U}) {
        const std::string message(length, 'm');
        const std::string cipher = fromHex(cipherRun(encryptor, message, true));
        EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16) << length;
        EXPECT_EQ(cipherRun(decryptor, cipher, true), toHex(message)) << length;

        // What the padding is made of: as many bytes as it is long, each of that value.
        const std::size_t padding = cipher.size() - length;
        EXPECT_EQ(cipherRun(raw, cipher, false),
                  toHex(message + std::string(padding, static_cast<char>(padding))));
        raw.clear();
        ASSERT_TRUE(raw.setIV(kIv.data()) && raw.setKey(kKey.data()));
    }

    // Into a buffer of exactly the length plus a block, which is all that finalize may touch.
    test::GuardedBuffer<char> output(16 + 16);
    std::size_t length = 16;
    ASSERT_TRUE(encryptor.finalize(output.data(), kIv.data(), length));
    EXPECT_EQ(length, 32U);
}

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

    // A damaged padding is a failed operation, which leaves the object not good until it is cleared.
    qel::AESCrypto decryptor(qel::CryptoOperation::kDecrypt, kKey.data(), kKey.size(), kIv.data());
    std::string cipher = fromHex(cipherRun(aes, "message", true));
    cipher.back() ^= 0x01;
    EXPECT_EQ(cipherRun(decryptor, cipher, true), "failed");
    EXPECT_FALSE(decryptor.isGood());
    EXPECT_EQ(cipherRun(decryptor, cipher.substr(0, 16), false), "failed");
    decryptor.clear();
    EXPECT_TRUE(decryptor.isGood());
    EXPECT_EQ(cipherRun(decryptor, cipher.substr(0, 16), false), "failed");  // the key went too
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
