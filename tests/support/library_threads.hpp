// The system threads that the library makes, and how often each has gone to sleep, as the kernel counts it.
//
// Under Wine, which runs these tests, each Windows thread is a Linux thread. Every thread that the library
// makes passes through qel::g_win32ThreadCreationCallback as it begins, and there asks the kernel for its
// ids with a system call of its own (Wine lets it through; the status file "/proc/thread-self" would name
// the Wine server, which opens files for its clients). The kernel's status file of that thread, reached
// through the Z: drive, then counts its context switches: a thread adds one each time it goes back to sleep
// after a wake-up, or is made to give way to another.
#pragma once

#include <windows.h>

#include <atomic>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qel/thread.hpp"
#include "tests/support/files.hpp"

namespace test {

class LibraryThreads {
public:
    struct Thread {
        unsigned windowsId = 0;
        unsigned kernelId = 0;
        bool alive = false;     // Whether it has not ended yet.
        bool sleeping = false;  // Whether it waits for something, rather than running.
        unsigned long long switches = 0;

        std::string describe() const {
            return "thread " + std::to_string(windowsId) + " (kernel " + std::to_string(kernelId) + ")";
        }
    };

    // Before the library starts, so that it sees each thread from the first.
    LibraryThreads() {
        for (Made& record : made().threads) record.kernelId = 0;
        made().count = 0;
        qel::g_win32ThreadCreationCallback = [] { record(); };
    }
    ~LibraryThreads() { qel::g_win32ThreadCreationCallback = nullptr; }
    LibraryThreads(const LibraryThreads&) = delete;
    LibraryThreads& operator=(const LibraryThreads&) = delete;

    // Each thread made since, in the order in which they began, with its state now. A thread that is only
    // beginning, and those after it, are left for the next call.
    std::vector<Thread> now() const {
        std::vector<Thread> threads;
        const std::size_t count = std::min(made().count.load(), kMostThreads);
        for (std::size_t i = 0; i < count; ++i) {
            const Made& record = made().threads[i];
            if (record.kernelId.load() == 0) break;
            Thread thread{record.windowsId, record.kernelId};
            const std::string status = readFile("Z:\\proc\\" + std::to_string(record.processId) + "\\task\\" +
                                                std::to_string(record.kernelId) + "\\status");
            thread.alive = !status.empty();  // The file goes with its thread.
            thread.sleeping = field(status, "State") == "S (sleeping)";
            thread.switches = number(field(status, "voluntary_ctxt_switches")) +
                              number(field(status, "nonvoluntary_ctxt_switches"));
            threads.push_back(thread);
        }
        return threads;
    }

    // Whether the library made more threads than this could follow.
    bool overflowed() const { return made().count.load() > kMostThreads; }

private:
    static constexpr std::size_t kMostThreads = 256;

    struct Made {
        unsigned windowsId = 0;
        unsigned processId = 0;
        std::atomic<unsigned> kernelId = 0;  // Written last.
    };
    struct Registry {
        std::atomic<std::size_t> count = 0;
        Made threads[kMostThreads];
    };
    static Registry& made() {
        static Registry registry;
        return registry;
    }

    // On the new thread, before it runs anything of the library's.
    static void record() {
        const std::size_t slot = made().count++;
        if (slot >= kMostThreads) return;
        Made& record = made().threads[slot];
        record.windowsId = GetCurrentThreadId();
        record.processId = linuxCall(kGetPid);
        record.kernelId = linuxCall(kGetTid);
    }

#ifdef _WIN64
    static constexpr long kGetPid = 39;
    static constexpr long kGetTid = 186;
    static unsigned linuxCall(long number) {
        long result = 0;
        asm volatile("syscall" : "=a"(result) : "a"(number) : "rcx", "r11", "memory");
        return static_cast<unsigned>(result);
    }
#else
    static constexpr long kGetPid = 20;
    static constexpr long kGetTid = 224;
    static unsigned linuxCall(long number) {
        long result = 0;
        asm volatile("int $0x80" : "=a"(result) : "a"(number) : "memory");
        return static_cast<unsigned>(result);
    }
#endif

    // The value of a line "Name:\tvalue".
    static std::string_view field(std::string_view status, std::string_view name) {
        for (std::size_t begin = 0; begin < status.size();) {
            std::size_t end = status.find('\n', begin);
            if (end == std::string_view::npos) end = status.size();
            const std::string_view line = status.substr(begin, end - begin);
            if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
                std::string_view value = line.substr(name.size() + 1);
                while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) {
                    value.remove_prefix(1);
                }
                return value;
            }
            begin = end + 1;
        }
        return {};
    }

    static unsigned number(std::string_view text) {
        unsigned value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
};

}  // namespace test
