// The identifier that the library keeps for the installation, under "node_uuid" in the configuration
// store.
#pragma once

#include "auf/uuid.hpp"

namespace auf::internal {

// What start keeps, given the stored text (null when there is none) and what it kept before: the parsed
// text, or what it kept where the text is too long to be an identifier. Nil asks for a new identifier, to
// be stored and saved at once.
UUID nodeUuidFromStore(const char* stored, const UUID& kept);

// Reloads the identifier from the store, or makes one from the node identity and saves it at once. A step of
// the library's start.
void startNodeUuid();

}  // namespace auf::internal
