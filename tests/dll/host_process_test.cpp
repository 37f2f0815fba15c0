// A host process's view of the library: it may end without stopping it, in either of the ways that a Windows
// process ends, and the library's main road also works on the oldest and an older system that it serves.
// Each case runs in a child process of its own, which tells on stderr what it saw.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "auf/call.hpp"
#include "auf/event.hpp"
#include "auf/timer.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/windows_version.hpp"

namespace {

using auf::IntrusivePtr;
using test::StreamRecorder;
using test::tagOf;
using vtnet::Address;

auf::LogComponent* g_log = auf::createLogComponent("host_process", "The host process tests", true);

// A little of everything that keeps the library busy: a call on a pool, a periodic timer, a log line, and a
// TCP connection on loopback that carries a few bytes each way. The timer and the sockets stay until the
// object goes.
class Work {
public:
    // What it saw.
    std::string run() {
        std::ostringstream seen;
        auf::Event called;
        auf::post(strand_, [&called] { called.post(); });
        seen << "pool call " << (called.wait(test::kPatienceUs) ? "ran" : "timed out");

        timer_ = auf::createTimerWithTransport(strand_, 1000, 1000, auf::newCall([this] { fired_.post(); }));
        seen << ", timer " << (fired_.wait(test::kPatienceUs) ? "fired" : "timed out");

        AUF_LOG(g_log, auf::LL_Warning, "A line from the host");
        seen << ", " << log_.texts().size() << " line";

        seen << ", echo " << echo();
        return seen.str();
    }

    ~Work() {
        if (timer_) timer_->cancelAndWait();
        if (listen_) listen_->cancel();
        client_->dropSockets();
        server_->dropSockets();
    }

private:
    std::string echo() {
        listen_ = vtnet::listenTCPAsync(Address::fromString("127.0.0.1", 0), strand_, listener_, tagOf(9));
        if (!listener_->await("listening@9")) return "not listening";
        connect_ = vtnet::connectTCPAsync(Address::fromString("127.0.0.1", 0), listener_->address(), strand_,
                                          client_, tagOf(1));
        if (!listener_->await("incoming@9")) return "not accepted";
        listener_->listener()->accept(server_, tagOf(2));
        if (!client_->await("connected@1") || !server_->await("connected@2")) return "not connected";

        const auto request = vtnet::SimpleBuffer::createWithSize(4);
        server_->socket()->io()->receiveBufferAsync(request, tagOf(3));
        client_->socket()->io()->sendBufferAsync(vtnet::SimpleBuffer::createWithData("ping", 4), tagOf(4));
        if (!server_->await("received@3")) return "nothing came";
        const auto reply = vtnet::SimpleBuffer::createWithSize(4);
        client_->socket()->io()->receiveBufferAsync(reply, tagOf(5));
        server_->socket()->io()->sendBufferAsync(request, tagOf(6));
        if (!client_->await("received@5")) return "nothing came back";
        return test::text(*reply);
    }

    const test::LogCapture log_{"host_process"};
    const IntrusivePtr<auf::ThreadPoolTransport> strand_ =
        auf::createStrand(auf::ThreadPoolPriority::kNormal);
    auf::Event fired_;
    IntrusivePtr<auf::Timer> timer_;
    const IntrusivePtr<StreamRecorder> listener_ = auf::makeIntrusive<StreamRecorder>();
    const IntrusivePtr<StreamRecorder> client_ = auf::makeIntrusive<StreamRecorder>();
    const IntrusivePtr<StreamRecorder> server_ = auf::makeIntrusive<StreamRecorder>();
    IntrusivePtr<auf::AsyncOperation> listen_;
    IntrusivePtr<auf::AsyncOperation> connect_;
};

constexpr char kWorked[] = "pool call ran, timer fired, 1 line, echo ping";

// Starts the library, and ends the process in the middle of the work, with everything running.
[[noreturn]] void endWhileRunning(void (*end)(int)) {
    if (!auf::init()) std::abort();
    Work* const work = new Work;  // Never destroyed: its timer and sockets are live when the process ends.
    std::fprintf(stderr, "%s\n", work->run().c_str());
    end(7);
    std::abort();
}

// Returning from main calls the C runtime's exit with its value; ExitProcess skips the runtime's clean-up.
TEST(HostProcess, ReturnsFromMainWithTheLibraryRunning) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): ending the process with the library running is the point
    EXPECT_EXIT(endWhileRunning([](int code) { std::exit(code); }), testing::ExitedWithCode(7),
                testing::StrEq(std::string(kWorked) + "\n"));
}

TEST(HostProcess, CallsExitProcessWithTheLibraryRunning) {
    EXPECT_EXIT(endWhileRunning([](int code) { ExitProcess(static_cast<UINT>(code)); }),
                testing::ExitedWithCode(7), testing::StrEq(std::string(kWorked) + "\n"));
}

// Does the work between a start and a stop, and tells what it saw with the system's version first.
[[noreturn]] void mainRoad() {
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(&version);
#pragma GCC diagnostic pop
    std::ostringstream seen;
    seen << "Windows " << version.dwMajorVersion << "." << version.dwMinorVersion << ": ";
    if (!auf::init()) std::abort();
    {
        Work work;
        seen << work.run();
    }
    const test::LogCapture log("auf");
    auf::stop();
    seen << ", "
         << (std::ranges::any_of(log.texts(),
                                 [](const std::string& text) {
                                     return text.find("No objects were leaked") != std::string::npos;
                                 })
                 ? "nothing left"
                 : "objects left");
    seen << ", " << test::threadCount() << " thread";
    std::fprintf(stderr, "%s\n", seen.str().c_str());
    std::exit(0);  // NOLINT(concurrency-mt-unsafe): the death test's child ends here
}

TEST(HostProcess, MainRoadWorksOnWindowsXp) {
    const test::PretendWindowsVersion xp(test::kWindowsXp);
    // Wine's XP for 64-bit programs is 5.2.
    const std::string version = sizeof(void*) == 8 ? "5.2" : "5.1";
    EXPECT_EXIT(mainRoad(), testing::ExitedWithCode(0),
                testing::StrEq("Windows " + version + ": " + kWorked + ", nothing left, 1 thread\n"));
}

TEST(HostProcess, MainRoadWorksOnWindows7) {
    const test::PretendWindowsVersion seven(L"win7");
    EXPECT_EXIT(mainRoad(), testing::ExitedWithCode(0),
                testing::StrEq(std::string("Windows 6.1: ") + kWorked + ", nothing left, 1 thread\n"));
}

}  // namespace
