// Which address literals the library accepts as text.
#pragma once

#include <string_view>

#include "qel/socket.hpp"

namespace vtnet::internal {

// The family of an address literal, or kSocketFamilyUnspecified for text that is none. An IPv4 literal is a
// dotted quad of decimal numbers 0 to 255 without leading zeros, optionally followed by ":port". An IPv6
// literal is the standard hexadecimal form (with "::" and a trailing dotted quad), optionally followed by
// "%" and a numeric scope, and optionally in brackets, which a ":port" may follow. A port is 0 to 65535.
//
// The system's parser is more lenient: it also reads "1", "1.2", octal and hexadecimal numbers, which are
// host names to everyone else. Text is parsed by the system only after it passes this test.
qel::SocketAddressFamily addressLiteralFamily(std::string_view text);

}  // namespace vtnet::internal
