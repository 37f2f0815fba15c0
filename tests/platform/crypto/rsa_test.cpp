#include "qel/rsa.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/crypto/openssl_command.hpp"
#include "tests/platform/crypto/vectors.hpp"
#include "tests/support/guarded_buffer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::KeyFormat;
using test::readFile;
using test::runOpenssl;
using test::writeFile;

constexpr std::size_t kKeyBytes = 256;
constexpr std::size_t kOaepOverhead = 42;
constexpr const char* kOaep = "-pkeyopt rsa_padding_mode:oaep";

std::string exported(qel::RSAKeyPair& pair, bool privateKey, KeyFormat format) {
    std::size_t length = 0;
    const auto run = [&](char* dst, std::size_t size) {
        return privateKey ? pair.exportPrivateKey(format, dst, size, length)
                          : pair.exportPublicKey(format, dst, size, length);
    };
    EXPECT_FALSE(run(nullptr, 0));
    EXPECT_NE(length, 0U);
    test::GuardedBuffer<char> buffer(length);
    EXPECT_TRUE(run(buffer.data(), buffer.size()));
    return std::string(buffer.contents());
}

// Empty when it fails.
std::string encrypted(qel::RSACrypto& rsa, std::string_view message) {
    std::string block(kKeyBytes, '\0');
    std::size_t length = 0;
    if (!rsa.encrypt(block.data(), block.size(), message.data(), message.size(), length)) return "";
    block.resize(length);
    return block;
}

std::optional<std::string> decrypted(qel::RSACrypto& rsa, std::string_view block) {
    std::string message(kKeyBytes, '\0');
    std::size_t length = 0;
    if (!rsa.decrypt(message.data(), message.size(), block.data(), block.size(), length)) return std::nullopt;
    message.resize(length);
    return message;
}

bool setKey(qel::RSACrypto& rsa, bool privateKey, KeyFormat format, std::string_view key) {
    return privateKey ? rsa.setPrivateKey(format, key.data(), key.size())
                      : rsa.setPublicKey(format, key.data(), key.size());
}

// The same key, its Base64 on lines of 64 characters as most tools write them, under another label.
std::string rewrapped(const std::string& pem, const std::string& label) {
    const std::size_t start = pem.find('\n') + 1;
    std::string base64;
    for (const char c : pem.substr(start, pem.find("-----END") - start)) {
        if (c != '\n' && c != '\r') base64 += c;
    }
    std::string text = "-----BEGIN " + label + "-----\r\n";
    for (std::size_t i = 0; i < base64.size(); i += 64) text += base64.substr(i, 64) + "\r\n";
    return text + "-----END " + label + "-----\r\n";
}

class Rsa : public test::RuntimeTest {
protected:
    // One key of openssl's, in every form, and a block that it encrypted with it.
    static void SetUpTestSuite() {
        writeFile("message", kMessage);
        ASSERT_EQ(runOpenssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out pkcs8.pem"), 0);
        ASSERT_EQ(runOpenssl("rsa -in pkcs8.pem -traditional -out pkcs1.pem"), 0);
        ASSERT_EQ(runOpenssl("rsa -in pkcs8.pem -traditional -outform DER -out pkcs1.der"), 0);
        ASSERT_EQ(runOpenssl("pkey -in pkcs8.pem -pubout -out public.pem"), 0);
        ASSERT_EQ(runOpenssl("pkey -in pkcs8.pem -pubout -outform DER -out public.der"), 0);
        ASSERT_EQ(runOpenssl(std::string("pkeyutl -encrypt -pubin -inkey public.pem ") + kOaep +
                             " -in message -out openssl.block"),
                  0);
    }

    static constexpr std::string_view kMessage =
        "An AES key and its IV, say, that a log file was encrypted with.";
};

TEST_F(Rsa, KeysThatWeMakeServeOpenssl) {
    qel::RSAKeyPair pair;
    ASSERT_TRUE(pair.isGood());
    EXPECT_FALSE(pair.hasKeys());
    ASSERT_TRUE(pair.generateKeys(2048));
    ASSERT_TRUE(pair.hasKeys());

    const std::string privatePem = exported(pair, true, KeyFormat::kPem);
    const std::string privateDer = exported(pair, true, KeyFormat::kDer);
    const std::string publicPem = exported(pair, false, KeyFormat::kPem);
    const std::string publicDer = exported(pair, false, KeyFormat::kDer);
    EXPECT_TRUE(privatePem.starts_with("-----BEGIN RSA PRIVATE KEY-----\n")) << privatePem;
    EXPECT_TRUE(privatePem.ends_with("\n-----END RSA PRIVATE KEY-----\n")) << privatePem;
    EXPECT_TRUE(publicPem.starts_with("-----BEGIN PUBLIC KEY-----\n")) << publicPem;
    EXPECT_EQ(std::ranges::count(publicPem, '\n'), 3);
    writeFile("ours-private.pem", privatePem);
    writeFile("ours-private.der", privateDer);
    writeFile("ours-public.pem", publicPem);
    writeFile("ours-public.der", publicDer);

    // openssl finds the private key sound, and the same in both forms, and that both public forms belong to
    // it.
    ASSERT_EQ(runOpenssl("rsa -in ours-private.pem -check -noout"), 0);
    ASSERT_EQ(runOpenssl("rsa -in ours-private.pem -traditional -outform DER -out again-private.der"), 0);
    EXPECT_EQ(readFile("again-private.der"), privateDer);
    ASSERT_EQ(runOpenssl("rsa -inform DER -in ours-private.der -pubout -outform DER -out derived-public.der"),
              0);
    EXPECT_EQ(readFile("derived-public.der"), publicDer);
    ASSERT_EQ(runOpenssl("pkey -pubin -in ours-public.pem -outform DER -out again-public.der"), 0);
    EXPECT_EQ(readFile("again-public.der"), publicDer);

    // A block for our public key opens with openssl and with our private key.
    qel::RSACrypto sender;
    ASSERT_TRUE(pair.rsaSetPublicKey(sender));
    EXPECT_EQ(sender.keyLength(), 2048);
    const std::string block = encrypted(sender, kMessage);
    ASSERT_EQ(block.size(), kKeyBytes);
    writeFile("ours.block", block);
    ASSERT_EQ(runOpenssl(std::string("pkeyutl -decrypt -inkey ours-private.pem ") + kOaep +
                         " -in ours.block -out ours.message"),
              0);
    EXPECT_EQ(readFile("ours.message"), kMessage);

    qel::RSACrypto receiver;
    ASSERT_TRUE(pair.rsaSetPrivateKey(receiver));
    EXPECT_EQ(decrypted(receiver, block), kMessage);
}

TEST_F(Rsa, KeysThatOpensslMakesServeUs) {
    const std::string block = readFile("openssl.block");
    const std::string pkcs1Pem = readFile("pkcs1.pem");
    // RFC 7468's label, as openssl writes it, and the older kind of content under it.
    for (const std::string& key : {readFile("pkcs8.pem"), pkcs1Pem, rewrapped(pkcs1Pem, "PRIVATE KEY"),
                                   rewrapped(pkcs1Pem, "RSA PRIVATE KEY")}) {
        qel::RSACrypto receiver;
        ASSERT_TRUE(receiver.setPrivateKey(KeyFormat::kPem, key.data(), key.size())) << key;
        EXPECT_EQ(receiver.keyLength(), 2048);
        EXPECT_EQ(decrypted(receiver, block), kMessage);
    }
    const std::string der = readFile("pkcs1.der");
    qel::RSACrypto receiver;
    ASSERT_TRUE(receiver.setPrivateKey(KeyFormat::kDer, der.data(), der.size()));
    EXPECT_EQ(decrypted(receiver, block), kMessage);

    for (const auto& [format, file] :
         {std::pair{KeyFormat::kPem, "public.pem"}, {KeyFormat::kDer, "public.der"}}) {
        const std::string key = readFile(file);
        qel::RSACrypto sender;
        ASSERT_TRUE(sender.setPublicKey(format, key.data(), key.size())) << file;
        const std::string ours = encrypted(sender, kMessage);
        ASSERT_EQ(ours.size(), kKeyBytes);
        writeFile("for-openssl.block", ours);
        ASSERT_EQ(runOpenssl(std::string("pkeyutl -decrypt -inkey pkcs8.pem ") + kOaep +
                             " -in for-openssl.block -out from-us.message"),
                  0);
        EXPECT_EQ(readFile("from-us.message"), kMessage) << file;
        EXPECT_EQ(decrypted(receiver, ours), kMessage);
    }
}

TEST_F(Rsa, KeepsToTheSizesOfOaep) {
    const std::string pem = readFile("pkcs1.pem");
    qel::RSACrypto rsa;
    EXPECT_EQ(rsa.keyLength(), 0);
    EXPECT_EQ(encrypted(rsa, "no key yet"), "");
    ASSERT_TRUE(rsa.setPrivateKey(KeyFormat::kPem, pem.data(), pem.size()));

    std::string block(kKeyBytes, '\0');
    std::size_t length = 0;
    EXPECT_EQ(encrypted(rsa, std::string(214, 'x')).size(), kKeyBytes);
    EXPECT_EQ(encrypted(rsa, std::string(215, 'x')), "");
    // A length that would wrap around once the padding is added.
    for (const std::size_t huge : {SIZE_MAX, SIZE_MAX - kOaepOverhead + 1}) {
        EXPECT_FALSE(rsa.encrypt(block.data(), block.size(), "x", huge, length)) << huge;
    }
    EXPECT_FALSE(rsa.encrypt(block.data(), kKeyBytes - 1, "x", 1, length));
    ASSERT_TRUE(rsa.encrypt(block.data(), kKeyBytes, "x", 1, length));
    std::string message(kKeyBytes, '\0');
    EXPECT_FALSE(rsa.decrypt(message.data(), message.size(), block.data(), kKeyBytes - 1, length));
    EXPECT_FALSE(rsa.decrypt(message.data(), kKeyBytes - 1, block.data(), kKeyBytes, length));
    EXPECT_EQ(decrypted(rsa, block), "x");
    block[100] ^= 1;
    EXPECT_FALSE(decrypted(rsa, block));

    // A public key cannot decrypt.
    const std::string publicKey = readFile("public.pem");
    ASSERT_TRUE(rsa.setPublicKey(KeyFormat::kPem, publicKey.data(), publicKey.size()));
    EXPECT_FALSE(decrypted(rsa, encrypted(rsa, "x")));
    rsa.clear();
    EXPECT_EQ(rsa.keyLength(), 0);
}

TEST_F(Rsa, DamagedKeysAreRefusedAndChangeNothing) {
    const std::string privatePem = readFile("pkcs1.pem");
    const std::string privateDer = readFile("pkcs1.der");
    const std::string publicPem = readFile("public.pem");
    const std::string publicDer = readFile("public.der");
    const auto replaced = [](std::string text, std::size_t at, char c) { return text.replace(at, 1, 1, c); };
    // A public key whose outer length has 2^32 or 2^64 too many, which a reader of either width must not
    // wrap.
    const std::string wrapping32 = std::string("\x30\x85\x01\x00\x00\x01\x22", 7) + publicDer.substr(4);
    const std::string wrapping64 =
        std::string("\x30\x89\x01\x00\x00\x00\x00\x00\x00\x01\x22", 11) + publicDer.substr(4);

    struct Case {
        bool privateKey;
        KeyFormat format;
        std::string key;
    };
    std::vector<Case> cases = {
        {false, KeyFormat::kPem, publicPem.substr(0, publicPem.find("-----END"))},
        {false, KeyFormat::kPem, rewrapped(publicPem, "RSA PUBLIC KEY")},
        {false, KeyFormat::kPem, publicPem + "trailing text\n"},
        {false, KeyFormat::kPem, replaced(publicPem, publicPem.find("-----END") + 9, 'X')},
        {false, KeyFormat::kPem, privatePem},
        {false, KeyFormat::kDer, publicDer + '\0'},
        {false, KeyFormat::kDer, replaced(publicDer, 0, '\x31')},
        {false, KeyFormat::kDer, wrapping32},
        {false, KeyFormat::kDer, wrapping64},
        {false, KeyFormat::kDer, ""},
        {true, KeyFormat::kPem, privatePem.substr(0, privatePem.size() / 2)},
        {true, KeyFormat::kPem, publicPem},
        {true, KeyFormat::kPem, rewrapped(publicPem, "PRIVATE KEY")},
        {true, KeyFormat::kDer, publicDer},
        {true, KeyFormat::kDer, privateDer + '\0'},
        {true, static_cast<KeyFormat>(2), privateDer},
        {false, static_cast<KeyFormat>(2), publicDer},
    };
    // Truncations of either DER, from nothing to all but the last byte.
    for (std::size_t length = 0; length < publicDer.size(); length += 7) {
        cases.push_back({false, KeyFormat::kDer, publicDer.substr(0, length)});
    }
    cases.push_back({false, KeyFormat::kDer, publicDer.substr(0, publicDer.size() - 1)});
    for (std::size_t length = 0; length < privateDer.size(); length += 97) {
        cases.push_back({true, KeyFormat::kDer, privateDer.substr(0, length)});
    }
    cases.push_back({true, KeyFormat::kDer, privateDer.substr(0, privateDer.size() - 1)});
    // A BIT STRING with unused bits.
    const std::size_t bitString = publicDer.find("\x03\x82\x01\x0f\x00", 0, 5);
    ASSERT_NE(bitString, std::string::npos);
    cases.push_back({false, KeyFormat::kDer, replaced(publicDer, bitString + 4, '\x01')});

    qel::RSACrypto rsa;
    ASSERT_TRUE(rsa.setPrivateKey(KeyFormat::kDer, privateDer.data(), privateDer.size()));
    const std::string block = readFile("openssl.block");
    for (const Case& c : cases) {
        EXPECT_FALSE(setKey(rsa, c.privateKey, c.format, c.key)) << test::toHex(c.key);
        EXPECT_EQ(rsa.keyLength(), 2048);
    }
    EXPECT_EQ(decrypted(rsa, block), kMessage);
}

TEST_F(Rsa, KeyPairsExportOnlyWhatTheyHave) {
    qel::RSAKeyPair pair;
    std::size_t length = 0;
    char buffer[16];
    EXPECT_FALSE(pair.exportPublicKey(KeyFormat::kPem, buffer, sizeof buffer, length));
    qel::RSACrypto rsa;
    EXPECT_FALSE(pair.rsaSetPublicKey(rsa));
    // No size at all, which the system would take as its own default.
    EXPECT_FALSE(pair.generateKeys(0));
    EXPECT_FALSE(pair.hasKeys());
    ASSERT_TRUE(pair.generateKeys(1024));
    EXPECT_FALSE(pair.exportPublicKey(static_cast<KeyFormat>(2), buffer, sizeof buffer, length));
    EXPECT_FALSE(pair.exportPrivateKey(static_cast<KeyFormat>(2), buffer, sizeof buffer, length));

    // Too small a buffer is left alone, and told the size it would need.
    test::GuardedBuffer<char> small(16);
    EXPECT_FALSE(pair.exportPublicKey(KeyFormat::kPem, small.data(), small.size(), length));
    EXPECT_EQ(length, std::strlen("-----BEGIN PUBLIC KEY-----\n\n-----END PUBLIC KEY-----\n") + 216);
    EXPECT_EQ(small.contents(), std::string(16, test::GuardedBuffer<char>::kUnwritten));

    ASSERT_TRUE(pair.rsaSetPublicKey(rsa));
    EXPECT_EQ(rsa.keyLength(), 1024);
    pair.clear();
    EXPECT_FALSE(pair.hasKeys());
}

}  // namespace
