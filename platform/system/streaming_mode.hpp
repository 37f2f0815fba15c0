// The wireless service's functions that the streaming-mode switch needs.
#pragma once

#include <windows.h>

#include <wlanapi.h>

#include "qel/api.hpp"

namespace qel::internal {

// All nine are there, or none.
struct WlanApi {
    decltype(&WlanOpenHandle) openHandle;
    decltype(&WlanCloseHandle) closeHandle;
    decltype(&WlanEnumInterfaces) enumInterfaces;
    decltype(&WlanFreeMemory) freeMemory;
    decltype(&WlanGetAvailableNetworkList) getAvailableNetworkList;
    decltype(&WlanGetNetworkBssList) getNetworkBssList;
    decltype(&WlanConnect) connect;
    decltype(&WlanQueryInterface) queryInterface;
    decltype(&WlanSetInterface) setInterface;
};

// When set, the first holder of the switch uses these functions instead of loading "wlanapi.dll".
extern const WlanApi* g_suppliedWlanApi;

}  // namespace qel::internal
