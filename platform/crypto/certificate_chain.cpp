/*
 * Builds a certificate's chain and runs the SSL server policy over it, both through CryptoAPI. The
 * two steps fill separate fields of one result: a failed call records its step and system error
 * and returns at once, while a completed call records its verdict.
 */
#include "platform/crypto/certificate_chain.hpp"

#include <windows.h>

#include <wincrypt.h>

#include "platform/core/owned.hpp"

namespace qel::internal {
namespace {

using OwnedChain = Owned<const CERT_CHAIN_CONTEXT, CertFreeCertificateChain>;

// From the system's Internet headers, which we do not otherwise need.
constexpr DWORD kIgnoreNameMismatch = 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID

}  // namespace

ChainCheck checkCertificateChain(const CERT_CONTEXT& certificate, const wchar_t* serverName,
                                 std::span<const char* const> usages) {
    ChainCheck check;

    CERT_CHAIN_PARA chainParameters{};
    chainParameters.cbSize = sizeof(chainParameters);
    if (!usages.empty()) {
        chainParameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        chainParameters.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(usages.size());
        // The system only reads the identifiers.
        chainParameters.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<char**>(usages.data());
    }
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!CertGetCertificateChain(nullptr, &certificate, nullptr, certificate.hCertStore, &chainParameters, 0,
                                 nullptr, &built)) {
        check.failedStep = ChainCheckStep::kBuildChain;
        // Read right after the failed call, before another system call can replace it.
        check.stepError = GetLastError();
        return check;
    }
    // Owns the chain from here on, so both later returns free it.
    const OwnedChain chain(built);
    // Stored before the policy step, so it is reported even if that step fails.
    check.trustErrorStatus = chain->TrustStatus.dwErrorStatus;

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslParameters{};
    sslParameters.cbSize = sizeof(sslParameters);
    sslParameters.dwAuthType = AUTHTYPE_SERVER;
    // Without a name to compare, the policy must be told to ignore the mismatch.
    sslParameters.fdwChecks = serverName ? 0 : kIgnoreNameMismatch;
    sslParameters.pwszServerName = const_cast<wchar_t*>(serverName);
    CERT_CHAIN_POLICY_PARA policyParameters{};
    policyParameters.cbSize = sizeof(policyParameters);
    policyParameters.pvExtraPolicyPara = &sslParameters;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    // The return value only says whether the check could run. A rejected certificate still returns
    // true here, with the verdict in `status.dwError`.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policyParameters, &status)) {
        check.failedStep = ChainCheckStep::kCheckPolicy;
        check.stepError = GetLastError();
        return check;
    }
    check.policyError = status.dwError;
    return check;
}

}  // namespace qel::internal
