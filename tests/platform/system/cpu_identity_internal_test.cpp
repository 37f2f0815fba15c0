/*
 * Feeds identifyProcessor invented CPUID answers and checks the vendor, brand, family, model and
 * feature bits it makes of them. Each processor is a map from leaf number to register values, and
 * identify wraps the map in the callback that the decoder queries. No test depends on the machine
 * it runs on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "platform/system/cpu_identity.hpp"

namespace {

using qel::internal::CpuidLeaf;

// Four characters to a register, as the processor packs them.
std::uint32_t chars(std::string_view text) {
    std::uint32_t reg = 0;
    // Four bytes are copied whatever the length of the view, so they must be readable. The first
    // character lands in the lowest byte: "Genu" becomes 0x756E6547.
    std::memcpy(&reg, text.data(), sizeof reg);
    return reg;
}

// The vendor leaf names its text in the order EBX, EDX, ECX.
CpuidLeaf vendorLeaf(std::uint32_t highestLeaf, std::string_view vendor) {
    // The initializers follow the register order EAX, EBX, ECX, EDX, so the last four characters
    // stand before the middle four.
    return {highestLeaf, chars(vendor.substr(0, 4)), chars(vendor.substr(8, 4)), chars(vendor.substr(4, 4))};
}

// A hypervisor leaf names its signature in the order EBX, ECX, EDX.
CpuidLeaf hypervisorLeaf(std::uint32_t highestLeaf, std::string_view signature) {
    return {highestLeaf, chars(signature.substr(0, 4)), chars(signature.substr(4, 4)),
            chars(signature.substr(8, 4))};
}

// Padded with NULs to 48 characters.
void addBrand(std::map<std::uint32_t, CpuidLeaf>& leaves, std::string_view brand) {
    // At most 48 characters are copied; a full 48 leaves no terminating NUL.
    char padded[48] = {};
    brand.copy(padded, sizeof padded);
    for (std::uint32_t i = 0; i < 3; ++i) {
        CpuidLeaf leaf;
        // The brand runs through EAX, EBX, ECX and EDX in plain order, so its bytes need no
        // rearranging: 16 to a leaf, over three leaves.
        std::memcpy(&leaf, padded + 16 * i, sizeof leaf);
        leaves[0x8000'0002 + i] = leaf;
    }
}

qel::Sysinfo identify(const std::map<std::uint32_t, CpuidLeaf>& leaves) {
    return qel::internal::identifyProcessor([&](std::uint32_t leaf) {
        const auto found = leaves.find(leaf);
        // A leaf that isn't listed answers with zeros. To show that a leaf is not consulted, a
        // test must therefore list it with contents that would change the result.
        return found == leaves.end() ? CpuidLeaf{} : found->second;
    });
}

// Bit 23 of ECX is POPCNT. It has no counterpart in kLeaf1Features because whether it counts
// depends on the vendor, so the tests add kCpuPopcnt where they expect it.
constexpr std::uint32_t kLeaf1Ecx = 1U << 0 | 1U << 1 | 1U << 9 | 1U << 19 | 1U << 20 | 1U << 23 | 1U << 25;
constexpr std::uint32_t kLeaf1Edx = 1U << 15 | 1U << 23 | 1U << 25 | 1U << 26;
constexpr std::uint32_t kLeaf1Features = qel::kCpuSse | qel::kCpuSse2 | qel::kCpuSse3 | qel::kCpuSsse3 |
                                         qel::kCpuSse41 | qel::kCpuSse42 | qel::kCpuAes | qel::kCpuPclmulqdq |
                                         qel::kCpuCmov | qel::kCpuMmx;
// Bits 3 and 8 of EBX in leaf 7 report BMI1 and BMI2.
constexpr std::uint32_t kBmi = 1U << 3 | 1U << 8;

TEST(CpuIdentity, DecodesAnIntelProcessor) {
    std::map<std::uint32_t, CpuidLeaf> leaves = {
        {0, vendorLeaf(0x16, "GenuineIntel")},
        {1, {0x000506E3, 0, kLeaf1Ecx, kLeaf1Edx}},
        {7, {0, kBmi, 0, 0}},
        {0x8000'0000, {0x8000'0008, 0, 0, 0}},
        {0x8000'0001, {0, 0, 1U << 5 | 1U << 6, 1U << 29}},
    };
    addBrand(leaves, "       Intel(R) Core(TM) i7-6700 CPU @ 3.40GHz");
    const qel::Sysinfo info = identify(leaves);
    EXPECT_STREQ(info.vendor, "GenuineIntel");
    EXPECT_STREQ(info.brand, "       Intel(R) Core(TM) i7-6700 CPU @ 3.40GHz");
    EXPECT_EQ(info.family, 6);
    // In 0x000506E3 the family is 6, the model digit E and the extended model 5, which goes in
    // front: 0x5E.
    EXPECT_EQ(info.model, 0x5E);
    // Bit 6 of ECX in leaf 0x80000001 was set too, but SSE4a is not reported for this vendor.
    EXPECT_EQ(info.features, kLeaf1Features | qel::kCpuPopcnt | qel::kCpuAbm | qel::kCpuBmi1 | qel::kCpuBmi2 |
                                 qel::kCpuLongMode);
}

TEST(CpuIdentity, DecodesAnAmdProcessor) {
    const qel::Sysinfo info = identify({
        {0, vendorLeaf(0x0D, "AuthenticAMD")},
        {1, {0x00800F11, 0, kLeaf1Ecx, kLeaf1Edx}},
        {0x8000'0000, {0x8000'0001, 0, 0, 0}},
        {0x8000'0001, {0, 0, 1U << 5 | 1U << 6 | 1U << 7 | 1U << 11 | 1U << 22, 1U << 29}},
    });
    // In 0x00800F11 the base family is 15, so the extended family 8 is added: 15 + 8 = 23, or
    // 0x17.
    EXPECT_EQ(info.family, 0x17);
    EXPECT_EQ(info.model, 1);
    // The highest extended leaf is 0x80000001, so there are no brand leaves to read.
    EXPECT_STREQ(info.brand, "");
    // POPCNT comes from the ABM bit; long mode is only read on Intel's.
    EXPECT_EQ(info.features, kLeaf1Features | qel::kCpuPopcnt | qel::kCpuAbm | qel::kCpuSse4a | qel::kCpuXop |
                                 qel::kCpuMisalignedSse | qel::kCpuTopologyExtensions);

    // POPCNT is set in leaf 1 alone, which does not count for this vendor. In 0x00020FB1 the
    // extended family is 0, so the family stays 15, and extended model 2 before B gives 0x2B.
    const qel::Sysinfo older =
        identify({{0, vendorLeaf(1, "AuthenticAMD")}, {1, {0x00020FB1, 0, 1U << 23, 0}}});
    EXPECT_EQ(older.family, 15);
    EXPECT_EQ(older.model, 0x2B);
    EXPECT_EQ(older.features, 0U);
}

TEST(CpuIdentity, AsksOnlyForLeavesThatExist) {
    const qel::Sysinfo info = identify({
        {0, vendorLeaf(6, "GenuineIntel")},
        {1, {0x00000F29, 0, 0, 0}},
        {7, {0, kBmi, 0, 0}},
        {0x8000'0000, {0x8000'0003, 0, 0, 0}},
        {0x8000'0001, {0, 0, 1U << 5, 0}},
        {0x8000'0002, {chars("Lost"), 0, 0, 0}},
    });
    // Leaf 7 lies above the highest basic leaf, 6, so its BMI bits must not appear. The brand
    // needs leaves up to 0x80000004 but they end at 0x80000003, so "Lost" is ignored. The ABM bit
    // does not imply POPCNT here.
    EXPECT_EQ(info.features, qel::kCpuAbm);
    EXPECT_EQ(info.family, 15);
    EXPECT_EQ(info.model, 2);
    EXPECT_STREQ(info.brand, "");

    // Leaf 1 has all feature bits set but lies above the highest leaf, 0.
    const qel::Sysinfo none = identify({{0, vendorLeaf(0, "GenuineIntel")}, {1, {0x000506E3, 0, ~0U, ~0U}}});
    EXPECT_EQ(none.features, 0U);
    EXPECT_EQ(none.family, 0);
}

TEST(CpuIdentity, KeepsOnlyPrintableCharacters) {
    std::string vendor = "GenuineIntel";
    vendor[4] = '\x01';
    vendor[9] = '\x80';
    vendor[11] = '\x7F';
    const qel::Sysinfo info = identify({{0, vendorLeaf(0, vendor)}});
    // 0x01 and 0x80 are dropped and the rest closes up, while 0x7F is kept.
    EXPECT_STREQ(info.vendor, "GenuneIne\x7F");
}

TEST(CpuIdentity, TellsVirtualMachines) {
    struct Case {
        std::string_view vendor;
        CpuidLeaf hypervisor;
        bool virtualMachine;
    };
    // Some vendor names are enough by themselves. A hypervisor signature counts only if the
    // highest hypervisor leaf in EAX reaches a minimum that depends on the signature: 0x40000002
    // for the first one here, 0x40000001 for the second. The last signature is not among those
    // recognised.
    for (const Case& c : {
             Case{"ConnectixCPU", {}, true},
             Case{"Virtual CPU ", {}, true},
             Case{"GenuineIntel", hypervisorLeaf(0x4000'0002, "XenVMMXenVMM"), true},
             Case{"GenuineIntel", hypervisorLeaf(0x4000'0001, "XenVMMXenVMM"), false},
             Case{"AuthenticAMD", hypervisorLeaf(0x4000'0001, "Microsoft Hv"), true},
             Case{"AuthenticAMD", hypervisorLeaf(0x4000'0000, "Microsoft Hv"), false},
             Case{"GenuineIntel", hypervisorLeaf(0x4000'0001, "KVMKVMKVM\0\0\0"), false},
         }) {
        // The leaf number is part of the trace because some cases differ in nothing else.
        SCOPED_TRACE(testing::Message() << c.vendor << " " << std::hex << c.hypervisor.eax);
        const qel::Sysinfo info = identify({{0, vendorLeaf(0, c.vendor)}, {0x4000'0000, c.hypervisor}});
        EXPECT_EQ((info.features & qel::kCpuInVirtualMachine) != 0, c.virtualMachine);
    }
}

}  // namespace
