/*
 * Keeps one start hook and one stop hook for the host and runs them inside the span of log
 * delivery: the start hook once delivery has begun, the stop hook while it still runs. The four
 * global functions at the end fill and empty the two slots. Nothing here locks the slots, so
 * installing and removing must not race with startLogging or stopLogging.
 */
#include "auf/log/plain/legacy_logging.hpp"

#include "auf/log/core/delivery.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/legacy_hooks.hpp"
#include "auf/log/trace.hpp"

namespace auf {
namespace {

// The host sets these before the library starts.
struct LogHook {
    void (*function)(int) = nullptr;
    int argument = 0;

    bool install(void (*hook)(int), int hookArgument) {
        // An occupied slot refuses any further hook, even the same one again, until it is removed.
        if (function || !hook) return false;
        *this = {hook, hookArgument};
        return true;
    }

    bool remove(void (*hook)(int), int hookArgument) {
        // Function and argument must both match: after install(f, 1), remove(f, 2) returns false
        // and f stays.
        if (!function || function != hook || argument != hookArgument) return false;
        *this = {};
        return true;
    }

    void run() const {
        if (function) function(argument);
    }
};

// Constant initialization makes the slots usable before any dynamic initializer runs, so a hook
// installed from a static constructor is not overwritten later.
constinit LogHook g_startHook;
constinit LogHook g_stopHook;

}  // namespace

void internal::startLogging() {
    startLogDelivery();
    if (g_configLogHookStdoutPreinstalled != 0) g_aufLogChannel.enabled = 1;
    g_startHook.run();
}

void internal::stopLogging() {
    // Runs before the channel and delivery go, so that the hook still finds both in place.
    g_stopHook.run();
    g_aufLogChannel.enabled = 0;
    stopLogDelivery();
    releaseSharedHookFormatter();
}

}  // namespace auf

bool aufLogStartHookInstall(void (*hook)(int), int argument) {
    return auf::g_startHook.install(hook, argument);
}
bool aufLogStartHookRemove(void (*hook)(int), int argument) {
    return auf::g_startHook.remove(hook, argument);
}
bool aufLogStopHookInstall(void (*hook)(int), int argument) {
    return auf::g_stopHook.install(hook, argument);
}
bool aufLogStopHookRemove(void (*hook)(int), int argument) { return auf::g_stopHook.remove(hook, argument); }
