// The system calls of the power event source, which a test may supply.
#pragma once

#include <windows.h>

#include "qel/api.hpp"

namespace apal::internal {

struct PowerApi {
    BOOL(WINAPI* getSystemPowerStatus)(SYSTEM_POWER_STATUS* status);
    // A null one counts as missing from the system.
    HANDLE(WINAPI* registerSuspendResumeNotification)(HANDLE recipient, DWORD flags);
    BOOL(WINAPI* unregisterSuspendResumeNotification)(HANDLE registration);
};

// When set, managers use these in place of the system's: GetSystemPowerStatus, and the two others looked up
// in "user32.dll" at each use, since older systems lack them. Set it only while no manager exists.
extern const PowerApi* g_suppliedPowerApi;

}  // namespace apal::internal
