/*
 * Brings the process-wide services of the platform layer up in init and down in stop, and logs
 * what they found. It also adjusts settings that belong to the whole process, the C runtime's
 * error behaviour and Winsock, and keeps what it needs to undo the handler and Winsock changes.
 * Optional system functions are looked up by name and skipped when absent.
 */
#include "platform/core/platform.hpp"

#include <windows.h>
#include <winsock2.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "platform/core/fatal.hpp"
#include "platform/core/log.hpp"
#include "platform/crypto/openssl_setup.hpp"
#include "platform/crypto/provider.hpp"
#include "platform/debug/exception_filter.hpp"
#include "platform/files/config_store.hpp"
#include "platform/files/file_layer.hpp"
#include "platform/sync/multimedia_scheduling.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/node_identity.hpp"
#include "platform/system/processors.hpp"
#include "platform/system/system_library.hpp"
#include "platform/text/pii.hpp"
#include "qel/backtrace.hpp"
#include "qel/config.hpp"
#include "qel/sysinfo.hpp"

namespace qel {
namespace {

constexpr char kVersionText[] = "18.46/Release/Dynamic win-x86_vs2015-crtdynamic";
constexpr unsigned kLeaveAbortMessageAlone = 2;

int g_winsockStartupError = 0;
_invalid_parameter_handler g_previousParameterHandler = nullptr;

// Its address also identifies our handler when restoreProcessDefaults looks at what is installed.
void ignoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, std::uintptr_t) {}

void setProcessDefaults() {
    if (IsDebuggerPresent()) g_logStackInfoEnabled = false;

    // A bad argument then makes a C runtime function fail, instead of ending the process.
    g_previousParameterHandler = _set_invalid_parameter_handler(ignoreInvalidParameter);

    unsigned (*setAbortBehavior)(unsigned flags, unsigned mask) = nullptr;
    internal::findEntryPoints(L"msvcrt.dll", {{"_set_abort_behavior", setAbortBehavior}});
    // 0 turns the runtime's abort message off and 1 turns it on. The default of 2 makes no call,
    // which leaves the setting as it was.
    if (setAbortBehavior && priv::g_winWriteAbortMsg < kLeaveAbortMessageAlone) {
        setAbortBehavior(priv::g_winWriteAbortMsg, _WRITE_ABORT_MSG);
    }
}

// Our handler must not stay behind when the DLL is unloaded.
void restoreProcessDefaults() {
    // Setting a handler returns the one it replaces. If that is not ours, someone installed it
    // after init, and it is put back.
    const _invalid_parameter_handler current = _set_invalid_parameter_handler(g_previousParameterHandler);
    if (current != ignoreInvalidParameter) _set_invalid_parameter_handler(current);
}

void startWinsock() {
    WSADATA data;
    // WSAStartup returns its error directly. A failure does not stop init; the code is kept for
    // winsockStartupError and tells stopWinsock that there is nothing to clean up.
    g_winsockStartupError = WSAStartup(MAKEWORD(2, 2), &data);
    if (g_winsockStartupError != 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "WSAStartup failed with error: %d. Networking is unavailable.\n",
                g_winsockStartupError);
    }
}

void stopWinsock() {
    if (g_winsockStartupError == 0) WSACleanup();  // Otherwise this would end the host's use of it.
    g_winsockStartupError = 0;
}

void logWindowsVersion() {
    wchar_t architecture[128];
    const DWORD length =
        GetEnvironmentVariableW(L"PROCESSOR_ARCHITECTURE", architecture, std::size(architecture));
    // The call returns 0 when the variable is missing and the size it needs when the buffer is too
    // small. "x86" returns 3; 128 or more means that the text did not fit. Either failure logs an
    // empty name.
    if (length == 0 || length >= std::size(architecture)) architecture[0] = L'\0';
    AUF_LOG(g_qelLog, auf::LL_Debug4, "Windows %s %ls\n", sysInfoOsVersion(), architecture);
}

}  // namespace

auf::LogComponent* g_qelLog = auf::createLogComponent("qel", "Vantrel QEL component", true);
unsigned priv::g_winWriteAbortMsg = kLeaveAbortMessageAlone;

void init() {
    // Comes first so that an abort in any later step already bypasses the exception handlers.
    internal::startFailFast();
    setProcessDefaults();
    startWinsock();
    internal::installTopLevelFilter();
    internal::startMultimediaScheduling();
    internal::startOpenFileIds();
    internal::startClock();
    internal::startConfigStore();
    internal::startCrypto();
    internal::readProcessorInformation();
    internal::readNodeIdentity();
    internal::startOpensslCycle();
}

// Does not simply mirror init: configuration stops first, while the other services still run. The
// process defaults and the fail-fast pointer go last, so that the steps before them still run
// under our parameter handler and can abort in the same way.
void stop() {
    configStop();
    stopWinsock();
    internal::stopClock();
    fileStop();
    priv::opensslStop();
    internal::stopCrypto();
    internal::stopMultimediaScheduling();
    internal::removeTopLevelFilter();
    priv::unloadDebugInfo();
    internal::forgetPseudonyms();
    restoreProcessDefaults();
    internal::stopFailFast();
}

void sysInfoLogDetails() {
    AUF_LOG(g_qelLog, auf::LL_Debug4, "QEL (%s) information:\n", kVersionText);
    internal::logClockDetails();
    internal::logCryptoProvider();
    internal::logProcessorDetails();
    logWindowsVersion();
    internal::logNodeIdentity();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "No native thread pool.\n");
    AUF_LOG(g_qelLog, auf::LL_Debug4, "End of QEL info.\n");
}

int internal::winsockStartupError() { return g_winsockStartupError; }

bool internal::isProcessExiting() {
    // Looked up on each call, so the answer does not depend on init or stop having run. Without
    // the function the result is false.
    BOOLEAN(NTAPI * shutdownInProgress)() = nullptr;
    findEntryPoints(L"ntdll.dll", {{"RtlDllShutdownInProgress", shutdownInProgress}});
    return shutdownInProgress && shutdownInProgress();
}

}  // namespace qel
