// The thread behind apal::WindowsReactor: its hidden window, its wait and its commands.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <map>
#include <vector>

#include "apal/windows_reactor.hpp"
#include "auf/thread_ref.hpp"
#include "net/reactor/command_queue.hpp"

namespace apal {

struct HandleSlot {
    auf::IntrusivePtr<IWindowsReactorDelegate> delegate;
    HANDLE handle;
};

struct MessageSlot {
    auf::IntrusivePtr<IWindowsReactorDelegate> delegate;
    UINT message;
};

// Registrations change only on the reactor thread, by commands that the public calls queue, so the wait
// array, the slots and the message map need no lock. The loop holds a reference, so the implementation
// outlives it.
class WindowsReactorImpl final : public auf::ManagedObject {
public:
    // Every handle beside the wake event that one wait can take.
    static constexpr std::size_t kMaxHandles = MAXIMUM_WAIT_OBJECTS - 2;

    WindowsReactorImpl();
    ~WindowsReactorImpl() override;
    WindowsReactorImpl(const WindowsReactorImpl&) = delete;
    WindowsReactorImpl& operator=(const WindowsReactorImpl&) = delete;

    void start();
    // Lets the loop finish its pass and end. Any thread.
    void stop();

    HandleSlot* registerHandle(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate, HANDLE handle);
    MessageSlot* registerMessage(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate, UINT message);
    void unregisterHandle(HandleSlot* slot);
    void unregisterMessage(MessageSlot* slot);

    HWND window() const { return window_.load(std::memory_order_acquire); }
    bool isGood() const { return thread_.isGood(); }

private:
    static LRESULT CALLBACK initialWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK forwardingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT instanceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void eventLoop();
    void ping();
    static void wake(void* impl) { static_cast<WindowsReactorImpl*>(impl)->ping(); }
    // Runs the command on the reactor thread and waits for it; on that thread itself, runs it at once. Once
    // the loop has ended the command is dropped.
    template <typename Command>
    void callOnReactor(Command command);

    HandleSlot* handleRegisterHandle(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate,
                                     HANDLE handle);
    MessageSlot* handleRegisterMessage(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate,
                                       UINT message);
    void handleUnregisterHandle(HandleSlot* slot);
    void handleUnregisterMessage(MessageSlot* slot);

    auf::ThreadRef thread_;
    std::vector<HANDLE> waits_;  // the wake event, then the registered handles in registration order
    std::vector<HandleSlot*> handleSlots_;  // in the order of waits_[1] and up
    std::map<UINT, MessageSlot*> messageSlots_;
    vtnet::internal::CommandQueue commands_;
    std::atomic<HWND> window_ = nullptr;
    WSAEVENT wakeEvent_;
};

}  // namespace apal
