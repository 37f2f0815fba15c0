// Usage: soak SECONDS TLS_PORT [SEED]
//
// A host that works the library hard on loopback for SECONDS: in rounds of a few seconds, each between a
// start and a stop of the library, it connects (by address and by name), upgrades to TLS against the server
// on TLS_PORT of this machine, sends and receives patterned bytes and datagrams, cancels at random moments,
// logs, fires a log trigger, and resets peers. Every operation that it begins must end exactly once and every
// byte must come back as it was sent; after each stop it samples the process's handles, threads and memory,
// which must stay flat. A watchdog ends the run when an operation or a stop takes too long. The seed
// (printed) replays the same choices, though not the same timing. Exits with 0 when nothing was wrong.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auf/lifecycle.hpp"
#include "auf/object.hpp"
#include "soak/datagrams.hpp"
#include "soak/ledger.hpp"
#include "soak/logging.hpp"
#include "soak/resources.hpp"
#include "soak/streams.hpp"
#include "soak/timers.hpp"

namespace soak {
namespace {

using auf::IntrusivePtr;

// Longer than anything should take on emulated x86, where a TLS handshake alone can take seconds.
constexpr std::uint64_t kOperationBoundMs = 60'000;
// Twice the bound of an operation, so an operation that hangs while a round ends is reported by
// its own name before the step around it runs out of time.
constexpr std::uint64_t kRoundEndBoundMs = 120'000;
constexpr unsigned kObjectWaitUs = 30'000'000;
constexpr unsigned kMaxTasks = 24;
constexpr unsigned kMaxStreams = 12;
constexpr unsigned kMaxDatagramExchanges = 3;

// What the watchdog knows of the driver: a deadline for the step it is in, or 0.
std::atomic<std::uint64_t> g_stepDeadline = 0;
// Points at string literals, so the pointer that watch() loads stays valid after the step that set
// it has ended.
std::atomic<const char*> g_step = "";

// Ends the process at once, from whichever thread finds the failure, with no unwinding and no stop
// of the library, which may be the very thing that hangs. TerminateProcess does not flush the C
// streams, hence the flushes before it. The abort keeps the promise of noreturn, as
// TerminateProcess is declared to return. The code is 1 when the library does not start, 2 for a
// hang and 3 for a crash.
[[noreturn]] void failNow(const std::string& message, int code) {
    std::fprintf(stderr, "soak: FAILED: %s\n", message.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), code);
    std::abort();
}

// The process's filter for unhandled exceptions. It does not return, so the exception is not
// passed on to the system's own handling.
LONG WINAPI onCrash(EXCEPTION_POINTERS* exception) {
    char text[96];
    std::snprintf(text, sizeof text, "crashed with exception 0x%08lx at %p",
                  exception->ExceptionRecord->ExceptionCode, exception->ExceptionRecord->ExceptionAddress);
    failNow(text, 3);
}

// Runs on a detached thread until the process ends, and looks twice a second. Overdue operations
// are asked for first, as their names say more than that of a step.
void watch() {
    for (;;) {
        Sleep(500);
        const std::string overdue = ledger().overdue(kOperationBoundMs);
        if (!overdue.empty()) failNow("hang: " + overdue, 2);
        // Loaded once for both tests: were it loaded again after the test for 0, a step that ended
        // in between would make the deadline 0, and any time is later than that.
        const std::uint64_t deadline = g_stepDeadline.load();
        if (deadline != 0 && nowMs() > deadline) failNow(std::string("hang: ") + g_step.load(), 2);
    }
}

// Puts the scope it lives in under the watchdog's deadline. Steps must not nest, since the end of
// an inner one would clear the deadline of the outer one.
class Step {
public:
    explicit Step(const char* what) {
        // The name goes before the deadline, so that a watchdog that sees the new deadline also
        // finds the new name.
        g_step = what;
        g_stepDeadline = nowMs() + kRoundEndBoundMs;
    }
    ~Step() { g_stepDeadline = 0; }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
};

std::string workingFile(const char* name) {
    char folder[MAX_PATH];
    GetCurrentDirectoryA(sizeof folder, folder);
    return std::string(folder) + "\\" + name;
}

// The values index kWeights, Counts::actions and the names in printSummary(), so a new action
// needs an entry at the same place in the weights and the names.
enum class Action {
    kStreamByAddress,
    kStreamByName,
    kTls,
    kDatagrams,
    kTimer,
    kOperation,
    kLog,
    kTrigger,
    kResetPeer,
    kAbort,
    kCount,
};

// Relative weights in the order of Action; their sum is 24, so a stream by address is picked in 4
// of 24 draws and a TLS stream in 1 of 24.
constexpr double kWeights[] = {4, 3, 1, 2, 3, 3, 3, 1, 1, 3};
static_assert(std::size(kWeights) == static_cast<std::size_t>(Action::kCount));

struct Counts {
    std::uint64_t rounds = 0;
    std::uint64_t actions[static_cast<int>(Action::kCount)] = {};
};

class Driver {
public:
    // The generator takes 32 bits, so the upper half of the seed is folded into the lower:
    // 0x100000002 becomes 2 ^ 1 = 3. The shift binds tighter than the xor.
    Driver(std::uint64_t seed, int tlsPort)
        : random_(static_cast<std::uint32_t>(seed ^ seed >> 32)), tlsPort_(tlsPort) {}

    // One round between a start and a stop of the library, of `ms` milliseconds of random actions.
    void round(std::uint64_t ms) {
        {
            const Step step("starting the library");
            if (!auf::init()) failNow("the library does not start", 1);
            beginLogRound(workingFile("soak.blog"));
            server_ = startEchoServer();
        }
        if (!server_) return;
        // The first fault ends the actions early, but the round is still wound down in full below.
        for (const std::uint64_t end = nowMs() + ms; nowMs() < end && ledger().faults() == 0;) {
            Sleep(static_cast<DWORD>(random_() % 20));
            act(pick());
            // Finished tasks leave after each action, which makes room under the limits that act()
            // tests.
            std::erase_if(tasks_, [](const auto& task) { return task->finished(); });
        }
        {
            const Step step("ending the round's work");
            // An abort only asks: a stream posts it to its strand, so the end has to be awaited
            // below.
            for (const auto& task : tasks_) task->abort();
            // Polls every 5 ms until one pass finds all tasks finished. The loop has no limit of
            // its own; a task that never finishes is caught by the step's deadline.
            for (bool all = false; !all; Sleep(5)) {
                all = true;
                for (const auto& task : tasks_) all = all && task->finished();
            }
            tasks_.clear();
            // A second reference to a task that tasks_ may have held as well, so clearing the list
            // alone would keep that stream alive into the stop.
            tlsTask_.reset();
            // The echo server goes after its clients have finished, and while the library still
            // runs, since its stop() posts to a strand and waits.
            server_->stop();
            server_.reset();
            endLogRound();
        }
        {
            const Step step("stopping the library");
            auf::stop();
        }
        // Only now: a socket that was let go releases its buffers once it has ended, which the stop awaits.
        if (const std::size_t open = ledger().open(); open != 0) {
            // With a bound of 0 the ledger is asked for open operations of whatever age, to name
            // them in the fault.
            ledger().fault(std::to_string(open) +
                           " operations are still open at the end of a round: " + ledger().overdue(0));
        }
        ++counts_.rounds;
    }

    const Counts& counts() const { return counts_; }

private:
    // Draws from the same generator as the parameters of the actions, so one seed feeds both.
    Action pick() {
        std::discrete_distribution<int> weights(std::begin(kWeights), std::end(kWeights));
        return static_cast<Action>(weights(random_));
    }

    // Both ends are included: between(1, 60) with a draw of 125 gives 1 + 125 % 60 = 6. Needs low
    // <= high, and not the full range of unsigned, for which the divisor would wrap to 0.
    unsigned between(unsigned low, unsigned high) { return low + random_() % (high - low + 1); }

    // Starts one action on the driver's thread. One that finds no room or no target returns before
    // the count at the end, so the summary shows what was carried out and not what was picked.
    void act(Action action) {
        const bool room = tasks_.size() < kMaxTasks;
        switch (action) {
        case Action::kStreamByAddress:
        case Action::kStreamByName:
            // The TLS stream counts among the streams here, but its own case does not test this
            // limit, so it can come on top of twelve others.
            if (!room || streams() >= kMaxStreams) return;
            // The braces fix the order of evaluation from left to right, so the draws for the
            // count, the size and the seed come in that order.
            add(startStream({action == Action::kStreamByName ? StreamRoute::kName : StreamRoute::kAddress,
                             server_->port(), between(1, 8), between(1, 64 * 1024),
                             static_cast<std::uint32_t>(random_())}),
                kStream);
            break;
        case Action::kTls:
            // One TLS stream at a time; the next waits until the last has finished, even if that
            // one has already left tasks_.
            if (!room || (tlsTask_ && !tlsTask_->finished())) return;
            tlsTask_ = startStream({StreamRoute::kTls, tlsPort_, between(1, 6), between(1, 4096),
                                    static_cast<std::uint32_t>(random_())});
            add(tlsTask_, kStream);
            break;
        case Action::kDatagrams:
            if (!room || datagramExchanges() >= kMaxDatagramExchanges) return;
            add(startDatagrams({between(1, 30), between(8, 1400), static_cast<std::uint32_t>(random_())}),
                kDatagram);
            break;
        case Action::kTimer:
            if (!room) return;
            add(startTimer(between(0, 50'000), random_() % 4 == 0 ? between(1'000, 20'000) : 0), kOther);
            break;
        case Action::kOperation:
            if (!room) return;
            add(startOperation(between(1, 6)), kOther);
            break;
        case Action::kLog: logLines(between(1, 60), static_cast<std::uint32_t>(random_())); break;
        case Action::kTrigger: fireTrigger(); break;
        case Action::kResetPeer: server_->reset(static_cast<unsigned>(random_())); break;
        case Action::kAbort:
            if (tasks_.empty()) return;
            // The task may have finished since the list was last pruned, so an abort must be
            // harmless then; a stream ignores it, having neither a connect nor a socket left.
            tasks_[random_() % tasks_.size()].task->abort();
            break;
        case Action::kCount: return;
        }
        ++counts_.actions[static_cast<int>(action)];
    }

    enum Family { kStream, kDatagram, kOther };

    // The family is kept beside the task because the limits are per kind of work, which the common
    // Task interface does not tell. The arrow operator lets the loops treat an entry like the
    // pointer in it.
    struct Held {
        IntrusivePtr<Task> task;
        Family family;
        Task* operator->() const { return task.get(); }
    };

    void add(const IntrusivePtr<Task>& task, Family family) { tasks_.push_back({task, family}); }

    std::size_t count(Family family) const {
        return static_cast<std::size_t>(std::count_if(
            tasks_.begin(), tasks_.end(), [family](const Held& held) { return held.family == family; }));
    }
    std::size_t streams() const { return count(kStream); }
    std::size_t datagramExchanges() const { return count(kDatagram); }

    std::mt19937 random_;
    const int tlsPort_;
    IntrusivePtr<EchoServer> server_;
    std::vector<Held> tasks_;
    // Outlives the entry in tasks_, so that act() can still ask whether the last TLS stream has
    // finished.
    IntrusivePtr<Task> tlsTask_;
    Counts counts_;
};

void printSummary(const Driver& driver, const std::vector<Sample>& samples, double seconds) {
    // In the order of Action, which is the index.
    static constexpr const char* kActions[] = {
        "stream by address", "stream by name", "TLS stream", "datagrams",  "timer",
        "operation",         "log burst",      "trigger",    "peer reset", "abort"};
    std::printf("soak: %.0f s, %" PRIu64 " rounds (a start and a stop each)\n", seconds,
                driver.counts().rounds);
    std::printf("soak: actions:");
    for (int i = 0; i < static_cast<int>(Action::kCount); ++i) {
        std::printf(" %s %" PRIu64 "%s", kActions[i], driver.counts().actions[i],
                    i + 1 < static_cast<int>(Action::kCount) ? "," : "\n");
    }
    std::printf("soak: %-12s %9s %9s %9s %9s\n", "operation", "begun", "done", "failed", "cancelled");
    for (int i = 0; i < static_cast<int>(Kind::kCount); ++i) {
        const auto kind = static_cast<Kind>(i);
        std::printf("soak: %-12s %9" PRIu64 " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 "\n", kindName(kind),
                    ledger().begun(kind), ledger().ended(kind, Outcome::kDone),
                    ledger().ended(kind, Outcome::kFailed), ledger().ended(kind, Outcome::kCancelled));
    }
    const LogTotals logs = logTotals();
    std::printf("soak: bytes checked: %" PRIu64 " over streams, %" PRIu64 " in datagrams\n",
                streamBytesChecked(), datagramBytesChecked());
    std::printf("soak: lines: %" PRIu64 " logged, %" PRIu64 " delivered, %" PRIu64 " reported lost, %" PRIu64
                " replayed from binary logs; %" PRIu64 " trigger dumps; %" PRIu64
                " error lines of the library\n",
                logs.logged, logs.delivered, logs.lost, logs.replayed, logs.dumps, logs.libraryErrors);
    // Without samples front() and back() would be undefined. A run of 0.0005 seconds gets here, as
    // its length is cut to 0 ms and no round starts.
    if (samples.empty()) return;
    for (const Measure& measure : kMeasures) {
        std::printf("soak: %-13s first %10.0f%s, last %10.0f%s\n", measure.name,
                    samples.front().*measure.field * measure.scale, measure.unit,
                    samples.back().*measure.field * measure.scale, measure.unit);
    }
}

// Sets up the crash filter, the watchdog and the library's settings before the first start, then
// runs rounds until the time is over or a fault is recorded, and judges the samples last.
int run(double seconds, int tlsPort, std::uint64_t seed) {
    std::printf("soak: seed %" PRIu64 " (give it as the third argument to replay the same choices)\n", seed);
    std::fflush(stdout);
    SetUnhandledExceptionFilter(onCrash);
    std::thread(watch).detach();
    auf::g_configMaxObjectWaitUs = kObjectWaitUs;
    prepareLogging(workingFile("ul.conf"));

    Driver driver(seed, tlsPort);
    // A generator apart from the driver's, whose number of draws depends on timing: this one is
    // drawn once a round, so a seed gives the same planned lengths each time.
    std::mt19937_64 lengths(seed ^ 0x5EED);
    std::vector<Sample> samples;
    const std::uint64_t end = nowMs() + static_cast<std::uint64_t>(seconds * 1000);
    while (nowMs() < end && ledger().faults() == 0) {
        const std::uint64_t left = end - nowMs();
        // From 2000 to 7999 ms, cut to what is left: a draw that leaves 1500 gives 3500 ms, but
        // only 1200 when the run ends in 1200.
        driver.round(std::min<std::uint64_t>(left, 2'000 + lengths() % 6'000));
        samples.push_back(sampleProcess());
    }
    printSummary(driver, samples, seconds);
    std::string note;
    const std::vector<std::string> grown = growth(samples, note);
    std::printf("soak: resources: %s\n", note.c_str());
    // Growth becomes a fault like the others, so this has to come before the count is read for the
    // verdict.
    for (const std::string& what : grown) ledger().fault("growth: " + what);
    if (const unsigned faults = ledger().faults(); faults != 0) {
        std::printf("soak: FAILED with %u faults (seed %" PRIu64 ")\n", faults, seed);
        return EXIT_FAILURE;
    }
    std::printf("soak: passed\n");
    return EXIT_SUCCESS;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
    // Missing arguments become 0, as does text that is not a number, and the test below turns both
    // into the usage message.
    const double seconds = argc >= 3 ? std::atof(argv[1]) : 0;
    const int tlsPort = argc >= 3 ? std::atoi(argv[2]) : 0;
    if (argc > 4 || seconds <= 0 || tlsPort <= 0) {
        std::fprintf(stderr, "Usage: soak SECONDS TLS_PORT [SEED]\n");
        return EXIT_FAILURE;
    }
    // Read as decimal, which is how run() prints it. Without the argument, the tick count is mixed
    // into the random device's value.
    const std::uint64_t seed =
        argc == 4 ? std::strtoull(argv[3], nullptr, 10) : std::random_device{}() ^ GetTickCount64();
    return soak::run(seconds, tlsPort, seed);
}
