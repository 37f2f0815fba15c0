// The fallback that judges a certificate by the system's trusted roots when OpenSSL asks for that.
#include <windows.h>

#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <wincrypt.h>

#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"
#include "platform/crypto/certificate_chain.hpp"
#include "qel/openssl.hpp"

namespace qel {
namespace {

using internal::ChainCheckStep;

void opensslFree(unsigned char* block) { OPENSSL_free(block); }

using OwnedDer = internal::Owned<unsigned char, opensslFree>;
using OwnedCertificate = internal::Owned<const CERT_CONTEXT, CertFreeCertificateContext>;

constexpr DWORD kCertificateEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

int verifyWithSystemRoots(X509_STORE_CTX& context) {
    X509* const certificate = X509_STORE_CTX_get_current_cert(&context);
    if (!certificate) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::winOpensslVerifyCallback() error: can't get certificate to verify.\n");
        return 0;
    }
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(certificate, &encoded);
    const OwnedDer der(encoded);
    if (length <= 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::winOpensslVerifyCallback() error: cert conversion to DER failed.\n");
        return 0;
    }
    const OwnedCertificate systemCertificate(
        CertCreateCertificateContext(kCertificateEncoding, der.get(), static_cast<DWORD>(length)));
    if (!systemCertificate) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::winOpensslVerifyCallback(): CERT_CONTEXT creation failed, error code %d.\n",
                static_cast<int>(GetLastError()));
        return 0;
    }
    const internal::ChainCheck check = internal::checkCertificateChain(*systemCertificate, nullptr);
    switch (check.failedStep) {
    case ChainCheckStep::kNone: break;
    case ChainCheckStep::kBuildChain:
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::winOpensslVerifyCallback(): unable to obtain certificate chain, error code %d.\n",
                static_cast<int>(check.stepError));
        return 0;
    case ChainCheckStep::kCheckPolicy:
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::winOpensslVerifyCallback(): unable to verify certificate chain.\n");
        return 0;
    }
    return check.trusted() ? 1 : 0;
}

}  // namespace

SslVerifyCallback g_sslVerifyCallback = winOpensslVerifyCallback;
int (*g_cyasslVerifyCallback)(int preverifyOk, CyasslStoreContext* context) = nullptr;

int winOpensslVerifyCallback(int preverifyOk, X509_STORE_CTX* context) {
    if (preverifyOk != 0) return preverifyOk;
    AUF_LOG(
        g_qelLog, auf::LL_Debug4,
        "SSL: initial certificate validation failed, entering qel::winOpensslVerifyCallback() for additional "
        "verification\n");
    if (!context) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::winOpensslVerifyCallback() error: NULL x509 store context.\n");
        return 0;
    }
    const int error = X509_STORE_CTX_get_error(context);
    if (error != kVerifyWithSystemRoots) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::winOpenslVerifyCallback() error: cannot handle verification error %d (%s).\n", error,
                X509_verify_cert_error_string(error));
        return 0;
    }
    return verifyWithSystemRoots(*context);
}

}  // namespace qel
