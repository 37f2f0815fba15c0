/*
 * Reports the processor time that this process, or the whole system, has used so far, in seconds
 * of kernel and user time together. Both functions return -1 if the query fails or the counts make
 * no sense. The results are running totals, so a load is the difference between two calls.
 */
#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "qel/sysinfo.hpp"

namespace qel {
namespace {

constexpr double kUnitsPerSecond = 1e7;

// The high half is widened before the shift, which 32 bits could not hold. A count with its top
// bit set comes out negative, and anyNegative rejects it.
std::int64_t units(const FILETIME& time) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                     time.dwLowDateTime);
}

bool anyNegative(std::initializer_list<std::int64_t> times) {
    for (const std::int64_t time : times) {
        if (time < 0) return true;
    }
    return false;
}

}  // namespace

double processCpuTime() {
    FILETIME creation;
    FILETIME exit;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return -1;
    const std::int64_t kernelUnits = units(kernel);
    const std::int64_t userUnits = units(user);
    if (anyNegative({kernelUnits, userUnits})) return -1;
    return static_cast<double>(kernelUnits + userUnits) / kUnitsPerSecond;
}

// The kernel's time includes the idle time.
double systemCpuBusyTime() {
    FILETIME idle;
    FILETIME kernel;
    FILETIME user;
    if (!GetSystemTimes(&idle, &kernel, &user)) return -1;
    const std::int64_t idleUnits = units(idle);
    const std::int64_t kernelUnits = units(kernel);
    const std::int64_t userUnits = units(user);
    if (anyNegative({idleUnits, kernelUnits, userUnits}) || kernelUnits < idleUnits) return -1;
    // With 60 s idle, 70 s kernel and 20 s user time, 30 s were busy.
    return static_cast<double>(kernelUnits - idleUnits + userUnits) / kUnitsPerSecond;
}

}  // namespace qel
