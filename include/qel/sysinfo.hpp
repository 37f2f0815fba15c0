// What the machine is. Any thread may call these, at any time.
#pragma once

#include "qel/api.hpp"

namespace qel {

// The number of logical processors. `exact` is always set.
VANTREL_API unsigned sysInfoCpuCount(bool& exact);

// "10.0", "8.1", "8.0", "7", "Vista" or "XP".
VANTREL_API const char* sysInfoOsVersion();

namespace priv {

// Whether Windows is at least that version, whatever the host's manifest claims to know.
VANTREL_API bool sysInfoIsWindowsVer(int major, int minor);

}  // namespace priv
}  // namespace qel
