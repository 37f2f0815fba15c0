#include "qel/sysinfo.hpp"

#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/core/log.hpp"
#include "platform/system/system_library.hpp"

namespace qel {
namespace {

using Version = std::pair<int, int>;

// GetVersionEx would answer with the newest version that the host's manifest names.
Version readWindowsVersion() {
    LONG(NTAPI * getVersion)(OSVERSIONINFOW*) = nullptr;
    internal::findEntryPoints(L"ntdll.dll", {{"RtlGetVersion", getVersion}});
    if (!getVersion) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::priv::getVersion: error, RtlGetVersion does not exist\n");
        return {5, 1};
    }
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (const LONG status = getVersion(&info)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::priv::getVersion: error, RtlGetVersion returned code %d\n",
                status);
    }
    return {static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion)};
}

Version runningVersion() {
    static const Version kRunning = readWindowsVersion();
    return kRunning;
}

}  // namespace

bool priv::sysInfoIsWindowsVer(int major, int minor) {
    // A caller that finds another one here reads the version itself rather than wait for the shared copy,
    // which may be what the other is making (and logging about).
    static constinit std::atomic<int> callers = 0;
    const bool alone = callers.fetch_add(1) == 0;
    const Version running = alone ? runningVersion() : readWindowsVersion();
    callers.fetch_sub(1);
    return running >= Version{major, minor};
}

const char* sysInfoOsVersion() {
    constexpr std::pair<Version, const char*> kNames[] = {
        {{10, 0}, "10.0"}, {{6, 3}, "8.1"}, {{6, 2}, "8.0"}, {{6, 1}, "7"}, {{6, 0}, "Vista"}};
    for (const auto& [version, name] : kNames) {
        if (priv::sysInfoIsWindowsVer(version.first, version.second)) return name;
    }
    return "XP";
}

const char* sysInfoManufacturer() { return nullptr; }
const char* sysInfoModel() { return nullptr; }
const char* sysInfoChipset() { return nullptr; }

bool priv::sysInfoIsReleaseLibrary() { return true; }
bool priv::sysInfoIsDebugLibrary() { return false; }
bool priv::sysInfoIsDynamicLibrary() { return true; }
bool priv::sysInfoIsStaticLibrary() { return false; }

unsigned sysInfoCpuCount(bool& exact) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    exact = true;
    return info.dwNumberOfProcessors;
}

}  // namespace qel
