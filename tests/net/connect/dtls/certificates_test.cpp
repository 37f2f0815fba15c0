// Self-signed certificates and their hashes, checked with Debian's openssl command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "auf/lifecycle.hpp"
#include "qel/clock.hpp"
#include "tests/net/connect/dtls/dtls_host.hpp"
#include "tests/support/files.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::HashAlgorithm;
using testing::HasSubstr;

// For each certN.der: its signature algorithm and its MD5, SHA-1 and SHA-256 fingerprints, one line each;
// and other.der, a certificate of another key.
constexpr std::string_view kOpensslScript = R"(
import os, subprocess, sys

def openssl(*arguments):
    return subprocess.run(["openssl", *arguments], capture_output=True, text=True, check=True, timeout=60).stdout

lines = []
for n in sys.argv[1:]:
    source = ["-inform", "DER", "-in", "cert" + n + ".der", "-noout"]
    text = openssl("x509", *source, "-text")
    signature = [line.split(":")[1].strip() for line in text.splitlines() if "Signature Algorithm" in line][0]
    prints = [openssl("x509", *source, "-fingerprint", "-" + digest).strip().split("=")[1].replace(":", "").lower()
              for digest in ("md5", "sha1", "sha256")]
    lines.append(" ".join([n, signature] + prints))
openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-subj", "/CN=other", "-days", "1",
        "-outform", "DER", "-out", "other.der")
with open("openssl.out.tmp", "w") as out:
    out.write("\n".join(lines) + "\n")
os.rename("openssl.out.tmp", "openssl.out")
)";

// Copies the DER bytes by their stated length, because binary data may contain zero bytes that
// would end a C string early. The certificate and its data must not be null; the caller still owns
// both.
std::string derOf(const vtnet::X509Cert* cert) {
    return {reinterpret_cast<const char*>(cert->data->der), static_cast<std::size_t>(cert->data->derLength)};
}

// Starts the library once for the whole suite rather than for each test, so the tests here share
// one running instance.
class Certificates : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(auf::init()); }
    static void TearDownTestSuite() { auf::stop(); }
};

TEST_F(Certificates, AreSignedWithTheDigestAskedForAndHashedLikeOpenssl) {
    // The keys are HashAlgorithm values, cast below. A map iterates in ascending order, which
    // matches the "1 2 3 4 5" given to the script, so both texts list the certificates in the same
    // order.
    const std::map<int, std::string> signatures = {{1, "md5WithRSAEncryption"},
                                                   {2, "sha1WithRSAEncryption"},
                                                   {3, "sha256WithRSAEncryption"},
                                                   {4, "sha384WithRSAEncryption"},
                                                   {5, "sha512WithRSAEncryption"}};
    std::map<int, vtnet::X509Cert*> certs;
    for (const auto& [digest, signature] : signatures) {
        certs[digest] = test::makeCert("CN=digest " + std::to_string(digest) + ", O=Vantrel",
                                       static_cast<HashAlgorithm>(digest));
        ASSERT_NE(certs[digest], nullptr) << signature;
        // The files, cert1.der to cert5.der, must exist before the script starts, as it reads them
        // straight away.
        test::writeFile("cert" + std::to_string(digest) + ".der", derOf(certs[digest]));
    }
    std::string expected, actual;
    {
        // The script writes its output under a temporary name and renames it when complete, so the
        // awaited file is never half written.
        test::PythonPeer openssl("openssl", kOpensslScript, "1 2 3 4 5");
        std::istringstream lines(openssl.awaitFile("out"));
        for (std::string line; std::getline(lines, line);) actual += line + "\n";
    }
    for (const auto& [digest, signature] : signatures) {
        vtnet::X509Cert* const cert = certs[digest];
        // Rebuilds the script's line: number, signature algorithm, then MD5, SHA-1 and SHA-256 in
        // that order. Certificate 3 gives "3 sha256WithRSAEncryption" and three hashes. The hashes
        // cover the finished certificate, whichever digest signed it.
        expected += std::to_string(digest) + " " + signature + " " +
                    test::certHash(cert, HashAlgorithm::kMd5) + " " +
                    test::certHash(cert, HashAlgorithm::kSha1) + " " +
                    test::certHash(cert, HashAlgorithm::kSha256) + "\n";
    }
    EXPECT_EQ(actual, expected);

    test::LogCapture log("vtnet");
    for (const auto& [digest, cert] : certs) {
        // Whatever the digest, the certificate serves a session.
        vtnet::TlsSession* const session = vtnet::dtlsCreate(digest % 2 == 0, cert);
        EXPECT_NE(session, nullptr) << digest;
        // The session goes before the certificate it was created with. Digests 2 and 4 pass true
        // to dtlsCreate and the odd ones false, so both kinds of session are tried.
        vtnet::dtlsDestroy(session);
        vtnet::CertHash hash{};
        // SHA-384 and SHA-512 can sign a certificate, as 4 and 5 show, but getCertHash refuses to
        // hash with them.
        EXPECT_FALSE(vtnet::getCertHash(cert, HashAlgorithm::kSha384, &hash));
        EXPECT_FALSE(vtnet::getCertHash(cert, HashAlgorithm::kSha512, &hash));
        EXPECT_FALSE(vtnet::getCertHash(cert, HashAlgorithm::kSha256, nullptr));
        // Ends the life of this certificate, so the pointers left in the map must not be used
        // after the loop.
        vtnet::destroyCert(cert);
    }
    vtnet::CertHash hash{};
    EXPECT_FALSE(vtnet::getCertHash(nullptr, HashAlgorithm::kSha256, &hash));
    // Other log lines may appear too; one is needed for the refused algorithms and one for the
    // null arguments.
    EXPECT_THAT(log.texts(), testing::IsSupersetOf({HasSubstr("getCertHash: bad algorithm selected"),
                                                    HasSubstr("getCertHash: bad arguments")}));

    // A certificate of another key cannot serve our sessions.
    const std::string other = test::readFile("other.der");
    // The script makes this file before it renames its output, so it is already there without
    // another wait.
    ASSERT_FALSE(other.empty());
    // Borrows the bytes of the string instead of copying them, so the string must outlive this
    // structure. The const_cast is needed because the field points to non-const bytes.
    vtnet::X509CertData otherData{vtnet::kX509CertDer,
                                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(other.data())),
                                  static_cast<int>(other.size()),
                                  {0, 0}};
    // Lives on the stack and was not made by the library, so it must not go to destroyCert.
    vtnet::X509Cert otherCert{&otherData};
    EXPECT_EQ(vtnet::dtlsCreate(false, &otherCert), nullptr);
    EXPECT_THAT(log.texts(), test::hasLineWith("dtlsCreate: private key check failed"));
}

TEST_F(Certificates, RefuseBadNamesAndDigests) {
    test::LogCapture log("vtnet");
    // Each case has one thing wrong: bad names come with the valid digest 3, and the valid name
    // "CN=a" comes with 0 and 6, just outside 1 to 5.
    const struct {
        const char* subject;
        int digest;
        const char* line;
    } cases[] = {
        {"", 3, "getSelfSignedCert: utf8Name not set"},
        {"CN", 3, "getSelfSignedCert: failed to convert name string"},
        {"CN=a, noSuchAttribute=b", 3, "getSelfSignedCert: failed to convert name string"},
        {"CN=a", 0, "getSelfSignedCert: bad hash algorithm"},
        {"CN=a", 6, "getSelfSignedCert: bad hash algorithm"},
    };
    for (const auto& [subject, digest, line] : cases) {
        EXPECT_EQ(test::makeCert(subject, static_cast<HashAlgorithm>(digest)), nullptr) << subject;
        EXPECT_THAT(log.texts(), test::hasLineWith(line)) << subject;
    }
    // A null name must be refused as well; here just the result is checked.
    EXPECT_EQ(vtnet::getSelfSignedCert(nullptr, 0, 0, HashAlgorithm::kSha256, nullptr), nullptr);
}

TEST_F(Certificates, NamesKeepAtMost1024Characters) {
    vtnet::X509CertName* const name = vtnet::x509NameEncode(std::string(2000, 'x').c_str());
    ASSERT_NE(name, nullptr);
    // The size counts the terminating zero: 2000 characters are cut to 1024, plus one. By the same
    // count the empty name below has size 1, and is a valid object rather than null.
    EXPECT_EQ(name->size, 1025u);
    EXPECT_EQ(std::string(name->utf8Name), std::string(1024, 'x'));
    vtnet::x509NameDestroy(name);

    vtnet::X509CertName* const empty = vtnet::x509NameEncode("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size, 1u);
    vtnet::x509NameDestroy(empty);
    // Null must be accepted by both destroy functions; the test passes if the calls return.
    vtnet::x509NameDestroy(nullptr);
    vtnet::destroyCert(nullptr);

    vtnet::DtlsSrtpParameters parameters{};
    parameters.mkiBuffer = nullptr;
    // A length without a buffer: the call must reset the length to 0 even though there is nothing
    // to free.
    parameters.mkiLength = 4;
    vtnet::dtlsSrtpParametersFreeMkiBuffer(&parameters);
    EXPECT_EQ(parameters.mkiLength, 0u);
    vtnet::dtlsSrtpParametersFreeMkiBuffer(nullptr);
}

}  // namespace
