// The trace appender against a trace system of the test's own, which registers providers, enables them as a
// controller would and records every message.
#include <windows.h>

#include <evntrace.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "auf/log/etw.hpp"
#include "auf/log/etw/trace_api.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::LogComponent;
using auf::LogFactory;
using auf::win::createWppLogAppender;
using auf::win::internal::LogComponentToWppMapper;
using auf::win::internal::TraceApi;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

using Bytes = std::vector<unsigned char>;

// The library's own provider, and the GUID that message keys are put into.
constexpr GUID kLibraryProvider = {
    0xe2da1e59, 0xb244, 0x4fc9, {0xa6, 0x66, 0x86, 0x47, 0xa9, 0xa4, 0x08, 0x2a}};
constexpr GUID kMessageGuidBase = {
    0xbfe95bf9, 0x9ebc, 0x49f0, {0xbd, 0xec, 0xb1, 0x5e, 0x44, 0x49, 0x4c, 0xaf}};

// A module's mapping, as it would register one: three flags, of which bit 2 carries "etwtest.mapped".
constexpr GUID kTestProvider = {0x5a0c3e1f, 0x7d2b, 0x4c9e, {0x8f, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}};
// Raw literals keep the quotes, the L prefixes and the two characters \0, so the mapper receives
// source text and has to unquote it itself. Flags take their bits by position: etwtest.other has
// bit 0 (mask 1), etwtest.spare bit 1 (mask 2) and etwtest.mapped bit 2 (mask 4).
constexpr char kTestMapping[] =
    R"(L"5a0c3e1f-7d2b-4c9e-8f10-2b3c4d5e6f70", L"OTHER" L"\0" L"etwtest.other", L"SPARE" L"\0" L"etwtest.spare", )"
    R"(L"MAPPED" L"\0" L"etwtest.mapped")";
// One that the system refuses to register.
constexpr char kRefusedText[] = "b8d1c0a2-3e4f-4a5b-9c6d-7e8f90a1b2c3";
constexpr GUID kRefusedProvider = {
    0xb8d1c0a2, 0x3e4f, 0x4a5b, {0x9c, 0x6d, 0x7e, 0x8f, 0x90, 0xa1, 0xb2, 0xc3}};
constexpr ULONG kRefusal = ERROR_ACCESS_DENIED;

// Runs during static initialisation, so both mappings stand in the mapper before a fixture creates
// its first appender. The tests share what is registered here.
const bool g_mapped = [] {
    LogComponentToWppMapper::instance().registerMapping(kTestMapping);
    LogComponentToWppMapper::instance().registerMapping(
        (std::string("L\"") + kRefusedText + R"(", L"REFUSED" L"\0" L"etwtest.refused")").c_str());
    return true;
}();

// std::map needs an order, which GUID lacks. The first byte compared is the low byte of Data1 on
// little-endian Windows: 1f for kTestProvider and 59 for kLibraryProvider, so the test's provider
// sorts first.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// What a controller's enable request carries. Its address serves as the session's logger handle.
struct Session {
    UCHAR level;
    ULONG flags;
};

// One call of traceMessage, with the arguments copied out, because the pointers passed to it need
// not outlive the call.
struct Message {
    TRACEHANDLE logger;
    ULONG flags;
    GUID guid;
    USHORT number;
    std::vector<Bytes> arguments;
};

// The system's side of event tracing.
class FakeTracing {
public:
    struct Provider {
        WMIDPREQUEST callback;
        void* context;
        TRACEHANDLE handle;
    };

    // The functions in TraceApi take no object, so they find the fake through this pointer. One
    // fake may exist at a time, and it has to outlive each appender that was made with it.
    static FakeTracing* current;

    FakeTracing() { current = this; }
    ~FakeTracing() { current = nullptr; }

    // Calls the provider's callback as the system would, on the calling thread. providerOf returns
    // a copy and releases mutex_ before the callback runs, so a callback that enters a locking
    // function of the fake does not deadlock. A GUID that was not registered makes at() throw.
    ULONG request(const GUID& provider, WMIDPREQUESTCODE code, Session* session = nullptr) {
        const Provider registered = providerOf(provider);
        ULONG size = sizeof(Session);
        return registered.callback(code, registered.context, &size, session);
    }
    ULONG enable(const GUID& provider, Session& session) {
        return request(provider, WMI_ENABLE_EVENTS, &session);
    }
    ULONG disable(const GUID& provider) { return request(provider, WMI_DISABLE_EVENTS); }

    Provider providerOf(const GUID& guid) {
        const std::lock_guard lock(mutex_);
        return providers_.at(guid);
    }
    bool hasProvider(const GUID& guid) {
        const std::lock_guard lock(mutex_);
        return providers_.contains(guid);
    }
    std::vector<Message> messages() {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<TRACEHANDLE> unregistered() {
        const std::lock_guard lock(mutex_);
        return unregistered_;
    }

    std::atomic<ULONG> unregisterError = ERROR_SUCCESS;

    static const TraceApi kApi;

    static ULONG WINAPI registerTraceGuids(WMIDPREQUEST callback, PVOID context, LPCGUID control, ULONG count,
                                           PTRACE_GUID_REGISTRATION traceGuids, LPCWSTR imagePath,
                                           LPCWSTR resourceName, PTRACEHANDLE handle) {
        EXPECT_EQ(count, 1U);
        EXPECT_EQ(std::memcmp(traceGuids[0].Guid, control, sizeof(GUID)), 0);
        EXPECT_EQ(imagePath, nullptr);
        EXPECT_EQ(resourceName, nullptr);
        const std::lock_guard lock(current->mutex_);
        // A refused registration leaves something in the handle, which must not be unregistered.
        *handle = ++current->lastHandle_;
        if (*control == kRefusedProvider) return kRefusal;
        // Registering a GUID again replaces its entry, so providerOf gives the handle of the
        // latest registration.
        current->providers_[*control] = {callback, context, *handle};
        return ERROR_SUCCESS;
    }

    // Leaves providers_ as it is, so a test can still look up the handle of a provider that has
    // been unregistered.
    static ULONG WINAPI unregisterTraceGuids(TRACEHANDLE handle) {
        const std::lock_guard lock(current->mutex_);
        current->unregistered_.push_back(handle);
        return current->unregisterError;
    }

    // The arguments are pairs of a pointer and a std::size_t length, ended by a null pointer. For
    // a single int 7 the call carries the address of the 7, the length 4, then null.
    static ULONG traceMessage(TRACEHANDLE logger, ULONG flags, LPCGUID guid, USHORT number, ...) {
        Message message{logger, flags, *guid, number, {}};
        std::va_list arguments;
        va_start(arguments, number);
        while (const auto* data = static_cast<const unsigned char*>(va_arg(arguments, void*))) {
            message.arguments.emplace_back(data, data + va_arg(arguments, std::size_t));
        }
        va_end(arguments);
        const std::lock_guard lock(current->mutex_);
        current->messages_.push_back(std::move(message));
        return ERROR_SUCCESS;
    }

    // A Session's address goes through unchanged, so the level and flag functions below can turn
    // the handle back into the Session. It must still exist when they are called.
    static TRACEHANDLE WINAPI getTraceLoggerHandle(PVOID buffer) {
        return reinterpret_cast<TRACEHANDLE>(buffer);
    }
    static UCHAR WINAPI getTraceEnableLevel(TRACEHANDLE logger) {
        return reinterpret_cast<Session*>(logger)->level;
    }
    static ULONG WINAPI getTraceEnableFlags(TRACEHANDLE logger) {
        return reinterpret_cast<Session*>(logger)->flags;
    }

private:
    // Guards the members below. Log threads write to them while a test or a controller thread
    // reads.
    std::mutex mutex_;
    std::map<GUID, Provider, GuidLess> providers_;
    std::vector<Message> messages_;
    std::vector<TRACEHANDLE> unregistered_;
    TRACEHANDLE lastHandle_ = 0x1000;
};

FakeTracing* FakeTracing::current = nullptr;
const TraceApi FakeTracing::kApi = {&registerTraceGuids,   &unregisterTraceGuids, &traceMessage,
                                    &getTraceLoggerHandle, &getTraceEnableLevel,  &getTraceEnableFlags};

TRACEHANDLE loggerOf(Session& session) { return reinterpret_cast<TRACEHANDLE>(&session); }

// The object's own bytes. An array is taken whole, so L"wide" gives five wchar_t with the
// terminator, 10 bytes on Windows; a pointer gives the address and not what it points to.
template <typename T>
Bytes bytesOf(const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    return {bytes, bytes + sizeof value};
}

// The test's tracing, and an appender installed on the logging threads.
class WppAppender : public test::RuntimeTest {
protected:
    // The members exist by now, so the appender registers its providers with the fake. The level
    // is set on the parent component, so that lines down to LL_Trace get through from
    // etwtest.mapped as well.
    void SetUp() override {
        RuntimeTest::SetUp();
        LogFactory::instance().component("etwtest")->setLevel(auf::LL_Trace);
        installed_ = LogFactory::instance().addAppender(createWppLogAppender(), auf::kLogInstallLockFree);
    }

    // The appender goes first, while tracing_ and the runtime are still there for it to unregister
    // with.
    void TearDown() override {
        removeAppender();
        RuntimeTest::TearDown();
    }

    // The exchange clears installed_, so the call in TearDown does nothing when a test has removed
    // the appender already.
    void removeAppender() {
        if (installed_) LogFactory::instance().removeAppender(std::exchange(installed_, nullptr));
    }

    const test::Override<const TraceApi*> supplied_{auf::win::internal::g_suppliedTraceApi,
                                                    &FakeTracing::kApi};
    FakeTracing tracing_;
    LogComponent* const mapped_ = LogFactory::instance().component("etwtest.mapped");
    auf::InstalledLogAppender* installed_ = nullptr;
};

TEST_F(WppAppender, SendsALineOnlyWhileItsFlagIsEnabled) {
    AUF_LOG(mapped_, auf::LL_Error, "before any controller");
    EXPECT_THAT(tracing_.messages(), IsEmpty());

    // etwtest.mapped has mask 4: 3 sets the bits of the two other flags and must send nothing,
    // while 5 sets bits 0 and 2 and sends. The session's level is 1 in each case, yet a line of
    // LL_Trace passes, so the flags alone decide.
    const std::pair<ULONG, bool> cases[] = {{0, false}, {1, false}, {3, false},
                                            {4, true},  {5, true},  {~0UL, true}};
    for (const auto& [flags, sent] : cases) {
        Session session{1, flags};
        ASSERT_EQ(tracing_.enable(kTestProvider, session), ERROR_SUCCESS);
        const std::size_t before = tracing_.messages().size();
        AUF_LOG(mapped_, auf::LL_Trace, "flags %lu", flags);
        const std::vector<Message> messages = tracing_.messages();
        ASSERT_THAT(messages, SizeIs(before + (sent ? 1 : 0))) << flags;
        if (sent) {
            EXPECT_EQ(messages.back().logger, loggerOf(session));
        }
    }

    ASSERT_EQ(tracing_.disable(kTestProvider), ERROR_SUCCESS);
    const std::size_t sent = tracing_.messages().size();
    AUF_LOG(mapped_, auf::LL_Error, "after the controller left");
    EXPECT_THAT(tracing_.messages(), SizeIs(sent));
    EXPECT_EQ(tracing_.request(kTestProvider, WMI_GET_ALL_DATA), ERROR_INVALID_PARAMETER);
}

TEST_F(WppAppender, SendsUnmappedComponentsToTheLibrarysProvider) {
    Session library{0, 1};
    Session test{0, ~0UL};
    ASSERT_EQ(tracing_.enable(kLibraryProvider, library), ERROR_SUCCESS);
    ASSERT_EQ(tracing_.enable(kTestProvider, test), ERROR_SUCCESS);
    // A component below a mapped one has no flag of its own.
    for (const char* name : {"etwtest.mapped", "etwtest.mapped.below", "etwtest", "etwtest.other"}) {
        AUF_LOG(LogFactory::instance().component(name), auf::LL_Warning, "line");
    }
    std::vector<TRACEHANDLE> loggers;
    for (const Message& message : tracing_.messages()) loggers.push_back(message.logger);
    // In the order of the loop: etwtest.mapped and etwtest.other have flags in kTestMapping;
    // etwtest.mapped.below and etwtest have none and fall to the library's flag.
    EXPECT_THAT(loggers, ElementsAre(loggerOf(test), loggerOf(library), loggerOf(library), loggerOf(test)));
}

TEST_F(WppAppender, PutsTheMessageKeyIntoTheMessageGuid) {
    Session session{0, 4};
    ASSERT_EQ(tracing_.enable(kTestProvider, session), ERROR_SUCCESS);
    // Calls log directly so that the key can be chosen. Its upper half 0x1234 is expected in Data2
    // and its lower half 0xABCD in Data3.
    mapped_->log(nullptr, auf::LL_Error, 0x1234ABCD, auf::string_literal("keyed"), auf::LogArgs());

    const std::vector<Message> messages = tracing_.messages();
    ASSERT_THAT(messages, SizeIs(1));
    GUID expected = kMessageGuidBase;
    expected.Data2 = 0x1234;
    expected.Data3 = 0xABCD;
    EXPECT_EQ(messages[0].guid, expected);
    EXPECT_EQ(messages[0].flags, ULONG{TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP |
                                       TRACE_MESSAGE_SYSTEMINFO});
    EXPECT_EQ(messages[0].number, 10);
    EXPECT_THAT(messages[0].arguments, IsEmpty());
}

TEST_F(WppAppender, SendsEachArgumentAsItsBytes) {
    Session session{0, 4};
    ASSERT_EQ(tracing_.enable(kTestProvider, session), ERROR_SUCCESS);
    const int pointee = 0;
    const char* const noText = nullptr;
    const wchar_t* const noWideText = nullptr;
    // A null text for %s is expected as a narrow NULL and one for %ls as a wide NULL, since a null
    // pointer would end the argument list.
    AUF_LOG(mapped_, auf::LL_Error, "%d %u %ld %lu %lld %llu %f %Lf %s %ls %p %s %ls %ls", -2, 3U, -4L, 5UL,
            -6LL, 7ULL, 0.5, 1.25L, "text", L"wide", &pointee, noText, noWideText, auf::SanitisedText{L"ok"});

    const std::vector<Message> messages = tracing_.messages();
    ASSERT_THAT(messages, SizeIs(1));
    // Bytes compare with their length, so the widths are checked as well: -2 takes 4 bytes and
    // -6LL takes 8, and texts include their terminators.
    const Bytes expected[] = {
        bytesOf(-2),
        bytesOf(3U),
        bytesOf(-4L),
        bytesOf(5UL),
        bytesOf(-6LL),
        bytesOf(7ULL),
        bytesOf(0.5),
        bytesOf(1.25),  // a long double goes as a double
        {'t', 'e', 'x', 't', 0},
        bytesOf(L"wide"),
        bytesOf(&pointee),
        {'N', 'U', 'L', 'L', 0},
        bytesOf(L"NULL"),
        bytesOf(L"ok"),
    };
    EXPECT_THAT(messages[0].arguments, testing::ElementsAreArray(expected));
}

TEST_F(WppAppender, SendsTheFirst32Arguments) {
    Session session{0, 4};
    ASSERT_EQ(tracing_.enable(kTestProvider, session), ERROR_SUCCESS);
    auf::internal::LogArgsBuilder::Impl<40> builder;
    // The values equal their positions, so the last of the 32 that are sent must be 31; 32 to 39
    // are cut off.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(builder.append(i));
    mapped_->log(nullptr, auf::LL_Error, 1, auf::string_literal("forty"), builder.args());

    const std::vector<Message> messages = tracing_.messages();
    ASSERT_THAT(messages, SizeIs(1));
    ASSERT_THAT(messages[0].arguments, SizeIs(32));
    EXPECT_EQ(messages[0].arguments.back(), bytesOf(31));
}

TEST_F(WppAppender, ReportsAProviderThatCannotBeRegisteredAndNeverUnregistersIt) {
    // The fixture's appender must go before the count is taken, or its unregistrations would mix
    // with those of the appender made below.
    removeAppender();
    const std::size_t unregistered = tracing_.unregistered().size();
    const test::LogCapture capture("auf");
    {
        const auto appender = createWppLogAppender();
        EXPECT_THAT(capture.texts(),
                    test::hasLineWith("Unable to register ETW provider guid (" + std::string(kRefusedText) +
                                      "). Error: " + std::to_string(kRefusal)));
        // Set before the block ends, because the appender unregisters when it is destroyed there.
        tracing_.unregisterError = ERROR_INVALID_HANDLE;
    }
    EXPECT_THAT(capture.texts(), test::hasLineWith("Unable to unregister ETW trace handle. Error: " +
                                                   std::to_string(ERROR_INVALID_HANDLE)));
    EXPECT_FALSE(tracing_.hasProvider(kRefusedProvider));
    // Each provider that was registered, once, in the order of their GUIDs' bytes.
    std::vector<TRACEHANDLE> handles = tracing_.unregistered();
    handles.erase(handles.begin(), handles.begin() + static_cast<std::ptrdiff_t>(unregistered));
    // providerOf gives the handles of the second registration. Both are tried, once each, although
    // the first attempt already fails.
    EXPECT_THAT(handles, ElementsAre(tracing_.providerOf(kTestProvider).handle,
                                     tracing_.providerOf(kLibraryProvider).handle));
}

TEST_F(WppAppender, LogsOnSeveralThreadsWhileAControllerComesAndGoes) {
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    Session session{0, 4};
    std::atomic<int> done = 0;
    std::jthread controller([&] {
        while (done < kThreads) {
            tracing_.enable(kTestProvider, session);
            tracing_.disable(kTestProvider);
        }
    });
    test::onThreads(kThreads, [&](int thread) {
        for (int i = 0; i < kLines; ++i) AUF_LOG(mapped_, auf::LL_Error, "%d %s", thread, "text");
        ++done;
    });
    // Joined before the last enable; a disable still running could otherwise switch the provider
    // off before the final line.
    controller.join();

    ASSERT_EQ(tracing_.enable(kTestProvider, session), ERROR_SUCCESS);
    // The threads may have logged only while the provider was off, so this line guarantees at
    // least one message. Being sent last, it must also be the last recorded.
    AUF_LOG(mapped_, auf::LL_Error, "%d %s", kThreads, "text");
    const std::vector<Message> messages = tracing_.messages();
    ASSERT_THAT(messages, testing::Not(IsEmpty()));
    EXPECT_EQ(messages.back().arguments[0], bytesOf(kThreads));
    // How many lines got through depends on timing, so only their form is checked: the right
    // logger and both arguments complete.
    for (const Message& message : messages) {
        EXPECT_EQ(message.logger, loggerOf(session));
        ASSERT_THAT(message.arguments, SizeIs(2));
        EXPECT_EQ(message.arguments[1], (Bytes{'t', 'e', 'x', 't', 0}));
    }
}

}  // namespace
