// Power broadcasts as the system sends them, for the tests of the power event source and its listener.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "apal/windows_reactor.hpp"
#include "auf/power_events.hpp"
#include "tests/support/runtime.hpp"

namespace test {

// To the hidden window of the process's window-message reactor, which must exist; returns once its
// delegate has run.
inline void sendPowerBroadcast(unsigned code) {
    const auto reactor = apal::getWindowsReactor();
    DWORD_PTR result = 0;
    EXPECT_NE(SendMessageTimeoutW(static_cast<HWND>(reactor->handle()), WM_POWERBROADCAST, code, 0,
                                  SMTO_NORMAL, kPatienceUs / 1000, &result),
              0)
        << "broadcast " << code;
}

// The source that the system reports now.
inline auf::PowerSourceEvent systemPowerSource() {
    SYSTEM_POWER_STATUS status;
    if (!GetSystemPowerStatus(&status)) return auf::PowerSourceEvent::kUndetermined;
    switch (status.ACLineStatus) {
    case 0: return auf::PowerSourceEvent::kBattery;
    case 1: return auf::PowerSourceEvent::kAC;
    default: return auf::PowerSourceEvent::kUndetermined;
    }
}

}  // namespace test
