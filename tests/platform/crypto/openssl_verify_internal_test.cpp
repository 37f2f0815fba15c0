// The fallback verify callback and the chain check beneath it, against roots that the test trusts or not.
#include <windows.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/certificate_chain.hpp"
#include "qel/openssl.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/tls_peer.hpp"

namespace {

using qel::internal::ChainCheckStep;
using qel::internal::checkCertificateChain;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr char kEntryLine[] =
    "SSL: initial certificate validation failed, entering qel::winOpensslVerifyCallback() for additional "
    "verification";
constexpr char kServerAuthentication[] = "1.3.6.1.5.5.7.3.1";
constexpr char kClientAuthentication[] = "1.3.6.1.5.5.7.3.2";

struct SystemCertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
using SystemCertificate = std::unique_ptr<const CERT_CONTEXT, SystemCertificateFree>;

SystemCertificate systemCertificate(const std::string& der) {
    return SystemCertificate(CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
}

// A store context as OpenSSL hands it to a verify callback: judging `der`, with `error` found.
class StoreContext {
public:
    StoreContext(const std::string& der, int error) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        certificate_ = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        if (!certificate_ || X509_STORE_CTX_init(context_, store_, certificate_, nullptr) != 1) {
            ADD_FAILURE() << "Cannot make the store context";
            return;
        }
        X509_STORE_CTX_set_current_cert(context_, certificate_);
        X509_STORE_CTX_set_error(context_, error);
    }
    ~StoreContext() {
        X509_STORE_CTX_free(context_);
        X509_STORE_free(store_);
        X509_free(certificate_);
    }
    StoreContext(const StoreContext&) = delete;
    StoreContext& operator=(const StoreContext&) = delete;

    X509_STORE_CTX* get() const { return context_; }

private:
    X509_STORE* const store_ = X509_STORE_new();
    X509_STORE_CTX* const context_ = X509_STORE_CTX_new();
    X509* certificate_ = nullptr;
};

class OpensslVerify : public test::RuntimeTest {
protected:
    static void SetUpTestSuite() {
        certificates_ = std::make_unique<test::TestCertificates>("certificates");
        trusted_ = std::make_unique<test::TrustedTestCa>(*certificates_);
    }
    static void TearDownTestSuite() { trusted_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(certificates_->made());
        RuntimeTest::SetUp();
    }

    // The callback's verdict on a certificate rejected with `error`, and what it logged.
    int verify(const std::string& der, int error) {
        const StoreContext context(der, error);
        return qel::winOpensslVerifyCallback(0, context.get());
    }

    // What the callback logged, among the platform's other lines.
    std::vector<std::string> callbackLines() const {
        std::vector<std::string> lines;
        for (std::string& text : log_.texts()) {
            if (text.find("VerifyCallback") != std::string::npos) lines.push_back(std::move(text));
        }
        return lines;
    }

    static std::string trustedServer() { return certificates_->der(test::ServerCertificate::kGood); }
    static std::string strangerServer() {
        return certificates_->der(test::ServerCertificate::kUnknownIssuer);
    }

    static inline std::unique_ptr<test::TestCertificates> certificates_;
    static inline std::unique_ptr<test::TrustedTestCa> trusted_;
    test::LogCapture log_{"qel"};
};

TEST_F(OpensslVerify, IsTheInstalledCallbackAndPassesWhatOpensslAccepted) {
    EXPECT_EQ(qel::g_sslVerifyCallback, &qel::winOpensslVerifyCallback);
    EXPECT_EQ(qel::g_cyasslVerifyCallback, nullptr);
    const StoreContext context(strangerServer(), X509_V_OK);
    EXPECT_EQ(qel::winOpensslVerifyCallback(1, context.get()), 1);
    EXPECT_EQ(qel::winOpensslVerifyCallback(1, nullptr), 1);
    EXPECT_THAT(callbackLines(), IsEmpty());
}

TEST_F(OpensslVerify, RejectsOpensslsOwnErrorsWithTheirText) {
    EXPECT_EQ(verify(trustedServer(), X509_V_ERR_CERT_HAS_EXPIRED), 0);
    EXPECT_THAT(callbackLines(), ElementsAre(HasSubstr(kEntryLine),
                                             HasSubstr("qel::winOpenslVerifyCallback() error: cannot handle "
                                                       "verification error 10 (certificate has expired).")));
}

TEST_F(OpensslVerify, RejectsAMissingContext) {
    EXPECT_EQ(qel::winOpensslVerifyCallback(0, nullptr), 0);
    EXPECT_THAT(
        callbackLines(),
        ElementsAre(HasSubstr(kEntryLine), HasSubstr("qel::winOpensslVerifyCallback() error: NULL x509 store "
                                                     "context.")));
}

TEST_F(OpensslVerify, AsksTheSystemForACertificateFromATrustedRoot) {
    EXPECT_EQ(verify(trustedServer(), qel::kVerifyWithSystemRoots), 1);
    EXPECT_THAT(callbackLines(), ElementsAre(HasSubstr(kEntryLine)));
}

// The system's SSL policy may pass a chain that ends at an issuer it does not know; the chain's own status
// must then reject it.
TEST_F(OpensslVerify, RejectsACertificateFromAnUntrustedRoot) {
    EXPECT_EQ(verify(strangerServer(), qel::kVerifyWithSystemRoots), 0);
}

TEST_F(OpensslVerify, ChainCheckJudgesNameUsageAndTrust) {
    const SystemCertificate trusted = systemCertificate(trustedServer());
    const SystemCertificate stranger = systemCertificate(strangerServer());
    ASSERT_TRUE(trusted && stranger);
    const char* const serverUsage[] = {kServerAuthentication};
    const char* const clientUsage[] = {kClientAuthentication};

    const auto matching = checkCertificateChain(*trusted, L"localhost", serverUsage);
    EXPECT_EQ(matching.failedStep, ChainCheckStep::kNone);
    EXPECT_TRUE(matching.trusted());

    // One allowed usage among those asked for is enough, as a server certificate carries only its own.
    const char* const eitherUsage[] = {kClientAuthentication, kServerAuthentication};
    EXPECT_TRUE(checkCertificateChain(*trusted, L"localhost", eitherUsage).trusted());

    const auto misnamed = checkCertificateChain(*trusted, L"elsewhere");
    EXPECT_EQ(misnamed.policyError, static_cast<std::uint32_t>(CERT_E_CN_NO_MATCH));
    EXPECT_FALSE(misnamed.trusted());

    const auto wrongUsage = checkCertificateChain(*trusted, nullptr, clientUsage);
    EXPECT_NE(wrongUsage.trustErrorStatus & CERT_TRUST_IS_NOT_VALID_FOR_USAGE, 0U);
    EXPECT_FALSE(wrongUsage.trusted());

    const auto untrusted = checkCertificateChain(*stranger, L"localhost");
    EXPECT_NE(untrusted.trustErrorStatus, 0U);
    EXPECT_FALSE(untrusted.trusted());
}

}  // namespace
