// Judges a certificate as a TLS client does: builds its chain to a root that the system trusts and runs the
// SSL policy for server authentication over it. The callers log the outcome in their own words.
#pragma once

#include <cstdint>
#include <span>

#include "qel/api.hpp"

struct _CERT_CONTEXT;  // NOLINT(bugprone-reserved-identifier): the system's name for it

namespace qel::internal {

// The system call at which a chain check stopped.
enum class ChainCheckStep : std::uint8_t {
    kNone,         // both calls completed; the verdict lies in the two error fields
    kBuildChain,   // CertGetCertificateChain failed
    kCheckPolicy,  // CertVerifyCertificateChainPolicy failed
};

struct ChainCheck {
    ChainCheckStep failedStep = ChainCheckStep::kNone;
    std::uint32_t stepError = 0;         // GetLastError of the failed step
    std::uint32_t policyError = 0;       // what the SSL policy reported, 0 for none
    std::uint32_t trustErrorStatus = 0;  // the chain's own CERT_TRUST_* error bits, 0 for none

    // Both judges must agree: the policy check alone passes some untrusted chains (an issuer that the
    // system does not know and the peer did not send is one), which only the chain's status shows.
    bool trusted() const {
        return failedStep == ChainCheckStep::kNone && policyError == 0 && trustErrorStatus == 0;
    }
};

// Checks `certificate` at the current time with the default chain engine, taking intermediate certificates
// from the certificate's own store. `serverName` (UTF-16, null-terminated) must match the certificate; null
// skips the name check. `usages` are object identifiers (such as "1.3.6.1.5.5.7.3.1") that the chain must
// all allow; empty asks for none. Any thread.
ChainCheck checkCertificateChain(const _CERT_CONTEXT& certificate, const wchar_t* serverName,
                                 std::span<const char* const> usages = {});

}  // namespace qel::internal
