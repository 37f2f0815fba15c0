// What file and path operations report.
#pragma once

#include "qel/api.hpp"

namespace qel {

// Functions that return a size, a count or a position return the negated error when they fail.
enum FileError : int {
    FE_NONE = 0,
    FE_NOT_FOUND = 1,
    FE_ALREADY_EXISTS = 2,
    FE_NO_SPACE = 3,
    FE_INVALID_ARGUMENT = 5,  // also an invalid handle
    FE_ACCESS_DENIED = 6,     // also a sharing violation, unless the open asked for FE_SHARING_VIOLATION
    FE_OTHER = 7,
    FE_SHARING_VIOLATION = 9,
};

}  // namespace qel
