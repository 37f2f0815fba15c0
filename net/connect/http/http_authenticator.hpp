// Answers to the authentication challenges of an HTTP server or proxy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auf/object.hpp"
#include "net/connect/http/proxy_credentials.hpp"

namespace vtnet::internal {

// One per request and its repetitions, which may meet several challenges in turn. Used on one transport at a
// time.
class IHttpAuthenticator : public virtual auf::IReferenceCountable {
public:
    // Writes the value of the answer header for `challenge`, a value of the challenge header, and returns
    // true; false when it has no answer to it. `random` is fresh for each call.
    virtual bool respond(std::string_view challenge, std::string& answer, const ProxyCredentials& credentials,
                         std::uint64_t random) = 0;
};

}  // namespace vtnet::internal
