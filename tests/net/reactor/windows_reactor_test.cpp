/*
 * Exercises the reactor that calls delegates on its own thread, for messages to its hidden window
 * and for signalled handles. Registering gives a slot, which is what unregistering takes, or null
 * when the number is taken or the table is full. A Recorder notes each call under a lock. A sent
 * message has been handled when SendMessageW returns, so the tests read heard() at once; posted
 * messages and signals arrive later and need await().
 */
#include "apal/windows_reactor.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/runtime.hpp"

namespace {

using apal::HandleSlot;
using apal::MessageSlot;
using auf::IntrusivePtr;
using auf::makeIntrusive;
using test::kPatienceUs;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// From the range that Windows leaves to applications, so the system sends nothing of its own under
// this number.
constexpr UINT kMessage = WM_APP + 7;

// What a delegate heard, and on which thread.
class Recorder final : public apal::IWindowsReactorDelegate, public auf::Object {
public:
    explicit Recorder(std::string name = "") : name_(std::move(name)) {}

    void message(unsigned int message, std::uintptr_t wParam, std::intptr_t lParam) override {
        // The number is written relative to kMessage, so kMessage with 7 and -9 reads "0 7 -9",
        // and kMessage + 1 would begin with "1".
        record(std::to_string(message - kMessage) + " " + std::to_string(wParam) + " " +
               std::to_string(lParam));
    }

    void handle() override { record(name_ + "signalled"); }

    // Gives back whatever has been heard, even when the time runs out first, so a missing call
    // shows up as a mismatch in the caller's matcher.
    std::vector<std::string> await(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::microseconds(kPatienceUs),
                          [&] { return heard_.size() >= count; });
        return heard_;
    }

    std::vector<std::string> heard() {
        const std::lock_guard lock(mutex_);
        return heard_;
    }

    DWORD thread() {
        const std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    void record(std::string entry) {
        const std::lock_guard lock(mutex_);
        heard_.push_back(std::move(entry));
        thread_ = GetCurrentThreadId();
        changed_.notify_all();
    }

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> heard_;
    DWORD thread_ = 0;
};

// An automatically reset event, which one wake of the reactor consumes.
class AutoEvent {
public:
    // The first FALSE asks for automatic reset, the second for an event that starts unsignalled.
    AutoEvent() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~AutoEvent() { CloseHandle(handle_); }
    AutoEvent(const AutoEvent&) = delete;
    AutoEvent& operator=(const AutoEvent&) = delete;

    HANDLE get() const { return handle_; }
    void set() const { SetEvent(handle_); }

private:
    const HANDLE handle_;
};

std::wstring classOf(void* window) {
    wchar_t name[256] = {};
    GetClassNameW(static_cast<HWND>(window), name, 256);
    return name;
}

class WindowsReactor : public test::RuntimeTest {};

TEST_F(WindowsReactor, CallsAMessagesDelegateOnItsThreadUntilUnregistered) {
    const auto reactor = apal::getWindowsReactor();
    ASSERT_TRUE(reactor->isGood());
    EXPECT_EQ(apal::getWindowsReactor(), reactor);
    const auto recorder = makeIntrusive<Recorder>();
    MessageSlot* const slot = reactor->registerMessage(recorder, kMessage);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(reactor->registerMessage(makeIntrusive<Recorder>(), kMessage), nullptr);  // one per number

    const HWND window = static_cast<HWND>(reactor->handle());
    ASSERT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    // Sent messages wait for the delegate; the window's default processing answers them.
    EXPECT_EQ(SendMessageW(window, kMessage, 7, -9), 0);
    EXPECT_THAT(recorder->heard(), ElementsAre("0 7 -9"));
    EXPECT_NE(recorder->thread(), GetCurrentThreadId());
    ASSERT_TRUE(PostMessageW(window, kMessage, 8, 1));
    EXPECT_THAT(recorder->await(2), ElementsAre("0 7 -9", "0 8 1"));
    // Would add "1 0 0" if it reached the recorder; the check after the unregistration shows that
    // it did not.
    SendMessageW(window, kMessage + 1, 0, 0);  // unregistered numbers reach nobody

    reactor->unregisterMessage(slot);
    SendMessageW(window, kMessage, 1, 1);
    EXPECT_THAT(recorder->heard(), ElementsAre("0 7 -9", "0 8 1"));
    MessageSlot* const again = reactor->registerMessage(recorder, kMessage);
    EXPECT_NE(again, nullptr);
    reactor->unregisterMessage(again);
}

TEST_F(WindowsReactor, WaitsForSixtyTwoHandlesAndGivesTwinsASlotEach) {
    const auto reactor = apal::getWindowsReactor();
    const auto first = makeIntrusive<Recorder>("first ");
    const auto second = makeIntrusive<Recorder>("second ");
    const AutoEvent twin;
    HandleSlot* const firstSlot = reactor->registerHandle(first, twin.get());
    HandleSlot* const secondSlot = reactor->registerHandle(second, twin.get());
    ASSERT_NE(firstSlot, nullptr);
    ASSERT_NE(secondSlot, firstSlot);

    // Each signal wakes the first registration of the handle only.
    twin.set();
    // This wait also orders the signals: the event must have been consumed before it is set again,
    // because setting an event that is still signalled adds no second wake.
    EXPECT_THAT(first->await(1), ElementsAre("first signalled"));
    reactor->unregisterHandle(firstSlot);
    twin.set();
    // With the first slot gone, the second registration of the same handle is the one that wakes.
    EXPECT_THAT(second->await(1), ElementsAre("second signalled"));
    EXPECT_THAT(first->heard(), ElementsAre("first signalled"));
    EXPECT_NE(second->thread(), GetCurrentThreadId());

    // An AutoEvent can be neither copied nor moved, so the vector is built at its full size and
    // never grows.
    std::vector<AutoEvent> events(61);
    std::vector<HandleSlot*> slots;
    const auto filler = makeIntrusive<Recorder>();
    for (const AutoEvent& event : events) slots.push_back(reactor->registerHandle(filler, event.get()));
    EXPECT_THAT(slots, testing::Each(testing::Ne(nullptr)));  // 62 with the twin's second
    const AutoEvent extra;
    // One beyond the 62 is refused with null. Further down, giving up a single slot is enough for
    // the same handle to be accepted.
    EXPECT_EQ(reactor->registerHandle(filler, extra.get()), nullptr);

    // The last of a full table is still waited for.
    events.back().set();
    EXPECT_THAT(filler->await(1), ElementsAre("signalled"));
    reactor->unregisterHandle(slots.front());
    EXPECT_NE(reactor->registerHandle(second, extra.get()), nullptr);
    // The reactor releases the registrations that are left when it ends.
}

// A delegate that unregisters itself from within its call, on the reactor's own thread.
class OneShot final : public apal::IWindowsReactorDelegate, public auf::Object {
public:
    explicit OneShot(IntrusivePtr<apal::WindowsReactor> reactor) : reactor_(std::move(reactor)) {}

    void message(unsigned int /*message*/, std::uintptr_t /*wParam*/, std::intptr_t /*lParam*/) override {
        ++calls;
        // Uses reactor_, so it has to come before the reset. The slot is read on the reactor's
        // thread, which is why the test stores it before sending the first message.
        reactor_->unregisterMessage(slot);
        // The delegate holds the reactor, and the reactor holds its registered delegates; letting
        // go here breaks that circle so that the reactor can end.
        reactor_.reset();
    }

    std::atomic<int> calls = 0;
    MessageSlot* slot = nullptr;

private:
    IntrusivePtr<apal::WindowsReactor> reactor_;
};

TEST_F(WindowsReactor, LetsADelegateUnregisterItselfOnTheReactorsThread) {
    const auto reactor = apal::getWindowsReactor();
    auto oneShot = makeIntrusive<OneShot>(reactor);
    oneShot->slot = reactor->registerMessage(oneShot, kMessage);
    const HWND window = static_cast<HWND>(reactor->handle());
    SendMessageW(window, kMessage, 0, 0);
    // Finds no delegate any more, so the count stays at 1.
    SendMessageW(window, kMessage, 0, 0);
    EXPECT_EQ(oneShot->calls, 1);
    // No message may follow this: reactor_ is empty by now, and message() would call through it.
    // Being empty, it also forms no new circle.
    EXPECT_NE(reactor->registerMessage(oneShot, kMessage), nullptr);  // and the reactor releases it
}

TEST_F(WindowsReactor, EndsWithItsLastHolderAndTheNextHasAClassOfItsOwn) {
    auto reactor = apal::getWindowsReactor();
    const auto recorder = makeIntrusive<Recorder>();
    reactor->unregisterMessage(reactor->registerMessage(recorder, kMessage));  // so that the window exists
    void* const window = reactor->handle();
    // Read while the window exists, since it can't be asked for its class after the reactor has
    // ended.
    const std::wstring className = classOf(window);
    EXPECT_THAT(className, StartsWith(L"OrvLibWindowsReactor_"));

    reactor.reset();
    // The window goes on the reactor's thread, some time after the last reference is dropped, so
    // the test polls for it.
    EXPECT_TRUE(test::eventually([&] { return !IsWindow(static_cast<HWND>(window)); }));
    reactor = apal::getWindowsReactor();
    reactor->unregisterMessage(reactor->registerMessage(recorder, kMessage));
    EXPECT_THAT(classOf(reactor->handle()), StartsWith(L"OrvLibWindowsReactor_"));
    // Compares class names and not window handles, because Windows may give a new window the value
    // of an old handle.
    EXPECT_NE(classOf(reactor->handle()), className);
}

}  // namespace
