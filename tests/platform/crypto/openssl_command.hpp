// The system's openssl command, as a peer that reads what the library writes and writes what it reads.
#pragma once

#include <cstdio>
#include <string>

#include "tests/support/files.hpp"
#include "tests/support/linux_command.hpp"

namespace test {

// Runs "openssl ARGUMENTS" in the working folder and returns its exit status, printing its output when it
// failed. The arguments hold no double quotes.
inline int runOpenssl(const std::string& arguments) {
    static int calls = 0;
    const std::string name = "openssl-" + std::to_string(++calls);
    if (!startLinuxCommand(name, "/usr/bin/openssl " + arguments)) return -1;
    const int code = awaitLinuxCommand(name);
    if (code != 0) {
        std::printf("openssl %s failed:\n%s\n", arguments.c_str(), readFile(name + ".log").c_str());
    }
    return code;
}

}  // namespace test
