// Published test vectors for the hashes, HMAC and the ciphers, which each provider must reproduce.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "qel/cipher.hpp"
#include "qel/hash.hpp"
#include "tests/support/guarded_buffer.hpp"

namespace test {

// Writes two lowercase digits for each byte, as the expected values below are written, so that
// results compare as plain text. The bytes have to be unsigned: a negative char would be promoted
// to an int such as ffffffaa, and `pair` has room for two digits and the terminator only, so it
// would keep "ff".
inline std::string toHex(std::span<const unsigned char> bytes) {
    std::string text;
    for (const unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// For strings that hold raw bytes, such as the output of a cipher. The cast gives the other
// overload the unsigned bytes that it needs.
inline std::string toHex(std::string_view bytes) {
    return toHex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Reads the digits in pairs, so "0b16" gives the bytes 0x0b and 0x16. Testing i + 1 drops an odd
// last digit and does not wrap on an empty string. Text that is not hex throws from std::stoi: the
// "failed" of cipherRun gets past "fa" and stops at "il".
inline std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// The digest of `repeat` copies of `data`, fed one at a time; empty when the object is not good.
template <typename Hash>
std::string digestOf(Hash& hash, std::string_view data, int repeat = 1) {
    for (int i = 0; i < repeat; ++i) hash.update(data.data(), data.size());
    // Not initialised, so its bytes count only once isGood has answered after the finalize.
    unsigned char digest[Hash::kDigestLength];
    hash.finalize(digest);
    return hash.isGood() ? toHex(digest) : "";
}

// Needs the hash named, as in digestOf<qel::MD5Hash>("abc"), and starts from a fresh object. The
// overload above takes an object that already has a history, which is how clear and a wrapped HMAC
// are tested.
template <typename Hash>
std::string digestOf(std::string_view data, int repeat = 1) {
    Hash hash;
    return digestOf(hash, data, repeat);
}

constexpr std::string_view kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// These 62 bytes fit into one block of 64, but not together with the padding byte and the 8 bytes
// of length, so the padding runs into a second block.
constexpr std::string_view kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The shortest length that needs a second block: 56 bytes, 1 of padding and 8 of length make 65.
constexpr std::string_view kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// RFC 1320, RFC 1321 and the examples of FIPS 180-4.
inline void expectPublishedDigests() {
    struct Case {
        std::string_view data;
        const char* md4;
        const char* md5;
    };
    const Case kCases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
         "c3fcd3d76192e4007dfb496cca67e13b"},
        {kAlphanumeric, "043f8582f241db351ce627e153e7f0e4", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(digestOf<qel::MD4Hash>(c.data), c.md4) << c.data;
        EXPECT_EQ(digestOf<qel::MD5Hash>(c.data), c.md5) << c.data;
    }

    EXPECT_EQ(digestOf<qel::SHA1Hash>(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(digestOf<qel::SHA1Hash>("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digestOf<qel::SHA1Hash>(kTwoBlocks), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million letters in a thousand updates. The first 1000 bytes are 15 blocks of 64 and 40
    // bytes over, which the object must keep and complete from the next update.
    EXPECT_EQ(digestOf<qel::SHA1Hash>(std::string(1000, 'a'), 1000),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(digestOf<qel::SHA256Hash>(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf<qel::SHA256Hash>("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestOf<qel::SHA256Hash>(kTwoBlocks),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digestOf<qel::SHA256Hash>(std::string(1000, 'a'), 1000),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    // Clearing starts over, also after a finalize.
    qel::MD5Hash hash;
    hash.update("garbage", 7);
    // Were the seven bytes kept, the digest would be that of "garbageabc".
    hash.clear();
    EXPECT_EQ(digestOf(hash, "abc"), "900150983cd24fb0d6963f7d28e17f72");
    hash.clear();
    EXPECT_EQ(digestOf(hash, "a"), "0cc175b9c0f1b6a831c399e269772661");
}

using HmacFactory = qel::internal::HashImpl* (*)(const void*, std::size_t);

// The HMAC of `data`, twice: as made, and after a clear, which must restart it with the same key.
inline std::string hmacOf(HmacFactory factory, std::size_t digestLength, std::string_view key,
                          std::string_view data) {
    // The caller of a factory owns what it returns, and here it is deleted when the function ends.
    const std::unique_ptr<qel::internal::HashImpl> hmac(factory(key.data(), key.size()));
    // Matches no expected digest, so a factory that returns null fails the comparison instead of
    // crashing the test program.
    if (!hmac) return "no object";
    std::string digests;
    for (int round = 0; round < 2; ++round) {
        hmac->update(data.data(), data.size());
        // Room for the longest digest in use, SHA-256 with 32 bytes. A factory with a longer one
        // needs a larger array, as finalize is not told the size.
        unsigned char digest[32];
        hmac->finalize(digest);
        // Both rounds end up in one string with a space between them, so the expected value is the
        // digest written twice. A failure in just one round shows which one it was.
        digests += (round ? " " : "") + (hmac->isGood() ? toHex({digest, digestLength}) : "not good");
        hmac->clear();
    }
    return digests;
}

// RFC 2202 and RFC 4231: cases 1, 2, 3, 6 and 7 of each, where case 6 and 7 have a key longer than a block.
inline void expectPublishedHmacs() {
    const std::string k0b16(16, '\x0b');
    const std::string k0b20(20, '\x0b');
    // Case 3 has a key as long as the digest in RFC 2202, 16 bytes for MD5 and 20 for SHA-1, while
    // RFC 4231 has 20 bytes for SHA-256.
    const std::string kaa16(16, '\xaa');
    const std::string kaa20(20, '\xaa');
    // All three hashes work on blocks of 64 bytes. HMAC replaces a longer key, such as these 80 or
    // 131 bytes, with its hash, which is a path of its own.
    const std::string kaa80(80, '\xaa');
    const std::string kaa131(131, '\xaa');
    const std::string dd50(50, '\xdd');
    constexpr std::string_view kHiThere = "Hi There";
    constexpr std::string_view kJefe = "what do ya want for nothing?";
    constexpr std::string_view kLongKey = "Test Using Larger Than Block-Size Key - Hash Key First";
    constexpr std::string_view kLongBoth =
        "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    constexpr std::string_view kLongBoth4231 =
        "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
        "to "
        "be hashed before being used by the HMAC algorithm.";

    struct Case {
        HmacFactory factory;
        std::size_t digestLength;
        std::string key;
        // A view only, so `dd50` has to live as long as the table.
        std::string_view data;
        std::string digest;
    };
    const Case kCases[] = {
        {qel::internal::getHMACMD5, 16, k0b16, kHiThere, "9294727a3638bb1c13f48ef8158bfc9d"},
        {qel::internal::getHMACMD5, 16, "Jefe", kJefe, "750c783e6ab0b503eaa86e310a5db738"},
        {qel::internal::getHMACMD5, 16, kaa16, dd50, "56be34521d144c88dbb8c733f0e8b3f6"},
        {qel::internal::getHMACMD5, 16, kaa80, kLongKey, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {qel::internal::getHMACMD5, 16, kaa80, kLongBoth, "6f630fad67cda0ee1fb1f562db3aa53e"},
        {qel::internal::getHMACSHA1, 20, k0b20, kHiThere, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {qel::internal::getHMACSHA1, 20, "Jefe", kJefe, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {qel::internal::getHMACSHA1, 20, kaa20, dd50, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {qel::internal::getHMACSHA1, 20, kaa80, kLongKey, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {qel::internal::getHMACSHA1, 20, kaa80, kLongBoth, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {qel::internal::getHMACSHA256, 32, k0b20, kHiThere,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {qel::internal::getHMACSHA256, 32, "Jefe", kJefe,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {qel::internal::getHMACSHA256, 32, kaa20, dd50,
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {qel::internal::getHMACSHA256, 32, kaa131, kLongKey,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {qel::internal::getHMACSHA256, 32, kaa131, kLongBoth4231,
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(hmacOf(c.factory, c.digestLength, c.key, c.data), c.digest + " " + c.digest) << c.data;
    }
    // No key at all, which the system may not take as it takes others.
    EXPECT_EQ(hmacOf(qel::internal::getHMACMD5, 16, "", ""),
              "74e6f7298a9c2d168935f58c001bad88 74e6f7298a9c2d168935f58c001bad88");
    EXPECT_EQ(hmacOf(qel::internal::getHMACSHA256, 32, "", ""),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad "
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");

    // A host may hand an HMAC object to the hash class of its digest.
    qel::SHA256Hash wrapped(qel::internal::getHMACSHA256("Jefe", 4));
    EXPECT_EQ(digestOf(wrapped, kJefe), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// What update or finalize makes of `input`, or "failed".
inline std::string cipherRun(qel::AESCrypto& aes, std::string input, bool final) {
    // Finalize may add up to a whole block of padding, so 16 bytes of input can become 32.
    std::string output(input.size() + 16, '\0');
    // Goes in as the length of the input and comes back as the length of the output. Seven bytes
    // to finalize when encrypting give 16, and the resize below cuts the 23 bytes of the buffer
    // down to that.
    std::size_t length = input.size();
    const bool done = final ? aes.finalize(output.data(), input.data(), length)
                            : aes.update(output.data(), input.data(), length);
    if (!done) return "failed";
    output.resize(length);
    return toHex(output);
}

// NIST SP 800-38A, F.2.1 to F.2.6: four blocks in CBC mode, in one call and in two that continue the chain.
inline void expectPublishedAesVectors() {
    const std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = fromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f"
        "2445df4f"
        "9b17ad2b417be66c3710");
    struct Case {
        const char* key;
        const char* cipher;
    };
    const Case kCases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff"
         "1caa1681f"
         "ac09120eca307586e1a7"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b"
         "0e2798859"
         "8881d920a9e64f5615cd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2e"
         "b05e2c39b"
         "e9fcda6c19078c6a9d1b"},
    };
    // The steps for each key build on one another: an update leaves the chain in the middle of a
    // message, and the next step has to end that message or carry on from there.
    for (const Case& c : kCases) {
        const std::string key = fromHex(c.key);
        const std::string cipher = fromHex(c.cipher);
        // The length of the key picks the variant: 16, 24 or 32 bytes for AES-128, AES-192 and
        // AES-256.
        qel::AESCrypto encryptor(qel::CryptoOperation::kEncrypt, key.data(), key.size(), iv.data());
        qel::AESCrypto decryptor(qel::CryptoOperation::kDecrypt, key.data(), key.size(), iv.data());
        ASSERT_TRUE(encryptor.isGood()) << c.key;
        EXPECT_EQ(cipherRun(encryptor, plain, false), c.cipher) << c.key;
        EXPECT_EQ(cipherRun(decryptor, cipher, false), toHex(plain)) << c.key;

        // A new message starts from the IV again, and a message may come in pieces.
        EXPECT_EQ(cipherRun(encryptor, "", true).size(), 32U);
        // Kept in a variable because the operands of + may be evaluated in either order, and the
        // second call needs the chain that the first one leaves. If it began at the IV again, the
        // second block would come out wrong.
        const std::string head = cipherRun(encryptor, plain.substr(0, 16), false);
        EXPECT_EQ(head + cipherRun(encryptor, plain.substr(16), false), c.cipher);
        // This block does not decrypt to valid padding under any of the three keys. The failure
        // leaves the decryptor unusable, hence the clear and the new IV and key that follow.
        EXPECT_EQ(cipherRun(decryptor, fromHex("00000000000000000000000000000000"), true), "failed");
        decryptor.clear();
        // The IV goes first, since it is setKey that puts it to use, and && keeps that order. The
        // key is needed again because clear drops it.
        ASSERT_TRUE(decryptor.setIV(iv.data()) && decryptor.setKey(key.data()));
        const std::string decryptedHead = cipherRun(decryptor, cipher.substr(0, 48), false);
        EXPECT_EQ(decryptedHead + cipherRun(decryptor, cipher.substr(48), false), toHex(plain));

        // A new IV waits for the next key, with either provider.
        EXPECT_EQ(cipherRun(encryptor, "", true).size(), 32U);
        const std::string otherIv(16, '\x55');
        ASSERT_TRUE(encryptor.setIV(otherIv.data()));
        for (int message = 0; message < 2; ++message) {
            // Finalize turns the 64 bytes into 80, which are 160 digits. The published vector has
            // no padding block, so only the first 128 digits are compared. Both messages still
            // match it, which shows that the old IV is in use.
            EXPECT_EQ(cipherRun(encryptor, plain, true).substr(0, 128), c.cipher) << message;
        }
        ASSERT_TRUE(encryptor.setKey(key.data()));
        // The key is the same as before, so only the IV that setKey has now taken up can make the
        // difference.
        EXPECT_NE(cipherRun(encryptor, plain, true).substr(0, 128), c.cipher);
    }
}

// PKCS #7: whatever the length of a message, its padding fills its last block, or adds one. A damaged
// padding is a failed operation, which leaves the object not good until it is cleared.
inline void expectAesPadding() {
    const std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
    qel::AESCrypto encryptor(qel::CryptoOperation::kEncrypt, key.data(), key.size(), iv.data());
    qel::AESCrypto decryptor(qel::CryptoOperation::kDecrypt, key.data(), key.size(), iv.data());
    // Only ever used with update, which does not look at the padding and so gives it back with the
    // message.
    qel::AESCrypto raw(qel::CryptoOperation::kDecrypt, key.data(), key.size(), iv.data());
    for (const std::size_t length : {0U, 1U, 15U, 16U, 17U, 40U}) {
        const std::string message(length, 'm');
        const std::string cipher = fromHex(cipherRun(encryptor, message, true));
        // Whole blocks, and always one that has room for padding: 15 bytes give 16, 16 give 32 and
        // 40 give 48.
        EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16) << length;
        // Neither object is cleared between the lengths, so a finalize that succeeds must also
        // make it ready for the next message.
        EXPECT_EQ(cipherRun(decryptor, cipher, true), toHex(message)) << length;

        // What the padding is made of: as many bytes as it is long, each of that value.
        const std::size_t padding = cipher.size() - length;
        // For 40 bytes that is eight times 0x08, and for 16 bytes sixteen times 0x10.
        EXPECT_EQ(cipherRun(raw, cipher, false),
                  toHex(message + std::string(padding, static_cast<char>(padding))));
        // Without a finalize the chain would run on into the next length, so `raw` is set up
        // afresh.
        raw.clear();
        ASSERT_TRUE(raw.setIV(iv.data()) && raw.setKey(key.data()));
    }

    // Into a buffer of exactly the length plus a block, which is all that finalize may touch.
    test::GuardedBuffer<char> output(16 + 16);
    std::size_t length = 16;
    // The IV serves as the message here, being sixteen bytes at hand. A full block of input is the
    // case that needs all 32 bytes of the buffer.
    ASSERT_TRUE(encryptor.finalize(output.data(), iv.data(), length));
    EXPECT_EQ(length, 32U);

    std::string cipher = fromHex(cipherRun(encryptor, "message", true));
    // Seven bytes make a single block, so the flipped bit is in the block that holds the padding
    // and scrambles all of it. In an earlier block it would change just one bit of the padding's
    // block.
    cipher.back() ^= 0x01;
    EXPECT_EQ(cipherRun(decryptor, cipher, true), "failed");
    EXPECT_FALSE(decryptor.isGood());
    // An update checks no padding, so this failure comes from the state of the object alone.
    EXPECT_EQ(cipherRun(decryptor, cipher.substr(0, 16), false), "failed");
    decryptor.clear();
    // Being good means that no operation has failed since the clear. It does not mean that there
    // is a key.
    EXPECT_TRUE(decryptor.isGood());
    EXPECT_EQ(cipherRun(decryptor, cipher.substr(0, 16), false), "failed");  // the key went too
}

// FIPS 81, appendix B, in ECB mode.
inline void expectPublishedDesVectors() {
    const std::string key = fromHex("0123456789abcdef");
    const std::string plain = "Now is the time for all ";
    const std::string cipher = fromHex("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
    qel::DESCrypto des(key.data(), key.size());
    std::string output(plain.size(), '\0');
    // Three whole blocks of 8 bytes. ECB adds nothing to them, so the output is as long as the
    // input.
    ASSERT_TRUE(des.encrypt(output.data(), plain.data(), plain.size()));
    EXPECT_EQ(toHex(output), toHex(cipher));
    // Decrypts in place, with the same buffer as source and target.
    ASSERT_TRUE(des.decrypt(output.data(), output.data(), output.size()));
    EXPECT_EQ(output, plain);

    // The low bit of each key byte is parity, which a key made from seven bytes need not set.
    const std::string flipped = fromHex("0022446688aaccee");
    // Each byte differs from `key` in its low bit alone, 01 becoming 00 and ef becoming ee, so the
    // ciphertext has to stay the same.
    ASSERT_TRUE(des.setKey(flipped.data(), flipped.size()));
    ASSERT_TRUE(des.encrypt(output.data(), plain.data(), plain.size()));
    EXPECT_EQ(toHex(output), toHex(cipher));
}

}  // namespace test
