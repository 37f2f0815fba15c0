#include "net/connect/interfaces/api_wrappers.hpp"

#include <mutex>
#include <utility>

#include "auf/lifecycle.hpp"
#include "auf/mutex.hpp"
#include "net/connect/interfaces/log.hpp"
#include "net/socket/connect_shutdown.hpp"

namespace vtnet::priv {
namespace {

using qel::internal::SystemLibrary;

constexpr DWORD kWlanClientVersion = 1;  // that of Windows XP, which newer systems also serve

// Each guards its holder; the library is loaded under it, once per wrapper.
auf::CheckedMutex g_ipHelpLock("IpHelpWrapper instance lock");
auf::SharedPtr<IpHelpWrapper> g_ipHelp;
auf::CheckedMutex g_wlanLock("WlanApiWrapper instance lock");
auf::SharedPtr<WlanApiWrapper> g_wlan;

template <typename Wrapper>
auf::SharedPtr<Wrapper> instanceOf(auf::CheckedMutex& lock, auf::SharedPtr<Wrapper>& holder) {
    if (auf::g_aufInitShutdown) return {};
    const std::lock_guard guard(lock);
    if (!holder) holder = auf::SharedPtr<Wrapper>(new Wrapper());
    return holder;
}

// The wrapper goes when its last holder lets go, outside the lock.
template <typename Wrapper>
void reset(auf::CheckedMutex& lock, auf::SharedPtr<Wrapper>& holder) {
    auf::SharedPtr<Wrapper> dropped;
    const std::lock_guard guard(lock);
    dropped = std::exchange(holder, {});
}

}  // namespace

constinit const IpHelpApi* g_suppliedIpHelpApi = nullptr;
constinit const WlanApi* g_suppliedWlanApi = nullptr;

auf::SharedPtr<IpHelpWrapper> IpHelpWrapper::instance() { return instanceOf(g_ipHelpLock, g_ipHelp); }

IpHelpWrapper::IpHelpWrapper() {
    if (g_suppliedIpHelpApi) {
        api = *g_suppliedIpHelpApi;
        usable = true;
        return;
    }
    switch (library_.loadTelling(L"iphlpapi.dll",
                                 {{"NotifyUnicastIpAddressChange", api.notifyUnicastIpAddressChange},
                                  {"CancelMibChangeNotify2", api.cancelMibChangeNotify2},
                                  {"GetIpForwardTable2", api.getIpForwardTable2},
                                  {"NotifyIpInterfaceChange", api.notifyIpInterfaceChange},
                                  {"NotifyRouteChange2", api.notifyRouteChange2},
                                  {"FreeMibTable", api.freeMibTable}})) {
    case SystemLibrary::LoadResult::kLoaded: usable = true; break;
    case SystemLibrary::LoadResult::kAbsent:
        AUF_LOG(internal::g_vtnetLog, auf::LL_Debug4, "IpHelpWrapper(): Loading iphlpapi.dll failed");
        break;
    case SystemLibrary::LoadResult::kIncomplete:
        AUF_LOG(internal::g_vtnetLog, auf::LL_Warning, "IpHelpWrapper(): Missing functions in iphlpapi.dll");
        break;
    }
}

IpHelpWrapper::~IpHelpWrapper() {
    api = {};
    library_.unload();
}

auf::SharedPtr<WlanApiWrapper> WlanApiWrapper::instance() { return instanceOf(g_wlanLock, g_wlan); }

WlanApiWrapper::WlanApiWrapper() {
    if (g_suppliedWlanApi) {
        api = *g_suppliedWlanApi;
    } else {
        switch (library_.loadTelling(L"wlanapi.dll", {{"WlanOpenHandle", api.openHandle},
                                                      {"WlanCloseHandle", api.closeHandle},
                                                      {"WlanEnumInterfaces", api.enumInterfaces},
                                                      {"WlanQueryInterface", api.queryInterface},
                                                      {"WlanFreeMemory", api.freeMemory}})) {
        case SystemLibrary::LoadResult::kLoaded: break;
        case SystemLibrary::LoadResult::kAbsent:
            AUF_LOG(internal::g_vtnetLog, auf::LL_Debug4,
                    "vtnet::priv::WlanApiWrapper::WlanApiWrapper(): Loading wlanapi.dll failed");
            return;
        case SystemLibrary::LoadResult::kIncomplete:
            AUF_LOG(internal::g_vtnetLog, auf::LL_Debug4,
                    "vtnet::priv::WlanApiWrapper::WlanApiWrapper(): Missing functions in wlanapi.dll");
            return;
        }
    }
    DWORD negotiatedVersion = 0;
    const DWORD error = api.openHandle(kWlanClientVersion, nullptr, &negotiatedVersion, &client);
    if (error != ERROR_SUCCESS) {
        AUF_LOG(internal::g_vtnetLog, auf::LL_Debug4,
                "vtnet::priv::WlanApiWrapper::WlanApiWrapper(): WlanOpenHandle error 0x%x",
                static_cast<unsigned>(error));
        client = nullptr;
        api = {};
        library_.unload();
        return;
    }
    usable = true;
}

WlanApiWrapper::~WlanApiWrapper() {
    if (client) api.closeHandle(client, nullptr);
    api = {};
    library_.unload();
}

}  // namespace vtnet::priv

namespace vtnet::internal {

void resetInterfaceApiWrappers() {
    priv::reset(priv::g_wlanLock, priv::g_wlan);
    priv::reset(priv::g_ipHelpLock, priv::g_ipHelp);
}

}  // namespace vtnet::internal
