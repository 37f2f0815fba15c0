// Certificates that the current user trusts as roots for as long as a test needs them. tools/run_test gives
// each program a user of its own, so programs that trust their own roots do not meet.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <wincrypt.h>

#include <string>

#include "tests/support/files.hpp"

namespace test {

// The DER bytes of the first certificate in a PEM file; empty when it holds none.
inline std::string derFromPemFile(const std::string& path) {
    const std::string pem = readFile(path);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
        ADD_FAILURE() << "Cannot decode " << path;
        return {};
    }
    std::string der(size, '\0');
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    return der;
}

// Puts a certificate (DER) into the current user's ROOT store until the end of the scope. The system reads
// that store when it first builds a chain, so a program trusts its roots before its first TLS handshake.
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
