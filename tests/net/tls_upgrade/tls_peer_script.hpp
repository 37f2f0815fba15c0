// A TLS server for the upgrade tests, in Debian's python3: it keeps every byte that the client sends, as
// it came over the wire, so that a test can show what never left in the clear.
#pragma once

#include <string>

#include "tests/support/python_peer.hpp"
#include "tests/support/tinyproxy.hpp"

namespace test {

// Usage: NAME MODE CERTIFICATE KEY [PROXYPORT]. Listens on 127.0.0.1 with a port of the system's choice,
// which it leaves in NAME.port, and serves one connection over TLS 1.2 with the certificate:
// - "echo": sends back what it reads, until the client closes;
// - "stall": the same, with a small receive window, and reading only after the signal NAME.go;
// - "close": sends "bye", then closes the TLS session;
// - "silent": never answers;
// - "tunnel": as "echo", behind a tinyproxy on 127.0.0.1:PROXYPORT that lets CONNECT reach this port only.
// Once the client has closed, NAME.raw holds every byte that came in, NAME.plain the application data that
// the session decrypted, and NAME.outcome the way the handshake went ("established", or the error that
// ended it).
inline const std::string kTlsPeerScript = std::string(kTinyproxyPython) + R"(
import ssl

name, mode, certificate, key = sys.argv[1:5]

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_2

listener = socket.socket()
if mode == 'stall':
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
listener.bind(('127.0.0.1', 0))
listener.listen(1)
listener.settimeout(60)
port = listener.getsockname()[1]
proxy = start_tinyproxy(name, int(sys.argv[5]), port) if mode == 'tunnel' else None
publish('port', str(port).encode())
conn, _ = listener.accept()
conn.settimeout(60)

incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing, server_side=True)
raw = bytearray()
plain = bytearray()

def pull():
    data = conn.recv(65536)
    raw.extend(data)
    if data:
        incoming.write(data)
    else:
        incoming.write_eof()
    return bool(data)

# Runs a step of the session, feeding it from the connection, until it gives a result.
def until_done(step):
    while True:
        try:
            return step()
        except ssl.SSLWantReadError:
            pass
        finally:
            data = outgoing.read()
            if data:
                conn.sendall(data)
        if not pull():
            raise EOFError('closed by the client')

outcome = None
try:
    if mode == 'silent':
        outcome = 'silent'
    else:
        until_done(tls.do_handshake)
        outcome = 'established'
        if mode == 'stall':
            await_signal('go')
        if mode == 'close':
            tls.write(b'bye')
            try:
                until_done(tls.unwrap)
            except (ssl.SSLError, EOFError):
                pass
        else:
            while True:
                data = until_done(lambda: tls.read(65536))
                if not data:
                    break
                plain.extend(data)
                tls.write(data)
                until_done(lambda: None)
except (ssl.SSLError, EOFError, OSError) as error:
    if outcome is None:
        outcome = '%s %s' % (type(error).__name__, error)
try:
    while pull():
        pass
except OSError:
    pass
conn.close()
publish('raw', bytes(raw))
publish('plain', bytes(plain))
publish('outcome', outcome.encode())
if proxy:
    proxy.terminate()
    proxy.wait()
)";

}  // namespace test
