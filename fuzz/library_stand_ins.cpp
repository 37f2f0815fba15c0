// What a reader's source refers to beyond the target: the library's own log component, null as it is before
// the library starts, so that its statements log nothing. The functions that a reader refers to only on paths
// that need the system (its cryptography, files and log) are left unresolved; a target never calls them.
#include "auf/lifecycle/log.hpp"

namespace auf {

LogComponent* g_aufLog = nullptr;

}  // namespace auf
