// What the processor's identification instruction says of it.
#pragma once

#include <cstdint>
#include <functional>

#include "qel/sysinfo.hpp"

namespace qel::internal {

// The registers that the instruction leaves for one leaf, with sub-leaf 0.
struct CpuidLeaf {
    std::uint32_t eax;
    std::uint32_t ebx;
    std::uint32_t ecx;
    std::uint32_t edx;
};

using CpuidReader = std::function<CpuidLeaf(std::uint32_t leaf)>;

// Decodes the answers into a record. It asks only for the leaves that the processor says it has.
Sysinfo identifyProcessor(const CpuidReader& read);

// This processor's answer.
CpuidLeaf readCpuid(std::uint32_t leaf);

}  // namespace qel::internal
