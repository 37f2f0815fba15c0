/*
 * Stops a client built for another major version or a newer minor one: at run time by aborting, or
 * at link or load time through a missing symbol.
 */
#include "qel/version.hpp"

#include "qel/abort.hpp"
#include "qel/platform.hpp"

namespace qel::priv {

int check_version(int major, int minor) {
    if (major != VANTREL_VERSION_MAJOR || minor > VANTREL_VERSION_MINOR) abort();
    return 0;
}

template <int Major, int Minor>
int check_version() {
    return 0;
}

// Each served minor exports its own symbol, so a new minor needs another SERVE.
#define SERVE(minor) template VANTREL_API int check_version<VANTREL_VERSION_MAJOR, minor>();
// clang-format off
SERVE(22) SERVE(23) SERVE(24) SERVE(25) SERVE(26) SERVE(27) SERVE(28) SERVE(29) SERVE(30)
SERVE(31) SERVE(32) SERVE(33) SERVE(34) SERVE(35) SERVE(36) SERVE(37) SERVE(38) SERVE(39)
SERVE(40) SERVE(41) SERVE(42) SERVE(43) SERVE(44) SERVE(45) SERVE(46)
// clang-format on

}  // namespace qel::priv
