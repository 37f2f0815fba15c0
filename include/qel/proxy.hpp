// Which HTTP proxy the user's system names.
//
//     std::unique_ptr<qel::ProxyProvider> provider = qel::createProxyProvider();
//     qel::ProxySettings proxy;
//     if (provider && provider->queryProxy(proxy) == qel::ProxyQueryResult::kFound) ...
#pragma once

#include <memory>
#include <string>

#include "qel/api.hpp"

namespace qel {

namespace internal {
struct WinHttpApi;
}  // namespace internal

// A proxy, as a query finds it.
struct ProxySettings {
    std::string host;
    unsigned port = 0;
    std::string user;
    std::string password;
};

// What a query found, and whether asking again may help.
enum class ProxyQueryResult : int {
    kFound = 0,                // the settings are filled
    kNone = 1,                 // no proxy is set
    kIntermittentFailure = 2,  // ask again later
    kFatalError = 3,           // do not ask again
    kNotImplemented = 4,       // this platform cannot tell; do not ask again
};

// Answers which proxy the system names. One thread at a time may query; the owner destroys it.
class VANTREL_API ProxyProvider {
public:
    virtual ~ProxyProvider();
    virtual ProxyQueryResult queryProxy(ProxySettings& settings) = 0;
};

// The manual proxy of the per-user Internet Settings, and else what automatic discovery (auto-detection or a
// configured script) finds through WinHTTP, which it loads when it is made. Each query reads the settings
// anew. It answers only kFound and kNone, and never fills the user or the password.
//
// Without WinHTTP it answers from the registry alone. When WinHTTP cannot read the settings or open a
// session, this provider does not use it again; when the asynchronous resolver of newer systems cannot be
// made, it uses the older synchronous call from then on, in that query already. A query may block for about
// a second while discovery runs.
class VANTREL_API WinProxyProvider : public ProxyProvider {
public:
    WinProxyProvider();
    ~WinProxyProvider() override;
    WinProxyProvider(const WinProxyProvider&) = delete;
    WinProxyProvider& operator=(const WinProxyProvider&) = delete;

    ProxyQueryResult queryProxy(ProxySettings& settings) override;

    // A value of a sub-key of the current user's registry: a string of at most 2048 bytes, as UTF-8, or a
    // DWORD. False when the key or the value is missing, or of another type or size.
    virtual bool readRegString(const char* subKey, const char* valueName, std::string& out);
    virtual bool readRegDword(const char* subKey, const char* valueName, unsigned& out);

private:
    bool queryManualProxy(ProxySettings& settings);
    bool queryAutomaticProxy(ProxySettings& settings);

    std::unique_ptr<internal::WinHttpApi> winHttp_;
};

// A new provider for this system, or null when it cannot be made. Any thread may call it.
VANTREL_API std::unique_ptr<ProxyProvider> createProxyProvider();

}  // namespace qel
