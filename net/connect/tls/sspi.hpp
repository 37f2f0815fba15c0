// The system's security package interface, and owning types for what it hands out.
#pragma once

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>

#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <memory>

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"

namespace vtnet::internal {

// The package's entry points, from the system's folder; null when the system has none.
const SecurityFunctionTableW* securityFunctions();

// A credential handle, shared by the sessions and the cache entries made with it; the last owner frees it.
class Credential final : public auf::ReferenceCounted {
public:
    // Takes over `handle`. `protocols` are the protocol bits that it was acquired for.
    Credential(const CredHandle& handle, DWORD protocols) : handle_(handle), protocols_(protocols) {}
    ~Credential() override { securityFunctions()->FreeCredentialsHandle(&handle_); }

    CredHandle* handle() { return &handle_; }
    DWORD protocols() const { return protocols_; }

private:
    CredHandle handle_;
    const DWORD protocols_;
};

using SharedCredential = auf::IntrusivePtr<Credential>;

// A security context, deleted with its owner once the package has made it.
class SecurityContext {
public:
    SecurityContext() = default;
    ~SecurityContext() {
        if (made_) securityFunctions()->DeleteSecurityContext(&handle_);
    }
    SecurityContext(const SecurityContext&) = delete;
    SecurityContext& operator=(const SecurityContext&) = delete;

    // Null until the package has made the context.
    CtxtHandle* get() { return made_ ? &handle_ : nullptr; }
    // Where the package puts a new context; markMade once it has.
    CtxtHandle* storage() { return &handle_; }
    void markMade() { made_ = true; }
    bool made() const { return made_; }

private:
    CtxtHandle handle_ = {};
    bool made_ = false;
};

struct FreeContextBuffer {
    void operator()(void* buffer) const { securityFunctions()->FreeContextBuffer(buffer); }
};
// Memory that the package allocated for an output buffer.
using ContextBuffer = std::unique_ptr<void, FreeContextBuffer>;

struct FreeCertificate {
    void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
using OwnedCertificate = std::unique_ptr<const CERT_CONTEXT, FreeCertificate>;

}  // namespace vtnet::internal
