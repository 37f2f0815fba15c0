// OpenSSL's process set-up for the library's own users of it, and the one RSA key of the process.
#pragma once

#include "qel/api.hpp"

struct evp_pkey_st;

namespace qel::priv {

// Sets OpenSSL up, once per start of the library; cheap once done. Any thread.
void opensslInit();
bool opensslInitialized();
// Releases what OpenSSL keeps for the calling thread. Run by every library thread as it ends.
void opensslThreadLocalStop();
// Undoes opensslInit; run by qel::stop.
void opensslStop();

// The 2048-bit RSA key (public exponent 65537) that every certificate and DTLS session of this process
// uses, made on first need; null when it cannot be made. It stays valid until opensslStop, which frees it;
// users that keep it beyond a call take their own reference (EVP_PKEY_up_ref, or by handing it to OpenSSL).
// Any thread.
evp_pkey_st* opensslProcessKey();

}  // namespace qel::priv

namespace qel::internal {

// Begins a start of the platform: OpenSSL counts as not yet used since it. Run by qel::init.
void startOpensslCycle();

}  // namespace qel::internal
