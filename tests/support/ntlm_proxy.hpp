// An HTTP proxy that demands NTLM and checks the answers with Debian's impacket, for a test::PythonPeer.
//
// Arguments: NAME PASSWORD CONNECTION... It listens on 127.0.0.1 with a port of the system's choice, which it
// leaves in NAME.port, and serves one connection for each CONNECTION argument, in order, then ends. A
// CONNECTION is FLAGS:USER:DOMAIN: the flags (hexadecimal) of its challenge message, and the user and domain
// that the authenticate message must carry. Each connection meets, on one socket:
//   1. a CONNECT without credentials: 407 with a Basic and an NTLM challenge;
//   2. the negotiate message: 407 with a challenge message of those flags and a fresh server challenge;
//   3. the authenticate message: if its flags are the challenge's limited to the client's, its strings are
//      the user and domain (in the encoding that the flags choose), and its LM and NT responses are those
//      that impacket computes for PASSWORD (the NTLM2 session response when the flags ask for it, NTLMv1
//      otherwise), 200, after which it echoes what it receives until the client closes. Otherwise a final
//      407 with another bare NTLM challenge, and it closes.
// Each verdict goes to the log, and the verdicts of all connections, one a line ("accepted", "rejected: WHY"
// or, for a connection that broke off or spoke something else, "failed: WHY"), to NAME.verdicts once the last
// connection has ended.
#pragma once

namespace test {

inline constexpr const char* kNtlmProxyScript = R"(
import base64, os, socket, struct, sys
from impacket import ntlm

name, password, connections = sys.argv[1], sys.argv[2], sys.argv[3:]
CLIENT_FLAGS = 0x00088207
UNICODE, NTLM2 = 0x1, 0x80000

class Closed(Exception):
    pass

def read_request(conn, pending):
    while b'\r\n\r\n' not in pending[0]:
        chunk = conn.recv(4096)
        if not chunk:
            raise Closed()
        pending[0] += chunk
    head, pending[0] = pending[0].split(b'\r\n\r\n', 1)
    lines = head.decode('latin-1').split('\r\n')
    headers = {}
    for line in lines[1:]:
        key, _, value = line.partition(':')
        headers[key.strip().lower()] = value.strip()
    return lines[0], headers

def refuse(conn, *challenges, final=False):
    conn.sendall(b'HTTP/1.1 407 Proxy Authentication Required\r\n' +
                 b''.join(b'Proxy-Authenticate: ' + c.encode() + b'\r\n' for c in challenges) +
                 (b'Connection: close\r\n' if final else b'') + b'Content-Length: 0\r\n\r\n')

def message_of(headers, expected_type):
    value = headers.get('proxy-authorization', '')
    if not value.startswith('NTLM '):
        raise ValueError('no NTLM answer: ' + repr(value[:8]))
    message = base64.b64decode(value[5:], validate=True)
    if message[:8] != b'NTLMSSP\0' or struct.unpack('<I', message[8:12])[0] != expected_type:
        raise ValueError('not a message of type %d' % expected_type)
    return message

def challenge_message(flags, server_challenge):
    empty_at = 48  # the target name and target information are empty
    return (b'NTLMSSP\0' + struct.pack('<IHHII', 2, 0, 0, empty_at, flags) + server_challenge +
            b'\0' * 8 + struct.pack('<HHI', 0, 0, empty_at))

def field(message, offset):
    length, maximum, at = struct.unpack('<HHI', message[offset:offset + 8])
    if length != maximum or at + length > len(message):
        raise ValueError('security buffer at %d is malformed' % offset)
    return message[at:at + length]

def check(message, flags, server_challenge, user, domain):
    answer = ntlm.NTLMAuthChallengeResponse()
    answer.fromString(message)
    if answer['flags'] != flags & CLIENT_FLAGS:
        raise ValueError('flags 0x%x' % answer['flags'])
    encoding = 'utf-16le' if flags & UNICODE else 'latin-1'
    names = field(message, 36).decode(encoding), field(message, 28).decode(encoding)
    if names != (user, domain) or field(message, 44) != b'' or field(message, 52) != b'':
        raise ValueError('names %r' % (names,))
    lm, nt = field(message, 12), field(message, 20)
    expected_nt, expected_lm, _ = ntlm.computeResponseNTLMv1(flags, server_challenge, lm[:8], '', domain, user,
                                                             password, '', '', use_ntlmv2=False)
    if flags & NTLM2 and lm[8:] != b'\0' * 16:
        raise ValueError('the LM response is not the client challenge')
    if (nt, lm) != (expected_nt, expected_lm):
        raise ValueError('the responses do not match the password')

def echo(conn, pending):
    data = pending[0]
    try:
        while True:
            conn.sendall(data)
            data = conn.recv(4096)
            if not data:
                return
    except ConnectionResetError:
        pass  # the client's way of closing

def serve(conn, spec):
    flags, user, domain = spec.split(':')
    flags = int(flags, 16)
    pending = [b'']
    request, headers = read_request(conn, pending)
    if not request.startswith('CONNECT ') or 'proxy-authorization' in headers:
        raise ValueError('first request ' + repr(request))
    refuse(conn, 'Basic realm="test"', 'NTLM')
    request, headers = read_request(conn, pending)
    message_of(headers, 1)
    server_challenge = os.urandom(8)
    refuse(conn, 'NTLM ' + base64.b64encode(challenge_message(flags, server_challenge)).decode())
    request, headers = read_request(conn, pending)
    try:
        check(message_of(headers, 3), flags, server_challenge, user, domain)
    except ValueError as e:
        refuse(conn, 'NTLM', final=True)
        return 'rejected: %s' % e
    conn.sendall(b'HTTP/1.1 200 Connection established\r\n\r\n')
    echo(conn, pending)
    return 'accepted'

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(('127.0.0.1', 0))
server.listen(len(connections))
server.settimeout(60)
publish('port', str(server.getsockname()[1]))
verdicts = []
for spec in connections:
    conn, _ = server.accept()
    conn.settimeout(60)
    try:
        verdict = serve(conn, spec)
    except (Closed, ValueError) as e:
        verdict = 'failed: %s %s' % (type(e).__name__, e)
    print(spec, verdict, flush=True)
    verdicts.append(verdict)
    conn.close()
publish('verdicts', '\n'.join(verdicts) + '\n')
)";

}  // namespace test
