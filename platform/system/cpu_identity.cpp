/*
 * Turns CPUID answers into a record of vendor, brand, family, model and feature bits, and marks a
 * processor that runs in a virtual machine. The decoder gets its registers through the reader that
 * is passed in, and readCpuid is the one that executes the instruction. Leaf 0 has to come first:
 * its vendor name decides how later bits are read, and its EAX tells which basic leaves may be
 * asked for. The extended leaves have a maximum of their own.
 */
#include "platform/system/cpu_identity.hpp"

#include <cpuid.h>

#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

namespace qel::internal {
namespace {

constexpr std::uint32_t kVendorLeaf = 0;
constexpr std::uint32_t kFeatureLeaf = 1;
constexpr std::uint32_t kExtendedFeatureLeaf = 7;
constexpr std::uint32_t kHypervisorLeaf = 0x4000'0000;
constexpr std::uint32_t kExtendedLeaves = 0x8000'0000;
constexpr std::uint32_t kExtendedFeatureBitsLeaf = 0x8000'0001;
constexpr std::uint32_t kBrandLeaves[] = {0x8000'0002, 0x8000'0003, 0x8000'0004};

constexpr int kExtendedFamily = 15;
constexpr int kIntelFamilyWithExtendedModel = 6;

constexpr std::string_view kIntel = "GenuineIntel";
constexpr std::string_view kAmd = "AuthenticAMD";
// The trailing space is part of the name, as the comparison covers all 12 bytes.
constexpr std::string_view kVirtualVendors[] = {"ConnectixCPU", "Virtual CPU "};
constexpr std::string_view kXenSignature = "XenVMMXenVMM";
constexpr std::string_view kHyperVSignature = "Microsoft Hv";

// A feature bit of ours, and where the processor reports it.
struct FeatureBit {
    CpuFeature feature;
    unsigned bit;
};

constexpr FeatureBit kLeaf1Edx[] = {{kCpuSse, 25}, {kCpuSse2, 26}, {kCpuCmov, 15}, {kCpuMmx, 23}};
constexpr FeatureBit kLeaf1Ecx[] = {{kCpuSse3, 0},   {kCpuSsse3, 9}, {kCpuSse41, 19},
                                    {kCpuSse42, 20}, {kCpuAes, 25},  {kCpuPclmulqdq, 1}};
constexpr FeatureBit kLeaf7Ebx[] = {{kCpuBmi1, 3}, {kCpuBmi2, 8}};
// Not in kLeaf1Ecx, because on AMD processors this bit is ignored and kAbmBit decides.
constexpr unsigned kPopcntBit = 23;  // leaf 1, ECX
constexpr unsigned kAbmBit = 5;      // leaf 0x80000001, ECX
constexpr FeatureBit kAmdExtendedEcx[] = {
    {kCpuSse4a, 6}, {kCpuXop, 11}, {kCpuMisalignedSse, 7}, {kCpuTopologyExtensions, 22}};
constexpr unsigned kLongModeBit = 29;  // leaf 0x80000001, EDX

bool has(std::uint32_t reg, unsigned bit) { return (reg >> bit & 1) != 0; }

// Translates positions in a register to CpuFeature values: with kLeaf1Edx, a register with only
// bits 23 and 25 set gives kCpuMmx | kCpuSse.
std::uint32_t features(std::uint32_t reg, std::span<const FeatureBit> bits) {
    std::uint32_t set = 0;
    for (const FeatureBit& bit : bits) {
        if (has(reg, bit.bit)) set |= bit.feature;
    }
    return set;
}

// count must stay below 32, the width of the shifted 1. bits(0x306A9, 4, 4) is 0xA.
std::uint32_t bits(std::uint32_t reg, unsigned first, unsigned count) {
    return reg >> first & ((1U << count) - 1);
}

// The bytes of three registers, in the order given, which is how the processor spells a name.
class Name {
public:
    Name(std::uint32_t first, std::uint32_t second, std::uint32_t third) {
        std::memcpy(chars_, &first, 4);
        std::memcpy(chars_ + 4, &second, 4);
        std::memcpy(chars_ + 8, &third, 4);
    }
    // Not terminated, so the length goes along. The view is valid only as long as this object.
    std::string_view view() const { return {chars_, sizeof chars_}; }

private:
    char chars_[12];
};

// Keeps only printable characters, and terminates.
template <std::size_t N>
void copyPrintable(char (&out)[N], std::string_view from) {
    std::size_t length = 0;
    for (const char c : from) {
        const auto byte = static_cast<unsigned char>(c);
        // The last byte stays reserved for the terminator, and what doesn't fit is dropped. A zero
        // byte in the middle is skipped and doesn't end the copy.
        if (byte >= 0x20 && byte <= 0x7F && length + 1 < N) out[length++] = c;
    }
    out[length] = '\0';
}

}  // namespace

Sysinfo identifyProcessor(const CpuidReader& read) {
    Sysinfo info = {};

    const CpuidLeaf vendorLeaf = read(kVendorLeaf);
    // The vendor is spelled in the order EBX, EDX, ECX. The hypervisor signature below uses EBX,
    // ECX, EDX.
    const Name vendorName(vendorLeaf.ebx, vendorLeaf.edx, vendorLeaf.ecx);
    const std::string_view vendor = vendorName.view();
    copyPrintable(info.vendor, vendor);
    const bool intel = vendor == kIntel;
    const bool amd = vendor == kAmd;
    bool inVirtualMachine = vendor == kVirtualVendors[0] || vendor == kVirtualVendors[1];

    const std::uint32_t highestLeaf = vendorLeaf.eax;
    if (highestLeaf >= kFeatureLeaf) {
        const CpuidLeaf leaf = read(kFeatureLeaf);
        info.features |= features(leaf.edx, kLeaf1Edx) | features(leaf.ecx, kLeaf1Ecx);
        if (!amd && has(leaf.ecx, kPopcntBit)) info.features |= kCpuPopcnt;
        info.family = static_cast<int>(bits(leaf.eax, 8, 4));
        info.model = static_cast<int>(bits(leaf.eax, 4, 4));
        // Decided from the base family, so it must precede the addition to info.family below.
        // Intel's 0x306A9 has family 6, model 0xA and extended model 3, which makes model 0x3A.
        // AMD's 0x800F11 has base family 15 and extended family 8, which makes family 23, model 1.
        const bool extendedModel =
            (intel && (info.family == kIntelFamilyWithExtendedModel || info.family == kExtendedFamily)) ||
            (amd && info.family == kExtendedFamily);
        if (extendedModel) info.model |= static_cast<int>(bits(leaf.eax, 16, 4) << 4);
        if (info.family == kExtendedFamily) info.family += static_cast<int>(bits(leaf.eax, 20, 8));
    }
    if (highestLeaf >= kExtendedFeatureLeaf) {
        info.features |= features(read(kExtendedFeatureLeaf).ebx, kLeaf7Ebx);
    }

    const std::uint32_t highestExtendedLeaf = read(kExtendedLeaves).eax;
    if (highestExtendedLeaf >= kExtendedFeatureBitsLeaf) {
        const CpuidLeaf leaf = read(kExtendedFeatureBitsLeaf);
        // For AMD this one bit announces POPCNT as well.
        if (has(leaf.ecx, kAbmBit)) info.features |= amd ? kCpuAbm | kCpuPopcnt : kCpuAbm;
        if (amd) info.features |= features(leaf.ecx, kAmdExtendedEcx);
        if (intel && has(leaf.edx, kLongModeBit)) info.features |= kCpuLongMode;
    }
    // The brand is spread over three leaves, so it is read only if the last of them exists.
    // Otherwise info.brand stays empty.
    if (highestExtendedLeaf >= kBrandLeaves[std::size(kBrandLeaves) - 1]) {
        char brand[std::size(kBrandLeaves) * sizeof(CpuidLeaf)];
        for (std::size_t i = 0; i < std::size(kBrandLeaves); ++i) {
            const CpuidLeaf leaf = read(kBrandLeaves[i]);
            // Each leaf holds 16 characters in the order EAX, EBX, ECX, EDX. That is the order of
            // the fields in CpuidLeaf, so changing them would scramble the brand.
            std::memcpy(brand + i * sizeof leaf, &leaf, sizeof leaf);
        }
        copyPrintable(info.brand, std::string_view(brand, sizeof brand));
    }

    if (!inVirtualMachine) {
        const CpuidLeaf leaf = read(kHypervisorLeaf);
        const Name signature(leaf.ebx, leaf.ecx, leaf.edx);
        // EAX holds the highest hypervisor leaf. A signature counts only if further leaves follow:
        // for Xen beyond 0x40000001, for Hyper-V beyond 0x40000000.
        inVirtualMachine = (signature.view() == kXenSignature && leaf.eax > kHypervisorLeaf + 1) ||
                           (signature.view() == kHyperVSignature && leaf.eax > kHypervisorLeaf);
    }
    if (inVirtualMachine) info.features |= kCpuInVirtualMachine;
    return info;
}

CpuidLeaf readCpuid(std::uint32_t leaf) {
    CpuidLeaf registers = {};
    // Leaf 7 answers according to the sub-leaf in ECX, so that register is set to 0 and not left
    // to chance.
    __cpuid_count(leaf, 0, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return registers;
}

}  // namespace qel::internal
