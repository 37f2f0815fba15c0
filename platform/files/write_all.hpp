// Writing all of a text to a file, which one call may not do.
#pragma once

#include <string_view>

#include "qel/api.hpp"

namespace qel::internal {

// True when every byte was written. Otherwise `failure` is what the write that stopped it returned: a negated
// FileError, or 0 for one that wrote nothing.
bool fileWriteAll(void* file, std::string_view bytes, int& failure);

inline bool fileWriteAll(void* file, std::string_view bytes) {
    int failure = 0;
    return fileWriteAll(file, bytes, failure);
}

}  // namespace qel::internal
