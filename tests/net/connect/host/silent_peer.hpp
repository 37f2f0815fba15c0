// A peer on ::1 whose backlog is full: the system drops further connection requests to its port, so a
// connect there neither succeeds nor fails.
#pragma once

#include <string>

#include "tests/support/python_peer.hpp"

namespace test {

// Listens from its construction until its end. Each peer of a program needs its own name.
class SilentPeer {
public:
    SilentPeer(const std::string& name, int port) : peer_(name, kScript, name + " " + std::to_string(port)) {
        peer_.awaitFile("ready");
    }
    ~SilentPeer() { peer_.signal("done"); }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

private:
    // Usage: NAME PORT. Leaves NAME.ready once the backlog is full, and ends on NAME.done.
    static constexpr const char* kScript = R"(
import os, socket, sys, time
name, port = sys.argv[1], int(sys.argv[2])
listener = socket.socket(socket.AF_INET6)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('::1', port))
listener.listen(0)
filler = socket.create_connection(('::1', port))
open(name + '.ready.tmp', 'w').close()
os.rename(name + '.ready.tmp', name + '.ready')
while not os.path.exists(name + '.done'):
    time.sleep(0.01)
)";

    PythonPeer peer_;
};

}  // namespace test
