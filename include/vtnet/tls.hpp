// Client-side TLS over a byte pipe that the caller owns, and the byte blocks that the TLS and DTLS functions
// hand out.
//
// A session never touches a socket: every byte of ciphertext goes through the caller's ITlsIO, so the same
// session works over any non-blocking pipe. A session is used by one thread at a time and has no lock; the
// functions may be called on any thread while the library runs. Stream sockets use these functions for
// their TLS upgrade (StreamSocket::startTlsAsync), and hosts may call them directly.
#pragma once

#include <cstdint>

#include "qel/api.hpp"
#include "vtnet/socket_options.hpp"

namespace vtnet {

// The results of the TLS functions and of ITlsIO. Beyond these, reads give a byte count (> 0) or 0 for a
// closed connection, and writes give the count of bytes taken.
inline constexpr int VTNET_TLS_OK = 0;
inline constexpr int VTNET_TLS_ERROR = -1;
// Nothing to read yet: call again once the pipe is readable.
inline constexpr int VTNET_TLS_RETRY_READ = -2;
// The pipe takes no data yet: call again, with the same data, once it is writable.
inline constexpr int VTNET_TLS_RETRY_WRITE = -3;
// The client and the server found no protocol version or cipher in common.
inline constexpr int VTNET_TLS_NEGOTIATION_FAILED = -5;

// A block of bytes allocated by tlsBufAlloc and released by tlsBufFree. The functions that fill one for the
// caller say so; the caller then frees it.
struct TlsBuf {
    std::uint8_t* data;
    unsigned long len;
};

// Sets both fields to zero, without freeing anything.
VANTREL_API void tlsBufInit(TlsBuf* buf);
// Gives `buf` a new block of `len` zero bytes (without freeing an earlier one). False for a null `buf` or
// when memory is short.
VANTREL_API bool tlsBufAlloc(TlsBuf* buf, unsigned long len);
// Frees the block and sets both fields to zero. A null `buf` or block is ignored.
VANTREL_API void tlsBufFree(TlsBuf* buf);

// A TLS session or a DTLS session; callers only hold the pointer.
struct TlsSession;

// The byte pipe of a stream TLS session, implemented by its caller. Called only from inside the TLS
// functions, on the thread that called them. `read` gives a byte count, 0 when the peer has closed, or one
// of VTNET_TLS_ERROR and VTNET_TLS_RETRY_READ; `write` gives the count it took (the whole of `data`, or
// VTNET_TLS_RETRY_WRITE, or VTNET_TLS_ERROR). After a retry result the session repeats the call with the
// same buffer, so a pipe may finish the call in the background into (or from) that buffer and give the
// result on the repeat.
class VANTREL_API ITlsIO {
public:
    virtual ~ITlsIO();
    virtual int read(TlsSession* session, void* buffer, unsigned size) = 0;
    virtual int write(TlsSession* session, const void* data, unsigned size) = 0;

private:
    virtual void reserved0Core() {}
    virtual void reserved1Core() {}
};

// Whether a session to a host and port that an earlier session reached resumes that session's
// credentials. Off unless the host sets it.
extern VANTREL_API bool g_configTlsSessionReuse;

// A new client session over `io`, which must outlive it, offering the versions that `version` names.
// `host`, in UTF-8, is the name that the server's certificate must carry; null or empty means no name
// check. `server` is ignored: sessions are always clients. Null on failure, also when `host` is not valid
// UTF-8. The caller destroys the session with tlsDestroy.
VANTREL_API TlsSession* tlsCreate(bool server, ITlsIO* io, TlsVersion version, const char* host, int port);
// Drives the handshake as far as the pipe allows: VTNET_TLS_OK when it is done, a retry result to be
// answered by calling again once the pipe is ready, VTNET_TLS_NEGOTIATION_FAILED, or VTNET_TLS_ERROR (also
// when the server's certificate is refused).
VANTREL_API int tlsConnect(TlsSession* session);
// Up to `length` bytes of plaintext: a count, 0 once the server has closed the session, VTNET_TLS_ERROR
// or VTNET_TLS_RETRY_READ. Only after the handshake.
VANTREL_API int tlsRead(TlsSession* session, void* buffer, unsigned length);
// Encrypts and sends up to one record of `data`: the count taken, VTNET_TLS_ERROR, or
// VTNET_TLS_RETRY_WRITE, after which the caller calls again with the same data. Only after the handshake.
VANTREL_API int tlsWrite(TlsSession* session, const void* data, unsigned length);
// Whether the handshake checks the server's certificate (the default) or accepts any. VTNET_TLS_OK, or
// VTNET_TLS_ERROR for a null session.
VANTREL_API int tlsSetVerifyPeer(TlsSession* session, bool verify);
// Frees the session. Null is ignored.
VANTREL_API void tlsDestroy(TlsSession* session);

}  // namespace vtnet
