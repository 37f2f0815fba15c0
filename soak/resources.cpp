/*
 * Measures the process's handles, threads and memory through system calls, and judges whether a
 * series of such samples rises. sampleProcess() takes one sample with the helpers below; growth()
 * later fits a line to each field of the collected samples, going through kMeasures, which ties a
 * field to its bound and its printed unit. Bounds and samples are both in the raw unit, and the
 * scale is applied only to text. The handle table is kept between calls without a lock, so samples
 * must be taken by one thread at a time.
 */
#include "soak/resources.hpp"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace soak {

// The bounds are in the samples' units: 4 << 20 is 4194304 bytes, which the scale of 1/1024 prints
// as 4096 KiB.
const std::vector<Measure> kMeasures = {
    {"handles", &Sample::handles, 16, "", 1},
    {"threads", &Sample::threads, 2, "", 1},
    {"private bytes", &Sample::privateBytes, 4 << 20, " KiB", 1.0 / 1024},
    {"working set", &Sample::workingSet, 8 << 20, " KiB", 1.0 / 1024},
};

namespace {

// The snapshot holds the threads of the whole system, whatever process id is passed, so they are
// filtered by owner. A failed snapshot counts as 0.
unsigned threadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    unsigned count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// Wine's GetProcessHandleCount says 0, so the system's table of handles is counted instead.
unsigned handleCount() {
    using Query = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
    constexpr int kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    struct Entry {
        ULONG processId;  // two 16-bit fields on Windows: the id and a backtrace index
        UCHAR objectType;
        UCHAR flags;
        USHORT handle;
        void* object;
        ACCESS_MASK access;
    };
    static const auto query =
        std::bit_cast<Query>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation"));
    // Static, so that once it is large enough later samples reuse it and do not add allocations to
    // the memory they measure.
    static std::vector<unsigned char> table(1 << 16);
    ULONG needed = 0;
    LONG status = 0;
    while (query && (status = query(kSystemHandleInformation, table.data(), static_cast<ULONG>(table.size()),
                                    &needed)) == kInfoLengthMismatch) {
        // The table can grow between two queries, so it is at least doubled: from 65536 bytes, a
        // need of 100000 gives 131072 and a need of 200000 gives 200000.
        table.resize(std::max<std::size_t>(table.size() * 2, needed));
    }
    // Failing status codes are negative; the documented call then has to do.
    if (!query || status < 0) {
        DWORD handles = 0;
        GetProcessHandleCount(GetCurrentProcess(), &handles);
        return handles;
    }
    ULONG entries = 0;
    std::memcpy(&entries, table.data(), sizeof entries);
    // The count takes four bytes, but the entries hold pointers and so start at the next pointer
    // boundary: at byte 8 in a 64-bit process, at 4 in a 32-bit one.
    const auto* entry = reinterpret_cast<const Entry*>(table.data() + sizeof(void*));
    unsigned count = 0;
    for (ULONG i = 0; i < entries; ++i) {
        count +=
            (entry[i].processId & 0xFFFF) == (GetCurrentProcessId() & 0xFFFF) ? 1 : 0;  // 16 bits on Windows
    }
    return count;
}

// Committed memory of the process's own, region by region, as Wine leaves PrivateUsage at 0.
double privateBytes() {
    double bytes = 0;
    MEMORY_BASIC_INFORMATION region{};
    // Each query describes the region at the address, and the next starts where that one ends;
    // past the last region the call returns 0 and the walk stops.
    for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            bytes += static_cast<double>(region.RegionSize);
        }
    }
    return bytes;
}

// The slope of the least-squares line through the values, per sample.
double slope(const std::vector<double>& values) {
    const double n = static_cast<double>(values.size());
    double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = static_cast<double>(i);
        sumX += x;
        sumY += values[i];
        sumXY += x * values[i];
        sumXX += x * x;
    }
    // It is 0 for no value or a single one, where no line is defined. For 1, 3, 5 it is 3 * 5 - 3
    // * 3 = 6, and the slope (3 * 13 - 3 * 9) / 6 = 2.
    const double denominator = n * sumXX - sumX * sumX;
    return denominator == 0 ? 0 : (n * sumXY - sumX * sumY) / denominator;
}

}  // namespace

Sample sampleProcess() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return {static_cast<double>(handleCount()), static_cast<double>(threadCount()), privateBytes(),
            static_cast<double>(memory.WorkingSetSize)};
}

std::vector<std::string> growth(const std::vector<Sample>& samples, std::string& note) {
    // The first fifth, and at least the first two samples, fill caches and pools.
    const std::size_t warmUp = std::max<std::size_t>(2, samples.size() / 5);
    std::vector<std::string> grown;
    // Seven samples leave five to judge after a warm-up of two; five leave three, which is too
    // few.
    if (samples.size() < warmUp + 4) {
        note = "too few samples after the warm-up to judge a trend";
        return grown;
    }
    const std::size_t judged = samples.size() - warmUp;
    note = "trend over " + std::to_string(judged) + " samples after a warm-up of " + std::to_string(warmUp);
    for (const Measure& measure : kMeasures) {
        std::vector<double> values;
        for (std::size_t i = warmUp; i < samples.size(); ++i) values.push_back(samples[i].*measure.field);
        // The rise of the fitted line from first to last, so a single spike weighs less than a
        // steady climb. With 24 judged samples, one handle more per sample gives 23, beyond the
        // bound of 16; half a handle gives 11.5, within it.
        const double grew = slope(values) * static_cast<double>(judged - 1);
        if (grew > measure.bound) {
            char text[160];
            std::snprintf(text, sizeof text, "%s grew by %.0f%s (bound %.0f%s)", measure.name,
                          grew * measure.scale, measure.unit, measure.bound * measure.scale, measure.unit);
            grown.emplace_back(text);
        }
    }
    return grown;
}

}  // namespace soak
