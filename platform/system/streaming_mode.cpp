/*
 * Switches media streaming mode on for the connected wireless interfaces when the count of enabler
 * objects leaves 0, and off when it returns there. The objects share one count, function table and
 * service handle in g_mode, guarded by a spin flag. The first holder loads the functions, opens
 * the handle and switches; the last one undoes this in reverse order. Failures are only logged,
 * and a handle left null tells the last holder that there is nothing to switch back.
 */
#include "platform/system/streaming_mode.hpp"

#include <atomic>
#include <cstring>

#include "platform/core/log.hpp"
#include "platform/system/system_library.hpp"
#include "qel/realtime_streaming.hpp"
#include "qel/socket.hpp"
#include "qel/thread.hpp"

namespace qel {
namespace {

using internal::SystemLibrary;
using internal::WlanApi;

constexpr DWORD kClientVersion = 1;  // that of Windows XP, which newer systems also serve

// Held while the count changes, and while the mode is switched.
class SpinFlag {
public:
    // The acquire pairs with the release in unlock(), so a new holder sees the plain fields that
    // the previous one wrote. It is not recursive: a thread that locks twice waits for itself
    // forever.
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) threadYield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_ = false;
};

struct StreamingMode {
    SpinFlag flag;
    unsigned holders = 0;
    SystemLibrary library;
    WlanApi api = {};
    HANDLE client = nullptr;
};

constinit StreamingMode g_mode;

class Holding {
public:
    Holding() { g_mode.flag.lock(); }
    ~Holding() { g_mode.flag.unlock(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
};

const char* onOrOff(bool on) { return on ? "on" : "off"; }

bool loadApi() {
    if (internal::g_suppliedWlanApi) {
        g_mode.api = *internal::g_suppliedWlanApi;
        return true;
    }
    WlanApi& api = g_mode.api;
    // The search writes straight into the shared table, and nulls all these entries on failure.
    // Functions that this file does not call are required too, so a DLL without WlanConnect counts
    // as incomplete.
    switch (g_mode.library.loadTelling(L"wlanapi.dll",
                                       {{"WlanOpenHandle", api.openHandle},
                                        {"WlanCloseHandle", api.closeHandle},
                                        {"WlanEnumInterfaces", api.enumInterfaces},
                                        {"WlanFreeMemory", api.freeMemory},
                                        {"WlanGetAvailableNetworkList", api.getAvailableNetworkList},
                                        {"WlanGetNetworkBssList", api.getNetworkBssList},
                                        {"WlanConnect", api.connect},
                                        {"WlanQueryInterface", api.queryInterface},
                                        {"WlanSetInterface", api.setInterface}})) {
    case SystemLibrary::LoadResult::kLoaded: return true;
    case SystemLibrary::LoadResult::kAbsent:
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::switchRealtimeStreamingMode(): Loading wlanapi.dll failed");
        return false;
    case SystemLibrary::LoadResult::kIncomplete:
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::switchRealtimeStreamingMode(): Missing functions in wlanapi.dll");
        return false;
    }
    return false;
}

// Needs the flag held and the handle open. The list is fetched anew each time, so switching off
// also reaches an interface that connected after switching on. A failure on one interface does not
// stop the loop.
void switchStreamingMode(bool on) {
    const WlanApi& api = g_mode.api;
    WLAN_INTERFACE_INFO_LIST* interfaces = nullptr;
    if (const DWORD error = api.enumInterfaces(g_mode.client, nullptr, &interfaces)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::switchRealtimeStreamingMode(): failed WlanEnumInterfaces(): %u (%s)\n",
                static_cast<unsigned>(error), priv::systemErrorText(static_cast<int>(error)));
        return;
    }
    for (DWORD i = 0; i < interfaces->dwNumberOfItems; ++i) {
        const WLAN_INTERFACE_INFO& interface = interfaces->InterfaceInfo[i];
        if (interface.isState != wlan_interface_state_connected) continue;
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::switchRealtimeStreamingMode(): found connected interface\n");
        // The opcode takes a BOOL of four bytes, so passing the one-byte bool would give the wrong
        // size.
        BOOL value = on ? TRUE : FALSE;
        if (api.setInterface(g_mode.client, &interface.InterfaceGuid, wlan_intf_opcode_media_streaming_mode,
                             sizeof value, &value, nullptr) == ERROR_SUCCESS) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "qel::switchRealtimeStreamingMode(): streaming mode successfully switched %s\n",
                    onOrOff(on));
        } else {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "qel::switchRealtimeStreamingMode(): failed to switch streaming mode %s\n", onOrOff(on));
        }
    }
    api.freeMemory(interfaces);
}

}  // namespace

// The table is copied when the count leaves 0, so a change made while there are holders has no
// effect until the next first one.
const internal::WlanApi* internal::g_suppliedWlanApi = nullptr;

RealtimeStreamingNetworkingEnabler::RealtimeStreamingNetworkingEnabler() {
    const Holding holding;
    // Only the step from 0 to 1 goes on. A holder whose loading fails still counts, so later ones
    // do not try again until the count has returned to 0.
    if (++g_mode.holders > 1 || !loadApi()) return;
    DWORD negotiated = 0;
    if (const DWORD error = g_mode.api.openHandle(kClientVersion, nullptr, &negotiated, &g_mode.client)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::switchRealtimeStreamingMode(): WlanOpenHandle error 0x%x",
                static_cast<unsigned>(error));
        g_mode.client = nullptr;
        return;
    }
    switchStreamingMode(true);
}

RealtimeStreamingNetworkingEnabler::~RealtimeStreamingNetworkingEnabler() {
    const Holding holding;
    if (--g_mode.holders > 0) return;
    if (g_mode.client) {
        switchStreamingMode(false);
        g_mode.api.closeHandle(g_mode.client, nullptr);
        g_mode.client = nullptr;
    }
    // Cleared before the DLL goes, so that no pointer into unmapped code is left. With a supplied
    // table nothing was loaded, and unload() does nothing.
    g_mode.api = {};
    g_mode.library.unload();
}

unsigned RealtimeStreamingNetworkingEnabler::refCount() const {
    const Holding holding;
    return g_mode.holders;
}

}  // namespace qel
