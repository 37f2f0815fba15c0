// The identity of this installation, kept in the configuration store across runs.
#pragma once

#include "qel/api.hpp"

namespace qel::internal {

// Reads the identity from the store, or makes a random one and saves it there at once. Needs the store
// loaded.
void readNodeIdentity();

// The identity's line of the platform report.
void logNodeIdentity();

}  // namespace qel::internal
