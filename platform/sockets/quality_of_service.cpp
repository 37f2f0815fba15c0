/*
 * Asks the Windows quality-of-service functions to mark a socket's traffic. The setter maps the
 * requested DSCP to a traffic type, opens a service handle, adds the socket to a flow on it and
 * returns the handle. The caller keeps that handle and passes it to the clearing function, because
 * closing it ends the flow. Each of the two calls gets the functions through its own short-lived
 * Qwave object.
 */
#include "platform/sockets/quality_of_service.hpp"

#include <algorithm>

#include "platform/core/log.hpp"
#include "platform/sockets/socket_call.hpp"
#include "platform/system/system_library.hpp"
#include "qel/socket.hpp"

namespace qel {

const internal::QwaveApi* internal::g_suppliedQwaveApi = nullptr;

namespace {

using internal::QosTrafficType;

constexpr internal::QosVersion kVersion = {1, 0};

// The traffic type that a requested DSCP selects, and the DSCP that the type carries.
struct TrafficClass {
    unsigned lowestDscp;
    QosTrafficType type;
    unsigned dscp;
};

// The order matters: the first row whose lowest DSCP is not above the request wins, so rows run
// from high to low. The row for 0 matches whatever is left, which is why the search result can be
// dereferenced unchecked. A request of 46 passes over 56 and takes the row for 40; a request of 7
// ends at 0.
constexpr TrafficClass kTrafficClasses[] = {
    {56, internal::kQosVoice, 56},
    {40, internal::kQosAudioVideo, 40},
    {8, internal::kQosBackground, 8},
    {0, internal::kQosBestEffort, 0},
};

const TrafficClass& trafficClass(unsigned dscp) {
    return *std::ranges::find_if(kTrafficClasses,
                                 [dscp](const TrafficClass& c) { return dscp >= c.lowestDscp; });
}

// The service's functions for the length of one call: nothing of it stays loaded in between.
class Qwave {
public:
    Qwave() {
        if (internal::g_suppliedQwaveApi) {
            api_ = *internal::g_suppliedQwaveApi;
            loaded_ = true;
            return;
        }
        switch (library_.loadTelling(L"qwave.dll", {{"QOSCreateHandle", api_.createHandle},
                                                    {"QOSAddSocketToFlow", api_.addSocketToFlow},
                                                    {"QOSCloseHandle", api_.closeHandle}})) {
        case internal::SystemLibrary::LoadResult::kLoaded: loaded_ = true; break;
        case internal::SystemLibrary::LoadResult::kAbsent:
            AUF_LOG(g_qelLog, auf::LL_Debug4, "Could not load qwave.dll: %u\n", GetLastError());
            break;
        case internal::SystemLibrary::LoadResult::kIncomplete:
            AUF_LOG(g_qelLog, auf::LL_Debug4, "Could not locate required functions from qwave.dll\n");
            break;
        }
    }

    ~Qwave() {
        // The pointers are cleared first, so that none is left pointing into a library that is
        // being unloaded.
        api_ = {};
        library_.unload();
    }

    Qwave(const Qwave&) = delete;
    Qwave& operator=(const Qwave&) = delete;

    explicit operator bool() const { return loaded_; }
    // Call through this only after the object has tested true; otherwise the functions may be
    // null.
    const internal::QwaveApi* operator->() const { return &api_; }

private:
    internal::SystemLibrary library_;
    internal::QwaveApi api_ = {};
    bool loaded_ = false;
};

int lastError() { return static_cast<int>(GetLastError()); }

}  // namespace

priv::QosHandle priv::setWindowsQwaveQOSSocketProperty(Socket socket, const SockAddr* destination,
                                                       unsigned& dscp) {
    const Qwave qwave;
    if (!qwave) return nullptr;
    // The system takes a pointer to a version it may write to, so it gets a copy of the constant.
    internal::QosVersion version = kVersion;
    HANDLE handle = nullptr;
    if (!qwave->createHandle(&version, &handle)) {
        // The error is read at once, before logging and the message lookup can replace the
        // thread's last error.
        const int error = lastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::priv::setWindowsQwaveQOSSocketProperty(): socket %u, QOSCreateHandle(): %d (%s)\n",
                socket, error, systemErrorText(error));
        return nullptr;
    }
    const TrafficClass& traffic = trafficClass(dscp);
    // The caller learns the DSCP really used, 40 for a request of 46. This happens before the flow
    // is added, so the value may change even when the result is null.
    dscp = traffic.dscp;
    SockAddr towards = destination ? *destination : SockAddr{};
    // Zero asks the system for a new flow. The ID it returns is not kept, since closing the handle
    // removes the flow.
    internal::QosFlowId flow = 0;
    if (!qwave->addSocketToFlow(handle, socket, destination ? internal::systemAddress(towards) : nullptr,
                                traffic.type, internal::kQosNonAdaptiveFlow, &flow)) {
        const int error = lastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::priv::setWindowsQwaveQOSSocketProperty(): socket %u, QOSAddSocketToFlow(): %d (%s)\n",
                socket, error, systemErrorText(error));
        qwave->closeHandle(handle);
        return nullptr;
    }
    return handle;
}

void priv::clearWindowsQwaveQOSSocketProperty(QosHandle handle) {
    if (!handle) return;
    const Qwave qwave;
    if (qwave && !qwave->closeHandle(handle)) {
        const int error = lastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::priv::clearWindowsQwaveQOSSocketProperty(): handle %p, QOSCloseHandle(): %d (%s)\n",
                handle, error, systemErrorText(error));
    }
}

}  // namespace qel
