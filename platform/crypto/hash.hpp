// How the library makes its hash objects, on whichever provider was chosen at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/crypto/provider.hpp"
#include "qel/hash.hpp"

namespace qel::internal {

inline constexpr std::size_t kHashBlockLength = 64;

std::size_t digestLength(QelHashType type);

// Never null unless there is no memory, but maybe not good.
std::unique_ptr<HashImpl> createHash(QelHashType type);
std::unique_ptr<HashImpl> createHmac(QelHashType type, std::span<const std::uint8_t> key);

// The CNG forms of both, for createHmac: an HMAC when `keyed`.
std::unique_ptr<HashImpl> createCngHash(QelHashType type, std::span<const std::uint8_t> key, bool keyed);

}  // namespace qel::internal
