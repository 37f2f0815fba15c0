// The demo's DTLS-SRTP key agreement between two endpoints of its own.
#pragma once

namespace demo {

// Runs a DTLS handshake between a client and a server, each with a self-signed certificate, over UDP on
// loopback, with the host moving every datagram. True when both agreed on the SRTP profile and keys and each
// saw the certificate fingerprint that the other announced (as a call's signalling would carry it). For a
// running library.
bool agreeSrtpKeys();

}  // namespace demo
