// Debian's tinyproxy as an HTTP proxy that we did not write, started from a python3 peer's script.
#pragma once

namespace test {

// Python that a peer's script begins with. start_tinyproxy(name, proxy_port, connect_port, prefix) writes
// NAME.conf (loopback only, CONNECT allowed to connect_port alone, its log in NAME.proxy.log), runs tinyproxy
// behind the command `prefix`, and returns the process once it listens on 127.0.0.1:proxy_port; the script
// exits with 1 when it does not. with_hosts(path) is a prefix that gives tinyproxy that hosts file.
inline constexpr const char kTinyproxyPython[] = R"(
import os, socket, subprocess, sys, time

def with_hosts(path):
    return ['unshare', '--mount', '--propagation', 'private', 'sh', '-c',
            'mount --bind "$0" /etc/hosts && exec "$@"', path]

def start_tinyproxy(name, proxy_port, connect_port, prefix=()):
    with open(name + '.conf', 'w') as f:
        f.write('Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nAllow 127.0.0.1\nConnectPort %d\n'
                'LogLevel Info\nLogFile "%s"\n'
                % (proxy_port, connect_port, os.path.abspath(name + '.proxy.log')))
    proxy = subprocess.Popen(list(prefix) + ['/usr/bin/tinyproxy', '-d', '-c', name + '.conf'])
    deadline = time.time() + 30
    while True:
        try:
            socket.create_connection(('127.0.0.1', proxy_port)).close()
            return proxy
        except OSError:
            if time.time() > deadline or proxy.poll() is not None:
                proxy.kill()
                sys.exit(1)
            time.sleep(0.05)
)";

}  // namespace test
