// Hex dumps for the log.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace qel::internal {

// Logs the whole 32-byte lines that the range touches. They lie in the same pages as the range does.
void dumpMemory(const void* begin, std::size_t size);

}  // namespace qel::internal
