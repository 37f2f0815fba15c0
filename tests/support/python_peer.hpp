// Debian's python3 as a network peer that we did not write. The test gives the script; the peer runs it in
// the working folder and talks to the test through files there.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/files.hpp"
#include "tests/support/runtime.hpp"

namespace test {

// Runs "python3 NAME.py ARGUMENTS", with the script written to NAME.py. The arguments hold no double quotes.
// Wine starts the Linux program but cannot wait for it, so the shell around it leaves the exit status in
// NAME.status once it is done; its output goes to NAME.log. Each peer of a program needs its own name.
class PythonPeer {
public:
    PythonPeer(std::string name, std::string_view script, const std::string& arguments)
        : name_(std::move(name)) {
        writeFile(name_ + ".py", script);
        std::string command = "/bin/sh -c \"/usr/bin/python3 " + name_ + ".py " + arguments + " >>" + name_ +
                              ".log 2>&1; echo $? >" + name_ + ".status.tmp && mv " + name_ + ".status.tmp " +
                              name_ + ".status\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            ADD_FAILURE() << "Cannot start python3: error " << GetLastError();
            return;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    // Waits until the peer ends, so that none outlives its test.
    ~PythonPeer() { EXPECT_EQ(exitStatus(), 0) << readFile(name_ + ".log"); }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    // The contents of NAME.SUFFIX, once the peer has written it (under another name first, then renamed).
    // Empty when it never comes.
    std::string awaitFile(const std::string& suffix) const {
        const std::string path = name_ + "." + suffix;
        if (!eventually([&] { return std::filesystem::exists(path); })) {
            ADD_FAILURE() << path << " never came: " << readFile(name_ + ".log");
            return {};
        }
        return readFile(path);
    }

    // A file for the peer to wait for.
    void signal(const std::string& suffix) const {
        writeFile(name_ + "." + suffix + ".tmp", "");
        std::filesystem::rename(name_ + "." + suffix + ".tmp", name_ + "." + suffix);
    }

    // -1 when the peer did not end in time.
    int exitStatus() const {
        if (exited_ < 0) {
            const std::string status = awaitFile("status");
            exited_ = status.empty() ? 1000 : std::stoi(status);
        }
        return exited_ == 1000 ? -1 : exited_;
    }

private:
    const std::string name_;
    mutable int exited_ = -1;
};

}  // namespace test
