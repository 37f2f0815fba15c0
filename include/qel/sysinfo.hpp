// What the machine is. Any thread may call these, at any time.
#pragma once

#include "qel/api.hpp"

namespace qel {

// The number of logical processors. `exact` is always set.
VANTREL_API unsigned sysInfoCpuCount(bool& exact);

// "10.0", "8.1", "8.0", "7", "Vista" or "XP".
VANTREL_API const char* sysInfoOsVersion();

// The user's name as 32 lowercase hexadecimal digits of the MD5 digest of its UTF-8 form, taken from the
// environment variable "USER", or where that is empty or unset from "USERNAME". Null when neither is set, or
// when the platform has not started. Once made, it stays the same for the process.
VANTREL_API const char* sysInfoUserName();

namespace priv {

// Whether Windows is at least that version, whatever the host's manifest claims to know.
VANTREL_API bool sysInfoIsWindowsVer(int major, int minor);

}  // namespace priv
}  // namespace qel
