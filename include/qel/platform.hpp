// Start and stop of the platform layer, and the check that a host fits this DLL.
//
// Hosts call auf::init and auf::stop (auf/lifecycle.hpp), which do all of this.
#pragma once

#include "qel/api.hpp"

namespace qel {

// Neither counts its calls, and they must not overlap. Starting always succeeds: a service that the
// system refuses is logged and stays unavailable.
VANTREL_API void init();
VANTREL_API void stop();

// Logs the library's version and what it knows of the machine.
VANTREL_API void sysInfoLogDetails();

namespace priv {

// Read at start: whether the C runtime's abort() writes its message (1) or not (0). The default, 2,
// leaves that to the host.
extern VANTREL_API unsigned g_winWriteAbortMsg;

// Returns 0 if this DLL serves a host built against that version. Otherwise ends the process.
VANTREL_API int check_version(int major, int minor);

// Exported only for the versions that this DLL serves, so a newer host that calls it fails to load.
template <int Major, int Minor>
VANTREL_API int check_version();

}  // namespace priv
}  // namespace qel
