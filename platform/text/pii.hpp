// The platform's own side of anonymisation.
#pragma once

#include "qel/pii.hpp"

namespace qel::internal {

// Pseudonyms start from 1 again.
void forgetPseudonyms();

}  // namespace qel::internal
