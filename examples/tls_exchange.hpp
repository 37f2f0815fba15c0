// The demo's TLS connection to a local server.
#pragma once

namespace demo {

// Connects by the name "localhost" to `port`, upgrades the connection to TLS with the server's certificate
// checked for that name, sends one line and expects it back reversed, as `openssl s_server -rev` answers.
// Logs each step. True when the answer matched. For a running library.
bool exchangeOverTls(int port);

}  // namespace demo
