// Automatic discovery through the asynchronous resolver of newer systems, with a WinHTTP of the test's: the
// system here cannot make a resolver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/system/win_http.hpp"
#include "qel/proxy.hpp"
#include "tests/support/internet_settings.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::ProxyQueryResult;
using test::hasLineWith;

// Given by the synchronous call, the failing callback and the refusal alike. The expected log
// lines spell the number out, so they must change along with it.
constexpr DWORD kAutodetectionFailed = 12180;

// The ways a request can go: a successful callback from another thread, a failing callback from
// another thread, a pending request that gets no callback, and an error returned by the call
// itself.
enum class Answer { kAtOnce, kRequestError, kNever, kRefused };

// What the fake WinHTTP does, and what it saw.
struct Fake {
    Answer answer = Answer::kAtOnce;
    WINHTTP_STATUS_CALLBACK callback = nullptr;
    DWORD_PTR context = 0;
    // Makes the callback. It must be joined before another thread is assigned to it or the fake is
    // destroyed, since std::thread ends the program in both cases while still joinable.
    std::thread answering;
    // The counters are atomic because the callback runs on the answering thread and may use the
    // API there while the querying thread does so too.
    std::atomic<int> openHandles = 0;
    std::atomic<int> openResults = 0;
    std::atomic<int> synchronousCalls = 0;
};

// The API consists of plain functions with no room for an object of the test's, so they find the
// fake here. SetUp sets it and TearDown clears it.
Fake* g_fake = nullptr;

wchar_t g_socksHost[] = L"socks.test";
wchar_t g_httpHost[] = L"resolved.test";
wchar_t g_laterHost[] = L"later.test";
// The order matters: a SOCKS proxy and an entry without a proxy or a host have to be passed over,
// the third entry is the one to take, and the fourth shows that the search stops there.
WINHTTP_PROXY_RESULT_ENTRY g_entries[] = {
    {TRUE, FALSE, INTERNET_SCHEME_SOCKS, g_socksHost, 1080},
    {FALSE, FALSE, INTERNET_SCHEME_HTTP, nullptr, 0},
    {TRUE, FALSE, INTERNET_SCHEME_HTTP, g_httpHost, 3128},
    {TRUE, FALSE, INTERNET_SCHEME_HTTPS, g_laterHost, 443},
};

// Any non-null address will do as a handle. All handles are equal, so the fake can tell only how
// many are open, not which one was closed.
HINTERNET newHandle() {
    ++g_fake->openHandles;
    static char handles[1];
    return handles;
}

BOOL WINAPI getIEProxyConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    *config = {};
    // With the rest zeroed there is neither a manual proxy nor a script URL, which leaves
    // auto-detection as the one thing to try.
    config->fAutoDetect = TRUE;
    return TRUE;
}

BOOL WINAPI getProxyForUrl(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*, WINHTTP_PROXY_INFO*) {
    // Counted so that query() can show that the provider does not fall back on this call, not even
    // when the resolver fails.
    ++g_fake->synchronousCalls;
    SetLastError(kAutodetectionFailed);
    return FALSE;
}

HINTERNET WINAPI open(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD flags) {
    EXPECT_TRUE(flags & WINHTTP_FLAG_ASYNC);
    return newHandle();
}

BOOL WINAPI closeHandle(HINTERNET) {
    --g_fake->openHandles;
    return TRUE;
}

WINHTTP_STATUS_CALLBACK WINAPI setStatusCallback(HINTERNET, WINHTTP_STATUS_CALLBACK callback, DWORD,
                                                 DWORD_PTR) {
    g_fake->callback = callback;
    // Null says that no callback was set before; a failure would be
    // WINHTTP_INVALID_STATUS_CALLBACK.
    return nullptr;
}

// Plays WinHTTP's part in finishing a request. The callback gets a null handle, so it can find its
// request only through the context, and the result lives on this stack frame, so it is valid only
// until the callback returns.
void complete(DWORD status, DWORD error) {
    WINHTTP_ASYNC_RESULT result = {API_GET_PROXY_FOR_URL, error};
    g_fake->callback(nullptr, g_fake->context, status, &result, sizeof result);
}

DWORD WINAPI getProxyForUrlEx(HINTERNET, PCWSTR, WINHTTP_AUTOPROXY_OPTIONS* options, DWORD_PTR context) {
    EXPECT_TRUE(options->dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT);
    // Stored before the thread starts, so that complete() is sure to see it.
    g_fake->context = context;
    switch (g_fake->answer) {
    case Answer::kAtOnce:
        g_fake->answering = std::thread([] { complete(WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE, 0); });
        break;
    case Answer::kRequestError:
        g_fake->answering =
            std::thread([] { complete(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, kAutodetectionFailed); });
        break;
    case Answer::kNever: break;
    // The request never began, so no callback follows; the caller has to clean up by itself.
    case Answer::kRefused: return kAutodetectionFailed;
    }
    // For this function a pending request is the success case.
    return ERROR_IO_PENDING;
}

DWORD WINAPI createProxyResolver(HINTERNET, HINTERNET* resolver) {
    *resolver = newHandle();
    return ERROR_SUCCESS;
}

DWORD WINAPI getProxyResult(HINTERNET, WINHTTP_PROXY_RESULT* result) {
    // The entries are static, so nothing is allocated; the count alone shows whether each result
    // handed out is given back.
    ++g_fake->openResults;
    *result = {static_cast<DWORD>(std::size(g_entries)), g_entries};
    return ERROR_SUCCESS;
}

VOID WINAPI freeProxyResult(WINHTTP_PROXY_RESULT*) { --g_fake->openResults; }

class ProxyResolver : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        g_fake = &fake_;
        api_.getIEProxyConfigForCurrentUser = getIEProxyConfig;
        api_.getProxyForUrl = getProxyForUrl;
        api_.open = open;
        api_.closeHandle = closeHandle;
        api_.setStatusCallback = setStatusCallback;
        api_.getProxyForUrlEx = getProxyForUrlEx;
        api_.freeProxyResult = freeProxyResult;
        api_.createProxyResolver = createProxyResolver;
        api_.getProxyResult = getProxyResult;
        // Comes before any provider exists, as query() creates its own later.
        qel::internal::g_suppliedWinHttpApi = &api_;
    }

    void TearDown() override {
        // The thread reads g_fake in complete(), so it has to end before the pointer is cleared.
        if (fake_.answering.joinable()) fake_.answering.join();
        qel::internal::g_suppliedWinHttpApi = nullptr;
        g_fake = nullptr;
        RuntimeTest::TearDown();
    }

    ProxyQueryResult query(qel::ProxySettings& settings) {
        const auto provider = qel::createProxyProvider();
        const ProxyQueryResult result = provider->queryProxy(settings);
        // Checked while the provider still lives, so the query itself must have closed session and
        // resolver, even after a refusal or when no answer came.
        EXPECT_EQ(fake_.openHandles, 0);
        EXPECT_EQ(fake_.openResults, 0);
        EXPECT_EQ(fake_.synchronousCalls, 0);
        return result;
    }

    test::InternetSettings settings_;
    test::LogCapture log_{"qel"};
    Fake fake_;
    qel::internal::WinHttpApi api_;
};

TEST_F(ProxyResolver, TakesTheFirstHttpProxyOfTheAnswer) {
    qel::ProxySettings found;
    EXPECT_EQ(query(found), ProxyQueryResult::kFound);
    EXPECT_EQ(found.host, "resolved.test");
    EXPECT_EQ(found.port, 3128U);
    EXPECT_THAT(log_.texts(), hasLineWith("Found valid automatic proxy hostname r..., port 3128"));
}

TEST_F(ProxyResolver, FindsNoneWhenTheResolverFails) {
    qel::ProxySettings found;
    fake_.answer = Answer::kRequestError;
    EXPECT_EQ(query(found), ProxyQueryResult::kNone);
    EXPECT_THAT(log_.texts(),
                hasLineWith("proxyCallbackFunc: WinHttpGetProxyForUrlEx failed with error 12180"));

    // Once joined, the thread is no longer joinable and TearDown passes over it; the refusal below
    // starts no other.
    fake_.answering.join();
    fake_.answer = Answer::kRefused;
    EXPECT_EQ(query(found), ProxyQueryResult::kNone);
    EXPECT_THAT(log_.texts(), hasLineWith("WinHttpGetProxyForUrlEx failed with error 12180"));
}

TEST_F(ProxyResolver, StopsWaitingForAnAnswerThatComesLate) {
    qel::ProxySettings found;
    // No thread starts in this case. The query has to give up by itself, and the test then makes
    // the callback on its own thread.
    fake_.answer = Answer::kNever;
    EXPECT_EQ(query(found), ProxyQueryResult::kNone);
    // The answer finds its record still there, and releases it.
    complete(WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE, 0);
}

}  // namespace
