// Debian's python3 as a network peer that we did not write. The test gives the script; the peer runs it in
// the working folder and talks to the test through files there.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/files.hpp"
#include "tests/support/linux_command.hpp"
#include "tests/support/runtime.hpp"

namespace test {

// The peer's half of the files through which it talks to the test, put in front of every script: publish
// writes NAME.SUFFIX for awaitFile (text or bytes), and await_signal waits for the test's signal, ending the
// peer with status 2 when it has not come within a minute.
inline std::string pythonPeerPrelude(const std::string& name) {
    return "import os, sys, time\n\nPEER = '" + name + "'\n" + R"(
def publish(suffix, data):
    path = PEER + '.' + suffix
    with open(path + '.tmp', 'wb' if isinstance(data, bytes) else 'w') as f:
        f.write(data)
    os.replace(path + '.tmp', path)

def await_signal(suffix):
    deadline = time.monotonic() + 60
    while not os.path.exists(PEER + '.' + suffix):
        if time.monotonic() > deadline:
            sys.exit(2)
        time.sleep(0.005)
)";
}

// Runs "python3 NAME.py ARGUMENTS", with the script written to NAME.py after pythonPeerPrelude, as a Linux
// command NAME (see startLinuxCommand): its output goes to NAME.log. NAME is a plain file name and the
// arguments hold no double quotes. Each peer of a program needs its own name.
class PythonPeer {
public:
    PythonPeer(std::string name, std::string_view script, const std::string& arguments)
        : name_(std::move(name)) {
        writeFile(name_ + ".py", pythonPeerPrelude(name_) + std::string(script));
        startLinuxCommand(name_, "/usr/bin/python3 " + name_ + ".py " + arguments);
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
