// What the machine is. Any thread may call these, at any time.
//
// The processor's identity, its topology and its clock rates are read when the platform starts
// (qel::init), and read afterwards without a lock; a later start reads them again.
#pragma once

#include <cstdint>

#include "qel/api.hpp"

namespace qel {

// The bits of Sysinfo::features. Those marked AMD or Intel are only set on that vendor's processors.
enum CpuFeature : std::uint32_t {
    kCpuSse = 1U << 0,
    kCpuSse2 = 1U << 1,
    kCpuSse3 = 1U << 2,
    kCpuSsse3 = 1U << 3,
    kCpuSse41 = 1U << 4,
    kCpuSse42 = 1U << 5,
    kCpuAes = 1U << 6,
    kCpuPclmulqdq = 1U << 7,
    kCpuPopcnt = 1U << 8,  // On AMD processors, which have it with ABM, this is the ABM bit.
    kCpuAbm = 1U << 9,     // LZCNT
    kCpuBmi1 = 1U << 10,
    kCpuBmi2 = 1U << 11,
    kCpuCmov = 1U << 12,
    kCpuMmx = 1U << 13,
    kCpuSse4a = 1U << 14,               // AMD
    kCpuXop = 1U << 15,                 // AMD
    kCpuMisalignedSse = 1U << 16,       // AMD
    kCpuTopologyExtensions = 1U << 17,  // AMD
    kCpuLongMode = 1U << 18,            // Intel
    kCpuInVirtualMachine = 1U << 19,
};

// The processor, as its identification instruction describes it.
struct Sysinfo {
    std::uint32_t features;  // CpuFeature bits
    std::uint32_t reserved;
    int family;       // as displayed: the extended family is added in
    int model;        // as displayed: the extended model is merged in
    char vendor[13];  // such as "GenuineIntel"; only printable characters are kept
    char brand[49];
};

// The whole record is zeroed before each start fills it.
extern VANTREL_API Sysinfo g_sysInfo;

// {1, 1, 1, 1} until the platform first starts.
struct CPUTopology {
    unsigned logicalProcessors;
    unsigned cores;
    unsigned packages;
    unsigned numaNodes;
};

// Written at each start of the platform, by the starting thread; read it while the library runs.
extern VANTREL_API CPUTopology g_CPUTopology;

// One logical processor. Kept for the first kMaxCPUInfos of them.
struct CPUInfo {
    unsigned clockMhz;  // the highest rate; 1 where the system does not say
    unsigned numaNode;
};

inline constexpr unsigned kMaxCPUInfos = 64;

// Processors from kMaxCPUInfos on are given the entry of processor 0.
VANTREL_API void sysInfoCPUInfo(unsigned index, CPUInfo& info);

// The number of logical processors. `exact` is always set.
VANTREL_API unsigned sysInfoCpuCount(bool& exact);

// This installation's identity for the current user: random, made at the first start and kept in the
// configuration store under "node_id2". 0 before the first start, or while the system has no random numbers.
VANTREL_API std::uint64_t sysInfoNodeID();

// "10.0", "8.1", "8.0", "7", "Vista" or "XP".
VANTREL_API const char* sysInfoOsVersion();

// The user's name as 32 lowercase hexadecimal digits of the MD5 digest of its UTF-8 form, taken from the
// environment variable "USER", or where that is empty or unset from "USERNAME". Null when neither is set, or
// when the platform has not started. Once made, it stays the same for the process.
VANTREL_API const char* sysInfoUserName();

// Kernel and user time of the process, in seconds; -1 when the system does not say.
VANTREL_API double processCpuTime();

// The time that all processors together have not been idle since the system started, in seconds; -1 when
// the system does not say.
VANTREL_API double systemCpuBusyTime();

// What other platforms know of the device. Null here.
VANTREL_API const char* sysInfoManufacturer();
VANTREL_API const char* sysInfoModel();
VANTREL_API const char* sysInfoChipset();

namespace priv {

// Whether Windows is at least that version, whatever the host's manifest claims to know.
VANTREL_API bool sysInfoIsWindowsVer(int major, int minor);

// How this library was built: for release, against the C runtime's DLL.
VANTREL_API bool sysInfoIsReleaseLibrary();
VANTREL_API bool sysInfoIsDebugLibrary();
VANTREL_API bool sysInfoIsDynamicLibrary();
VANTREL_API bool sysInfoIsStaticLibrary();

}  // namespace priv
}  // namespace qel
