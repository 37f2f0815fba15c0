// The system's openssl command, as a peer that reads what the library writes and writes what it reads.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.hpp"
#include "tests/support/runtime.hpp"

namespace test {

// Runs "openssl ARGUMENTS" in the working folder and returns its exit status. The arguments hold no double
// quotes. Wine starts the Linux program, but cannot wait for it, so the shell around it leaves the status
// in a file of its own once it is done.
inline int runOpenssl(const std::string& arguments) {
    static int calls = 0;
    const std::string status = "openssl-status-" + std::to_string(++calls);
    std::string command = "/bin/sh -c \"/usr/bin/openssl " + arguments + " >>openssl.log 2>&1; echo $? >" +
                          status + ".tmp && mv " + status + ".tmp " + status + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "Cannot start openssl: error " << GetLastError();
        return -1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!eventually([&] { return std::filesystem::exists(status); })) {
        ADD_FAILURE() << "openssl " << arguments << " did not finish";
        return -1;
    }
    const int code = std::stoi(readFile(status));
    if (code != 0) {
        std::printf("openssl %s failed:\n%s\n", arguments.c_str(), readFile("openssl.log").c_str());
    }
    return code;
}

}  // namespace test
