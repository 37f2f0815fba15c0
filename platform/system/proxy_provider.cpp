#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <new>

#include "auf/utf8.hpp"
#include "platform/core/log.hpp"
#include "platform/system/handle.hpp"
#include "platform/system/proxy_list.hpp"
#include "platform/system/win_http.hpp"
#include "qel/pii.hpp"
#include "qel/proxy.hpp"

namespace qel {
namespace {

using internal::WinHttpApi;

constinit auf::LogSubComponent g_proxyLog(&g_qelLog, "WinProxyProvider");

// The per-user settings that the system's browser settings write.
constexpr const char* kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kProxyEnableValue = "ProxyEnable";
constexpr const char* kProxyServerValue = "ProxyServer";

// Automatic discovery answers for a URL; any https site to which the system's proxy rules apply will do.
constexpr const wchar_t* kProbeUrl = L"https://www.example.com/";
constexpr const wchar_t* kUserAgent = L"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

constexpr std::size_t kMaxRegistryBytes = 2048;
constexpr std::size_t kMaxResolvedHostBytes = 1024;
constexpr std::size_t kMaxProxyListUnits = 512;
constexpr DWORD kResolverWaitMs = 1000;

// A string value holds at most 2048 bytes of UTF-16, whose UTF-8 must fit 2048 bytes too.
constexpr std::size_t kMaxRegistryUnits = kMaxRegistryBytes / sizeof(wchar_t);

bool toWide(const char* utf8, wchar_t (&out)[MAX_PATH]) {
    return auf::decodeUtf8(out, std::size(out), utf8, auf::kNulTerminated) != 0;
}

class WinHttpHandle {
public:
    WinHttpHandle(const WinHttpApi& api, HINTERNET handle) : api_(api), handle_(handle) {}
    ~WinHttpHandle() {
        if (handle_) api_.closeHandle(handle_);
    }
    WinHttpHandle(const WinHttpHandle&) = delete;
    WinHttpHandle& operator=(const WinHttpHandle&) = delete;

    HINTERNET get() const { return handle_; }

private:
    const WinHttpApi& api_;
    HINTERNET handle_;
};

// What the system's automatic settings hold; it frees their strings.
struct IEProxyConfig : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
    IEProxyConfig() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{} {}
    ~IEProxyConfig() {
        for (LPWSTR text : {lpszAutoConfigUrl, lpszProxy, lpszProxyBypass}) {
            if (text) GlobalFree(text);
        }
    }
    IEProxyConfig(const IEProxyConfig&) = delete;
    IEProxyConfig& operator=(const IEProxyConfig&) = delete;
};

// The resolver's answer, shared between the query and WinHTTP's thread: the query may have stopped waiting
// when the answer comes, so each side holds a reference.
class ResolverCompletion {
public:
    static ResolverCompletion* create() {
        auto* completion = new (std::nothrow) ResolverCompletion();
        if (completion && !completion->event_) {
            delete completion;
            return nullptr;
        }
        return completion;
    }

    void release() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // The context of the resolver call, with a reference that the callback drops at the call's end.
    DWORD_PTR callbackContext() {
        references_.fetch_add(1, std::memory_order_relaxed);
        return reinterpret_cast<DWORD_PTR>(this);
    }
    // When no callback is to come. The caller's own reference keeps the record.
    void takeBackCallbackContext() { references_.fetch_sub(1, std::memory_order_relaxed); }

    void finish(bool completed) {
        completed_.store(completed, std::memory_order_release);
        signal();
    }
    void signal() { SetEvent(event_.get()); }

    bool wait(DWORD ms) const { return WaitForSingleObject(event_.get(), ms) == WAIT_OBJECT_0; }
    bool completed() const { return completed_.load(std::memory_order_acquire); }

private:
    ResolverCompletion() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    std::atomic<int> references_ = 1;
    std::atomic<bool> completed_ = false;
    internal::OwnedHandle event_;
};

void releaseCompletion(ResolverCompletion* completion) { completion->release(); }

using CompletionReference = internal::Owned<ResolverCompletion, releaseCompletion>;

// On a thread of WinHTTP's. The resolver call's end drops the reference that it was given.
void CALLBACK resolverCallback(HINTERNET /*handle*/, DWORD_PTR context, DWORD status, LPVOID information,
                               DWORD /*length*/) {
    auto* const completion = reinterpret_cast<ResolverCompletion*>(context);
    if (!completion) return;
    if (status == WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE) {
        completion->finish(true);
        completion->release();
        return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
        const auto* const result = static_cast<const WINHTTP_ASYNC_RESULT*>(information);
        if (result && result->dwResult == API_GET_PROXY_FOR_URL) {
            AUF_LOG(g_proxyLog, auf::LL_Debug4,
                    "proxyCallbackFunc: WinHttpGetProxyForUrlEx failed with error %u",
                    static_cast<unsigned>(result->dwError));
            completion->finish(false);
            completion->release();
            return;
        }
    }
    completion->signal();
}

bool isHttpProxy(const WINHTTP_PROXY_RESULT_ENTRY& entry) {
    return entry.fProxy && entry.pwszProxy &&
           (entry.ProxyScheme == INTERNET_SCHEME_HTTP || entry.ProxyScheme == INTERNET_SCHEME_HTTPS);
}

// The proxy for HTTP that a list names.
bool parseProxyList(const std::string& list, ProxySettings& settings) {
    const std::string_view entry = internal::httpProxyEntry(list);
    if (entry.empty()) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "Unable to find valid HTTP(S) proxy information from \"%s\"",
                PiiOmittedString(list.c_str()));
        return false;
    }
    const auto address = internal::parseProxyAddress(entry);
    if (!address) {
        const std::string text(entry);
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "Unable to parse <addr>:<port> string \"%s\"",
                PiiOmittedString(text.c_str()));
        return false;
    }
    settings.host = address->host;
    settings.port = address->port;
    settings.user.clear();
    settings.password.clear();
    return true;
}

// The resolver of newer systems. False when it finds no proxy.
bool resolveWithResolver(WinHttpApi& api, HINTERNET session, WINHTTP_AUTOPROXY_OPTIONS& options,
                         ProxySettings& settings) {
    HINTERNET resolverHandle = nullptr;
    if (const DWORD error = api.createProxyResolver(session, &resolverHandle)) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpCreateProxyResolver failed with error %u",
                static_cast<unsigned>(error));
        api.resolverUsable = false;
        return false;
    }
    const WinHttpHandle resolver(api, resolverHandle);
    if (api.setStatusCallback(
            resolver.get(), resolverCallback,
            WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpSetStatusCallback failed with error %u",
                static_cast<unsigned>(GetLastError()));
        return false;
    }
    const CompletionReference completion(ResolverCompletion::create());
    if (!completion) return false;
    const DWORD status =
        api.getProxyForUrlEx(resolver.get(), kProbeUrl, &options, completion->callbackContext());
    if (status != ERROR_IO_PENDING) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpGetProxyForUrlEx failed with error %u",
                static_cast<unsigned>(status));
        completion->takeBackCallbackContext();
        return false;
    }
    if (!completion->wait(kResolverWaitMs) || !completion->completed()) return false;

    WINHTTP_PROXY_RESULT result = {};
    if (const DWORD error = api.getProxyResult(resolver.get(), &result)) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpGetProxyResult failed with error %u",
                static_cast<unsigned>(error));
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < result.cEntries; ++i) {
        const WINHTTP_PROXY_RESULT_ENTRY& entry = result.pEntries[i];
        if (!isHttpProxy(entry)) continue;
        char host[kMaxResolvedHostBytes];
        if (auf::encodeUtf8(host, sizeof host, entry.pwszProxy, auf::kNulTerminated) == 0) {
            AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpGetProxyResult unicode conversion failed");
        } else {
            settings = {host, entry.ProxyPort, {}, {}};
            found = true;
        }
        break;
    }
    api.freeProxyResult(&result);
    return found;
}

// The older synchronous call, whose answer is a proxy list.
bool resolveWithProxyForUrl(const WinHttpApi& api, HINTERNET session, WINHTTP_AUTOPROXY_OPTIONS& options,
                            ProxySettings& settings) {
    WINHTTP_PROXY_INFO info = {};
    if (!api.getProxyForUrl(session, kProbeUrl, &options, &info)) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpGetProxyForUrl failed with error %u",
                static_cast<unsigned>(GetLastError()));
        return false;
    }
    bool found = false;
    if (!info.lpszProxy || !*info.lpszProxy) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpGetProxyForUrl returned empty proxy info");
    } else {
        char list[kMaxProxyListUnits * 3 + 1];
        if (auf::encodeUtf8(list, sizeof list, info.lpszProxy, kMaxProxyListUnits) == 0) {
            AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpGetProxyForUrl unicode conversion failed");
        } else {
            found = parseProxyList(list, settings);
        }
    }
    for (LPWSTR text : {info.lpszProxy, info.lpszProxyBypass}) {
        if (text) GlobalFree(text);
    }
    return found;
}

}  // namespace

const internal::WinHttpApi* internal::g_suppliedWinHttpApi = nullptr;

ProxyProvider::~ProxyProvider() = default;

WinProxyProvider::WinProxyProvider() : winHttp_(new(std::nothrow) WinHttpApi()) {
    if (!winHttp_) return;
    WinHttpApi& api = *winHttp_;
    if (internal::g_suppliedWinHttpApi) {
        api = *internal::g_suppliedWinHttpApi;
    } else {
        switch (api.library.loadTelling(
            L"winhttp.dll", {{"WinHttpGetIEProxyConfigForCurrentUser", api.getIEProxyConfigForCurrentUser},
                             {"WinHttpGetProxyForUrl", api.getProxyForUrl},
                             {"WinHttpOpen", api.open},
                             {"WinHttpCloseHandle", api.closeHandle}})) {
        case internal::SystemLibrary::LoadResult::kLoaded: break;
        case internal::SystemLibrary::LoadResult::kAbsent:
            AUF_LOG(g_proxyLog, auf::LL_Warning,
                    "WinHttp.dll loading failed, no automatic OS proxy detection possible");
            return;
        case internal::SystemLibrary::LoadResult::kIncomplete:
            AUF_LOG(
                g_proxyLog, auf::LL_Warning,
                "Cannot find required exports from WinHttp.dll, no automatic OS proxy detection possible");
            return;
        }
        internal::findEntryPoints(L"winhttp.dll", {{"WinHttpSetStatusCallback", api.setStatusCallback},
                                                   {"WinHttpGetProxyForUrlEx", api.getProxyForUrlEx},
                                                   {"WinHttpFreeProxyResult", api.freeProxyResult},
                                                   {"WinHttpCreateProxyResolver", api.createProxyResolver},
                                                   {"WinHttpGetProxyResult", api.getProxyResult}});
    }
    api.basicUsable = api.getIEProxyConfigForCurrentUser && api.getProxyForUrl && api.open && api.closeHandle;
    api.resolverUsable = api.basicUsable && api.setStatusCallback && api.getProxyForUrlEx &&
                         api.freeProxyResult && api.createProxyResolver && api.getProxyResult;
}

WinProxyProvider::~WinProxyProvider() {
    if (winHttp_) winHttp_->library.unload();
}

ProxyQueryResult WinProxyProvider::queryProxy(ProxySettings& settings) {
    if (queryManualProxy(settings) || queryAutomaticProxy(settings)) return ProxyQueryResult::kFound;
    return ProxyQueryResult::kNone;
}

bool WinProxyProvider::queryManualProxy(ProxySettings& settings) {
    unsigned enabled = 0;
    if (!readRegDword(kInternetSettingsKey, kProxyEnableValue, enabled) || enabled == 0) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "Manual proxy is not enabled");
        return false;
    }
    std::string server;
    if (!readRegString(kInternetSettingsKey, kProxyServerValue, server) || server.empty()) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "Manual proxy information is not set");
        return false;
    }
    if (!parseProxyList(server, settings)) return false;
    AUF_LOG(g_proxyLog, auf::LL_Debug4, "Found valid manual proxy hostname %s, port %u",
            PiiOmittedString(settings.host.c_str()), settings.port);
    return true;
}

bool WinProxyProvider::queryAutomaticProxy(ProxySettings& settings) {
    if (!winHttp_ || !winHttp_->basicUsable) return false;
    WinHttpApi& api = *winHttp_;
    IEProxyConfig config;
    if (!api.getIEProxyConfigForCurrentUser(&config)) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpGetIEProxyConfigForCurrentUser failed with error %u",
                static_cast<unsigned>(GetLastError()));
        api.basicUsable = false;
        return false;
    }
    if (!config.fAutoDetect && !config.lpszAutoConfigUrl) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "Neither fAutoDetect nor lpszAutoConfigUrl set, no auto proxy");
        return false;
    }
    const WinHttpHandle session(api,
                                api.open(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session.get()) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "WinHttpOpen failed with error %u",
                static_cast<unsigned>(GetLastError()));
        api.basicUsable = false;
        return false;
    }
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (config.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (config.lpszAutoConfigUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    }
    options.fAutoLogonIfChallenged = TRUE;
    bool found = api.resolverUsable && resolveWithResolver(api, session.get(), options, settings);
    // A system whose resolver cannot be made still answers through the older call, in this query already.
    if (!found && !api.resolverUsable) found = resolveWithProxyForUrl(api, session.get(), options, settings);
    if (found) {
        AUF_LOG(g_proxyLog, auf::LL_Debug4, "Found valid automatic proxy hostname %s, port %u",
                PiiOmittedString(settings.host.c_str()), settings.port);
    }
    return found;
}

bool WinProxyProvider::readRegDword(const char* subKey, const char* valueName, unsigned& out) {
    wchar_t key[MAX_PATH];
    wchar_t name[MAX_PATH];
    if (!toWide(subKey, key) || !toWide(valueName, name)) return false;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
            ERROR_SUCCESS ||
        size != sizeof value) {
        return false;
    }
    out = value;
    return true;
}

bool WinProxyProvider::readRegString(const char* subKey, const char* valueName, std::string& out) {
    wchar_t key[MAX_PATH];
    wchar_t name[MAX_PATH];
    if (!toWide(subKey, key) || !toWide(valueName, name)) return false;
    // One unit more than a value may have, so that the system can terminate one that is not.
    wchar_t value[kMaxRegistryUnits + 1];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    char text[kMaxRegistryBytes];
    if (auf::encodeUtf8(text, sizeof text, value, auf::kNulTerminated) == 0) return false;
    out = text;
    return true;
}

std::unique_ptr<ProxyProvider> createProxyProvider() {
    auto provider = std::unique_ptr<WinProxyProvider>(new (std::nothrow) WinProxyProvider());
    return provider;
}

}  // namespace qel
