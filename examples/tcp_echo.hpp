// The demo's loopback TCP echo.
#pragma once

namespace demo {

// Listens on loopback, connects to itself by the name "localhost", and has the accepted side echo one
// message, logging what it sent and what came back. True when the echo matched. For a running library.
bool echoOverLoopback();

}  // namespace demo
