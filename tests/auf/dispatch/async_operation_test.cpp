#include "auf/async_operation.hpp"

#include <functional>

#include "tests/support/runtime.hpp"

namespace {

using auf::IntrusivePtr;
using auf::makeIntrusive;
using test::kPatienceUs;
using Status = auf::AsyncOperation::Status;

class Operation final : public auf::AsyncOperation {
public:
    explicit Operation(const IntrusivePtr<auf::ThreadPoolTransport>& transport = nullptr)
        : AsyncOperation(nullptr, nullptr, transport) {}
    ~Operation() override { destructOperationCore(); }

    using AsyncOperation::beginProgress;
    using AsyncOperation::complete;
    using AsyncOperation::endProgress;

    void callBack() {
        if (const ProgressScope progress{*this}) {
            ++callbacksRunning_;
            EXPECT_EQ(callouts, 0);
            --callbacksRunning_;
        }
    }

    void onTerminalStateReached() override {
        EXPECT_EQ(callbacksRunning_, 0);
        ++callouts;
        if (inCallout) inCallout();
    }

    std::atomic<int> callouts = 0;
    std::function<void()> inCallout;

private:
    std::atomic<int> callbacksRunning_ = 0;
};

using AsyncOperation = test::RuntimeTest;

TEST_F(AsyncOperation, FollowsItsStateMachine) {
    // s starts, c completes, x cancels, ( and ) bracket progress. A ! marks a step that is refused.
    const struct {
        std::string_view steps;
        Status status;
        const char* logged;
    } cases[] = {
        {"sc", Status::kCompleted, nullptr},
        {"sx", Status::kCancelled, nullptr},
        {"scx!(!", Status::kCompleted, nullptr},
        {"sxc", Status::kCancelled, nullptr},
        {"s((c)", Status::kStarted, nullptr},
        {"s(c(!)", Status::kCompleted, nullptr},
        {"s(cx)", Status::kCancelled, nullptr},
        {"s(x(!c)", Status::kCancelled, nullptr},
        {"(", Status::kIdle, nullptr},
        {"xs", Status::kCancelled, "illegal state 3"},
        {"ss", Status::kStarted, "illegal state 1"},
        {"c", Status::kIdle, "complete() in status 0"},
        {"scc", Status::kCompleted, "complete() in status 2"},
        {"sc)", Status::kCompleted, "endProgress() in status 2"},
        {"s)c", Status::kCompleted, "numOutstandingProgress"},
    };
    for (const auto& [steps, status, logged] : cases) {
        SCOPED_TRACE(steps);
        const auto operation = makeIntrusive<Operation>();
        const test::LogCapture log("auf");
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const bool accepted = steps.substr(i + 1, 1) != "!";
            switch (steps[i]) {
            case 's': operation->start(); break;
            case 'c': operation->complete(); break;
            case 'x': EXPECT_EQ(operation->cancel(), accepted); break;
            case '(': EXPECT_EQ(operation->beginProgress(), accepted); break;
            case ')': operation->endProgress(); break;
            default: break;
            }
        }
        EXPECT_EQ(operation->status(), status);
        const bool ended = status == Status::kCompleted || status == Status::kCancelled;
        EXPECT_EQ(operation->callouts, ended);
        EXPECT_EQ(operation->wait(0), ended);
        EXPECT_EQ(operation->refCount(), status == Status::kStarted ? 2 : 1);

        std::vector<std::string> complaints;
        for (const auto& line : log.lines()) {
            if (line.metadata.object) complaints.push_back(line.text);
        }
        EXPECT_EQ(complaints.size(), logged != nullptr);
        if (logged) {
            EXPECT_THAT(complaints, test::hasLineWith(logged));
        }

        operation->cancel();
        if (!operation->isTerminalOrIdle()) operation->endProgress();
    }
}

TEST_F(AsyncOperation, KeepsItselfAliveUntilItsCalloutHasRunOnItsTransport) {
    const auto transport = auf::createExplicitExecuteThreadPoolTransport();
    auto operation = makeIntrusive<Operation>(transport);
    const auf::WeakIntrusivePtr weak(operation);
    int callouts = 0;
    operation->inCallout = [&] { ++callouts; };
    operation->start();
    operation.reset();

    weak.lock()->complete();
    EXPECT_FALSE(weak.lock()->wait(2000));
    EXPECT_EQ(callouts, 0);
    EXPECT_TRUE(transport->dispatchOne(nullptr));
    EXPECT_EQ(callouts, 1);
    EXPECT_EQ(weak.lock(), nullptr);
}

TEST_F(AsyncOperation, CancelRacingCompleteMakesOneCalloutAfterEveryCallback) {
    for (const auto& transport : {auf::createStrand(auf::ThreadPoolPriority::kNormal), {}}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<IntrusivePtr<Operation>> operations(500);
            for (auto& operation : operations) (operation = makeIntrusive<Operation>(transport))->start();
            std::vector<std::atomic<int>> arrived(operations.size());
            test::onThreads(3, [&](int thread) {
                for (std::size_t i = 0; i < operations.size(); ++i) {
                    for (++arrived[i]; arrived[i] < 3;) threadYield();
                    Operation& operation = *operations[i];
                    operation.callBack();
                    if (thread == 0) operation.complete();
                    if (thread == 1 && operation.cancel()) {
                        EXPECT_TRUE(operation.wait(kPatienceUs) && operation.status() == Status::kCancelled);
                    }
                }
            });
            for (const auto& operation : operations) {
                ASSERT_TRUE(operation->wait(kPatienceUs));
                ASSERT_EQ(operation->callouts, 1);
            }
        }
    }
}

TEST_F(AsyncOperation, AWaiterOnItsOwnStrandMakesTheCallout) {
    const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    for (const bool endsFirst : {true, false}) {
        const auto operation = makeIntrusive<Operation>(strand);
        operation->inCallout = [&] { EXPECT_FALSE(operation->wait()); };
        operation->start();
        test::runOn(strand, [&] {
            const auto end = [operation] {
                qel::sleep(5000);
                operation->complete();
            };
            endsFirst ? end()
                      : auf::post(auf::globalThreadPoolTransport(auf::ThreadPoolPriority::kNormal), end);
            EXPECT_TRUE(operation->wait(kPatienceUs));
            EXPECT_EQ(operation->callouts, 1);
        });
        test::runOn(strand, [&] { EXPECT_EQ(operation->callouts, 1); });
    }
}

TEST_F(AsyncOperation, AWaitOnItsOwnStrandThatTimesOutDoesNotSwallowTheCallout) {
    const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const auto operation = makeIntrusive<Operation>(strand);
    operation->start();
    test::runOn(strand, [&] { EXPECT_FALSE(operation->wait(2000)); });
    operation->complete();
    EXPECT_TRUE(operation->wait(kPatienceUs));
}

TEST_F(AsyncOperation, OneThatIsDestroyedWhileRunningPostsNothing) {
    const auto transport = auf::createExplicitExecuteThreadPoolTransport();
    Status outcome = Status::kIdle;
    {
        Operation operation(transport);
        operation.inCallout = [&] { outcome = operation.status(); };
        operation.start();
    }
    EXPECT_EQ(outcome, Status::kCancelled);
    EXPECT_FALSE(transport->dispatchOne(nullptr));
}

TEST_F(AsyncOperation, ARefusedRequestGetsACancelledOne) {
    auto* const tag = reinterpret_cast<auf::AsyncTag*>(this);
    const auto operation =
        auf::internal::createCancelledOperation(auf::createStrand(auf::ThreadPoolPriority::kLow), tag);
    EXPECT_EQ(operation->status(), Status::kCancelled);
    EXPECT_EQ(operation->tag(), tag);
    EXPECT_TRUE(operation->wait(kPatienceUs));
}

}  // namespace
