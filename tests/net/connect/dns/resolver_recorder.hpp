// A resolver delegate that writes down what it hears, for the tests to wait for and compare.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/call.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/strand.hpp"
#include "tests/net/tcp/stream_recorder.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/address.hpp"
#include "vtnet/resolver.hpp"

namespace test {

// "[address]:port" as the tests expect results.
inline std::string endpoint(const auf::IntrusivePtr<vtnet::Address>& address) {
    return address ? "[" + address->presentationString() + "]:" + std::to_string(address->port()) : "null";
}

// Each callback becomes an event: "[::1]:80@1", "[::1]:80 'name'@1" (with a canonical name), "name 'x'@1",
// "64:ff9b::/96@1" (a NAT64 prefix), "completed true@1". The recorder asks for the next result `pulls` times
// as soon as it has one. With 0 it keeps the operation for the test, and posts the event "marker@0" to
// `marker` (if given) after each result.
class ResolverRecorder : public auf::Object, public vtnet::IResolverDelegate {
public:
    explicit ResolverRecorder(int pulls = 1, IntrusivePtr<auf::ThreadPoolTransport> marker = nullptr)
        : pulls_(pulls), marker_(std::move(marker)) {}

    void addressResolved(const IntrusivePtr<vtnet::IResolverOperation>& operation,
                         const IntrusivePtr<vtnet::Address>& address, AsyncTag* tag) override {
        result(operation, endpoint(address), tag);
    }
    void addressResolvedWithName(const IntrusivePtr<vtnet::IResolverOperation>& operation,
                                 const IntrusivePtr<vtnet::Address>& address, const std::string& name,
                                 AsyncTag* tag) override {
        result(operation, endpoint(address) + " '" + name + "'", tag);
    }
    void nat64PrefixResolved(const IntrusivePtr<vtnet::IResolverOperation>& operation,
                             const IntrusivePtr<vtnet::Address>& prefix, int prefixLength,
                             AsyncTag* tag) override {
        result(operation,
               (prefix ? prefix->presentationString() : "null") + "/" + std::to_string(prefixLength), tag);
    }
    void nameResolved(const IntrusivePtr<vtnet::Address>& /*address*/, const std::string& name,
                      AsyncTag* tag) override {
        add("name '" + name + "'", tag);
    }
    void resolutionCompleted(bool success, AsyncTag* tag) override {
        add(success ? "completed true" : "completed false", tag);
    }

    // Waits until `event` has been heard.
    [[nodiscard]] bool await(const std::string& event) {
        return awaitWhere(event, [&](const std::string& heard) { return heard == event; });
    }
    // Waits for the end of the lookup, whatever its outcome.
    [[nodiscard]] bool awaitCompletion() {
        return awaitWhere("completion",
                          [](const std::string& heard) { return heard.starts_with("completed"); });
    }

    std::vector<std::string> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    // The operation of the latest result; the recorder holds it until the test takes it.
    IntrusivePtr<vtnet::IResolverOperation> takeOperation() {
        const std::lock_guard lock(mutex_);
        return std::move(operation_);
    }

private:
    template <typename Match>
    bool awaitWhere(const std::string& what, Match match) {
        std::unique_lock lock(mutex_);
        const bool heard = changed_.wait_for(lock, std::chrono::microseconds(kPatienceUs),
                                             [&] { return std::ranges::any_of(events_, match); });
        if (!heard) ADD_FAILURE() << "No " << what << " among " << testing::PrintToString(events_);
        return heard;
    }

    void result(const IntrusivePtr<vtnet::IResolverOperation>& operation, const std::string& text,
                AsyncTag* tag) {
        {
            const std::lock_guard lock(mutex_);
            // Two callbacks of one lookup at once would be a fault of the library.
            if (inResult_) ADD_FAILURE() << "Overlapping results";
            inResult_ = true;
        }
        add(text, tag);
        {
            const std::lock_guard lock(mutex_);
            inResult_ = false;
            if (pulls_ == 0) operation_ = operation;
        }
        for (int i = 0; i < pulls_; ++i) operation->resolveNextResultAsync();
        if (marker_) auf::post(marker_, [self = IntrusivePtr(this)] { self->add("marker", nullptr); });
    }

    void add(const std::string& event, AsyncTag* tag) {
        const std::lock_guard lock(mutex_);
        events_.push_back(event + "@" + std::to_string(reinterpret_cast<std::uintptr_t>(tag)));
        changed_.notify_all();
    }

    const int pulls_;
    const IntrusivePtr<auf::ThreadPoolTransport> marker_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    IntrusivePtr<vtnet::IResolverOperation> operation_;
    bool inResult_ = false;
};

// A running library with a strand for the lookups to report on.
class LookupTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        transport_ = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    }
    void TearDown() override {
        transport_.reset();
        NetworkTest::TearDown();
    }

    IntrusivePtr<auf::ThreadPoolTransport> transport_;
};

// The events of a lookup that the recorder pulls to its end.
inline std::vector<std::string> lookUp(const char* host, int port,
                                       const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                       bool canonicalNames = false, int pulls = 1) {
    const auto recorder = auf::makeIntrusive<ResolverRecorder>(pulls);
    const auto operation = canonicalNames
                               ? vtnet::resolveAddressAsyncEx(host, port, transport, recorder, tagOf(1))
                               : vtnet::resolveAddressAsync(host, port, transport, recorder, tagOf(1));
    if (!operation) return {"no operation"};
    if (recorder->awaitCompletion()) operation->wait();
    return recorder->events();
}

}  // namespace test
