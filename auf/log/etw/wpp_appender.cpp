#include <windows.h>

#include <evntrace.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auf/lifecycle/log.hpp"
#include "auf/log/etw.hpp"
#include "auf/log/etw/trace_api.hpp"
#include "auf/log/etw/trace_arguments.hpp"
#include "auf/log/etw/wpp_mapping.hpp"
#include "auf/log/factory.hpp"
#include "auf/mutex.hpp"
#include "qel/format.hpp"

namespace auf::win {
namespace internal {
namespace {

// The library's own provider, flag bit 0, for every component that no module maps.
constexpr char kLibraryMapping[] = R"(L"e2da1e59-b244-4fc9-a666-8647a9a4082a" L"" L"AUF_LOG" L"\0" L"")";

// Each line's message GUID is this one with its second and third fields replaced by the message key's high
// and low 16 bits, so that a decoder finds the line's format by the GUID alone.
constexpr GUID kMessageGuidBase = {
    0xbfe95bf9, 0x9ebc, 0x49f0, {0xbd, 0xec, 0xb1, 0x5e, 0x44, 0x49, 0x4c, 0xaf}};

constexpr ULONG kMessageFlags =
    TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP | TRACE_MESSAGE_SYSTEMINFO;
constexpr USHORT kMessageNumber = 10;

constexpr std::size_t kGuidTextSize = 37;

static_assert(sizeof(GUID) == sizeof(GuidBytes));
static_assert(std::atomic<TRACEHANDLE>::is_always_lock_free);

const bool g_libraryMappingRegistered =
    (LogComponentToWppMapper::instance().registerMapping(kLibraryMapping), true);

// One provider as the system knows it: the context of its control callback.
struct Registration {
    Registration(const TraceApi& traceApi, const GuidBytes& guid)
        : api(traceApi), provider(std::bit_cast<GUID>(guid)), traceGuid{&provider, 0} {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    const TraceApi& api;
    GUID provider;
    TRACE_GUID_REGISTRATION traceGuid;
    TRACEHANDLE handle = 0;
    bool registered = false;

    // Written by the control callback on a system thread and read by lines without a lock. They publish
    // nothing else, so relaxed order is enough: a line that races a disable may still go to the session
    // that just ended, which the system ignores.
    std::atomic<TRACEHANDLE> logger = 0;  // 0 while no controller has enabled the provider
    std::atomic<UCHAR> level = 0;
    std::atomic<ULONG> flags = 0;
};

struct Binding {
    ULONG flag;
    const Registration* registration;
};

ULONG WINAPI controlCallback(WMIDPREQUESTCODE request, PVOID context, ULONG* /*bufferSize*/, PVOID buffer) {
    Registration& registration = *static_cast<Registration*>(context);
    switch (request) {
    case WMI_ENABLE_EVENTS: {
        const TRACEHANDLE logger = registration.api.getTraceLoggerHandle(buffer);
        registration.level.store(registration.api.getTraceEnableLevel(logger), std::memory_order_relaxed);
        registration.flags.store(registration.api.getTraceEnableFlags(logger), std::memory_order_relaxed);
        registration.logger.store(logger, std::memory_order_relaxed);
        return ERROR_SUCCESS;
    }
    case WMI_DISABLE_EVENTS:
        registration.logger.store(0, std::memory_order_relaxed);
        registration.level.store(0, std::memory_order_relaxed);
        registration.flags.store(0, std::memory_order_relaxed);
        return ERROR_SUCCESS;
    default: return ERROR_INVALID_PARAMETER;
    }
}

void formatGuid(const GUID& guid, char (&out)[kGuidTextSize]) {
    qel::snprintf(out, sizeof out, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned{guid.Data1},
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

// The system reads the variable arguments as (pointer, size) pairs: entry i / 2, its data or its size.
template <std::size_t kIndex>
auto traceMessageArgument(const TraceArguments& arguments) {
    const TraceArgument& argument = arguments[kIndex / 2];
    if constexpr (kIndex % 2 == 0) {
        return const_cast<void*>(argument.data);
    } else {
        return argument.size;
    }
}

// Passes every entry, the null one that ends them too: the system reads up to that one.
template <std::size_t... kIndex>
void sendTraceMessage(const TraceApi& api, TRACEHANDLE logger, const GUID& guid,
                      const TraceArguments& arguments, std::index_sequence<kIndex...> /*indices*/) {
    api.traceMessage(logger, kMessageFlags, &guid, kMessageNumber,
                     traceMessageArgument<kIndex>(arguments)...);
}

class WppLogAppender final : public ILogAppender, public ReferenceCounted {
public:
    WppLogAppender(const TraceApi* api, const WppMappings& mappings) : api_(api) {
        if (!api_) return;
        for (const auto& [provider, components] : mappings.providers) {
            Registration& registration =
                *registrations_.emplace_back(std::make_unique<Registration>(*api_, provider));
            registerProvider(registration);
            for (std::size_t bit = 0; bit < components.size(); ++bit) {
                const Binding binding{ULONG{1} << bit, &registration};
                if (components[bit].empty()) {
                    default_ = binding;
                } else {
                    bindings_.insert_or_assign(LogFactory::instance().component(components[bit].c_str()),
                                               binding);
                }
            }
        }
    }

    ~WppLogAppender() override {
        for (const auto& registration : registrations_) {
            if (!registration->registered) continue;
            const ULONG error = api_->unregisterTraceGuids(registration->handle);
            if (error != ERROR_SUCCESS) {
                AUF_LOG(g_aufLog, LL_Error, "Unable to unregister ETW trace handle. Error: %u", error);
            }
        }
    }

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* /*format*/,
                          const LogArgs& args, const ILogContext& /*context*/) override {
        const Binding* const binding = bindingOf(line.component);
        if (!binding) return;
        const Registration& registration = *binding->registration;
        const TRACEHANDLE logger = registration.logger.load(std::memory_order_relaxed);
        if (logger == 0 || (registration.flags.load(std::memory_order_relaxed) & binding->flag) == 0) return;

        GUID guid = kMessageGuidBase;
        guid.Data2 = static_cast<USHORT>(key >> 16);
        guid.Data3 = static_cast<USHORT>(key);
        TraceArguments arguments;
        collectTraceArguments(args, arguments);
        sendTraceMessage(*api_, logger, guid, arguments, std::make_index_sequence<2 * arguments.size()>());
    }

    void ILogAppender_flush() override {}
    void ILogAppender_setObjectName(const void* /*object*/, const char* /*name*/) override {}
    void ILogAppender_clearObjectName(const void* /*object*/) override {}
    LogLevel ILogAppender_threshold() const override { return 0; }
    bool ILogAppender_isLockFree() const override { return true; }

private:
    static void registerProvider(Registration& registration) {
        const ULONG error = registration.api.registerTraceGuids(
            controlCallback, &registration, &registration.provider, 1, &registration.traceGuid, nullptr,
            nullptr, &registration.handle);
        registration.registered = error == ERROR_SUCCESS;
        if (!registration.registered) {
            char text[kGuidTextSize];
            formatGuid(registration.provider, text);
            AUF_LOG(g_aufLog, LL_Error, "Unable to register ETW provider guid (%s). Error: %u", text, error);
        }
    }

    // Only the component itself, not its ancestors, has its own binding.
    const Binding* bindingOf(const LogComponent* component) const {
        const auto found = bindings_.find(component);
        if (found != bindings_.end()) return &found->second;
        return default_ ? &*default_ : nullptr;
    }

    const TraceApi* const api_;  // null when the system has no event tracing
    std::vector<std::unique_ptr<Registration>> registrations_;
    std::map<const LogComponent*, Binding> bindings_;
    std::optional<Binding> default_;
};

}  // namespace

struct LogComponentToWppMapper::State {
    CheckedMutex mutex{"auf::win::internal::LogComponentToWppMapper"};
    std::vector<std::string> texts;
    WppMappings mappings;
};

LogComponentToWppMapper::LogComponentToWppMapper() : state_(std::make_unique<State>()) {}
LogComponentToWppMapper::~LogComponentToWppMapper() = default;

LogComponentToWppMapper& LogComponentToWppMapper::instance() {
    static LogComponentToWppMapper mapper;
    return mapper;
}

void LogComponentToWppMapper::registerMapping(const char* text) {
    if (!text) return;
    const std::lock_guard lock(state_->mutex);
    state_->texts.emplace_back(text);
}

WppMappings LogComponentToWppMapper::readMappings() {
    const std::lock_guard lock(state_->mutex);
    for (const std::string& text : state_->texts) {
        if (std::optional<WppMapping> mapping = readWppMapping(text)) {
            state_->mappings.providers.insert_or_assign(mapping->provider, std::move(mapping->components));
        }
    }
    return state_->mappings;
}

}  // namespace internal

IntrusivePtr<ILogAppender> createWppLogAppender() {
    return makeIntrusive<internal::WppLogAppender>(
        internal::traceApi(), internal::LogComponentToWppMapper::instance().readMappings());
}

}  // namespace auf::win
