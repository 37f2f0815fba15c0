// The demo's encrypted binary log.
#pragma once

namespace demo {

// Makes an RSA key pair, logs a few lines into an encrypted, compressed binary log for its public half, and
// replays that file with its private half into a factory of its own, which prints the lines. True when every
// line came back. For a running library.
bool writeAndReplayEncryptedLog();

}  // namespace demo
