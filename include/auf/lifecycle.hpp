// Starting and stopping the library.
//
//     if (!auf::init()) return EXIT_FAILURE;
//     ...
//     auf::stop();
//
// Calls nest, so each part of a host may make its own: the first start and the last stop do the work, and the
// library can then be started again. Any thread but the library's own may make them, though not from DllMain.
#pragma once

#include <atomic>
#include <cstdlib>

#include "auf/auf_log2.hpp"
#include "auf/thread_ref.hpp"
#include "qel/platform.hpp"
#include "qel/version.hpp"

namespace auf {

// What init and stop call.
VANTREL_API bool initInternal(unsigned threadFlags, unsigned realtimeSizeL2);
VANTREL_API void stopInternal();

// Unless this is set before the first start, the log is flushed when the host exits without a stop.
extern VANTREL_API bool g_aufDontInstallAtexitHandlers;

// Whether each start reads the system's trusted root certificates once in the background. Read at start.
extern VANTREL_API bool g_enablePreloadAtStartup;

// The arguments are those of ThreadRef::initial(), which stands for the calling thread. Returns false, with
// nothing started, when the global pool cannot be made. A DLL that does not fit these headers is fatal.
inline bool init(unsigned threadFlags = ThreadRef::kStandardTransport | ThreadRef::kWakeEvent,
                 unsigned realtimeSizeL2 = kDefaultRealtimeSizeL2) {
    qel::priv::check_version<VANTREL_VERSION_MAJOR, VANTREL_VERSION_MINOR>();
    qel::priv::check_version(VANTREL_VERSION_MAJOR, VANTREL_VERSION_MINOR);
    if (!g_aufDontInstallAtexitHandlers) {
        [[maybe_unused]] static const int kInstalled = std::atexit([] { logFlush(); });
    }
    return initInternal(threadFlags, realtimeSizeL2);
}

// The last stop waits for every auf::Object and posted call to go, so cancel operations and release objects
// first. It ends the library's threads, and removes the appenders and filters that were not marked to stay.
inline void stop() { stopInternal(); }

// The number of starts that have not been stopped.
extern VANTREL_API std::atomic<int> g_aufUp;

// Set while the library is starting or stopping.
extern VANTREL_API std::atomic<bool> g_aufInitShutdown;

// One hook for the end of the first start and one for the beginning of the last stop. Null removes it. Each
// runs on the thread that starts or stops the library, under its start lock, which is recursive: a hook may
// make nested calls of init and stop, and other threads' starts and stops wait for it.
VANTREL_API void initHookInstall(void (*hook)(void* argument), void* argument);
VANTREL_API void stopHookInstall(void (*hook)(void* argument), void* argument);

// Logs the library's version, settings and log components, and what it knows of the machine.
VANTREL_API void logInfo();

// Logs what the library holds open that it should not: with qel::g_debugOpenFileHandles, the files.
VANTREL_API void consistencyCheck();

}  // namespace auf

// Brackets for a host's calls into the library. They have nothing to do, and return true.
namespace aux_orvane {
VANTREL_API bool enterCall();
VANTREL_API bool exitCall();
}  // namespace aux_orvane
