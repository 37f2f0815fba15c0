// Certificates made for one test program with the openssl command: a root that the program trusts for as
// long as it runs, another that nobody trusts, and a server certificate from each.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <wincrypt.h>

#include <string>
#include <string_view>

#include "tests/platform/crypto/openssl_command.hpp"
#include "tests/support/files.hpp"

namespace test {

// DER bytes.
struct TestCertificates {
    std::string trustedRoot;
    std::string trustedServer;   // for "localhost", server authentication only
    std::string strangerServer;  // the same, from a root that is not trusted
};

// Makes the certificates in the working folder; empty strings after a failure, which it reports.
inline TestCertificates makeTestCertificates() {
    writeFile("server.ext",
              "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n");
    // Each command names its files after the root, for "@".
    const char* const commands[] = {
        "req -x509 -newkey rsa:2048 -nodes -days 2 -keyout @-root.key -out @-root.pem -subj "
        "/CN=vantrel-test-@ "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
        "req -newkey rsa:2048 -nodes -keyout @-server.key -out @-server.csr -subj /CN=localhost",
        "x509 -req -days 2 -in @-server.csr -CA @-root.pem -CAkey @-root.key -CAcreateserial "
        "-extfile server.ext -outform DER -out @-server.der",
        "x509 -in @-root.pem -outform DER -out @-root.der",
    };
    for (const std::string_view root : {"trusted", "stranger"}) {
        for (const std::string_view command : commands) {
            std::string arguments;
            for (const char c : command) {
                if (c == '@') {
                    arguments += root;
                } else {
                    arguments += c;
                }
            }
            if (runOpenssl(arguments) != 0) return {};
        }
    }
    return {readFile("trusted-root.der"), readFile("trusted-server.der"), readFile("stranger-server.der")};
}

// Puts a certificate into the current user's trusted roots until the end of the scope.
class TrustedRoot {
public:
    explicit TrustedRoot(const std::string& der) {
        if (!store_) {
            ADD_FAILURE() << "Cannot open the user's root store: error " << GetLastError();
            return;
        }
        if (!CertAddEncodedCertificateToStore(
                store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_) ||
            !commit()) {
            ADD_FAILURE() << "Cannot trust the test root: error " << GetLastError();
        }
    }
    ~TrustedRoot() {
        if (added_) {
            EXPECT_TRUE(CertDeleteCertificateFromStore(added_));  // which also frees it
            EXPECT_TRUE(commit());
        }
        if (store_) CertCloseStore(store_, 0);
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

private:
    // Other handles to the store see a change only once it is written through.
    bool commit() { return CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr); }

    const HCERTSTORE store_ = CertOpenSystemStoreW(0, L"ROOT");
    PCCERT_CONTEXT added_ = nullptr;
};

}  // namespace test
