// Linux programs that a test starts from inside Wine, in the working folder. Wine starts them but cannot
// wait for them, so the shell around each one leaves its exit status in a file once it is done.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.hpp"
#include "tests/support/runtime.hpp"

namespace test {

// Starts "/bin/sh -c COMMAND" with its output going to NAME.log, and NAME.status written (under another name
// first, then renamed) with the exit status when it ends. The command holds no double quotes. Each command
// of a program that runs at the same time as another needs its own name.
inline bool startLinuxCommand(const std::string& name, const std::string& command) {
    std::string line = "/bin/sh -c \"" + command + " >>" + name + ".log 2>&1; echo $? >" + name +
                       ".status.tmp && mv " + name + ".status.tmp " + name + ".status\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "Cannot start " << command << ": error " << GetLastError();
        return false;
    }
    // A Linux program gets no Windows process, and Wine fills the process information with whatever lay on
    // its stack: the "handles" there can be live handles of this process, so they are not closed.
    return true;
}

// The exit status of the command NAME once it has ended; -1 when it does not end in time.
inline int awaitLinuxCommand(const std::string& name) {
    const std::string path = name + ".status";
    if (!eventually([&] { return std::filesystem::exists(path); })) {
        ADD_FAILURE() << name << " did not end in time: " << readFile(name + ".log");
        return -1;
    }
    return std::stoi(readFile(path));
}

}  // namespace test
