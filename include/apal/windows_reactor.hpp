// The window-message reactor: one thread of the process, "ReactorImp(msg)", that owns a hidden window and
// waits at once for its window messages and for up to 62 waitable handles.
//
//     class Watcher final : public apal::IWindowsReactorDelegate, public auf::Object {
//         void handle() override { ... }  // on "ReactorImp(msg)"
//     };
//     auto reactor = apal::getWindowsReactor();
//     apal::HandleSlot* slot = reactor->registerHandle(watcher, changeEvent);
//     ...
//     reactor->unregisterHandle(slot);
//
// There is one reactor at a time, which lives while somebody holds it. Delegates run on its thread, one at a
// time and nowhere else: one that blocks stalls every message and handle of the process's reactor. The
// registration calls wait for that thread, so they belong on other threads; made on the reactor's own thread
// they do their work at once.
#pragma once

#include <cstdint>

#include "auf/object.hpp"

namespace apal {

// What a user of the reactor implements. Both operations default to doing nothing.
class VANTREL_API IWindowsReactorDelegate : public virtual auf::IReferenceCountable {
public:
    // A registered window message arrived: its number and its two parameters (WPARAM, LPARAM). The window's
    // default processing follows.
    virtual void message(unsigned int /*message*/, std::uintptr_t /*wParam*/, std::intptr_t /*lParam*/) {}
    // A registered handle is signalled.
    virtual void handle() {}
};

// Registration records, which the reactor makes and frees. Their pointers are only tickets for unregistering.
struct HandleSlot;
struct MessageSlot;

class WindowsReactorImpl;

// The reactor as its users hold it. Releasing the last reference ends the thread and destroys the window.
// Any thread but the reactor's own may call the operations.
class VANTREL_API WindowsReactor final : public auf::ManagedObject {
public:
    // Starts the thread. Use getWindowsReactor.
    WindowsReactor();
    ~WindowsReactor() override;
    WindowsReactor(const WindowsReactor&) = delete;
    WindowsReactor& operator=(const WindowsReactor&) = delete;

    // Calls `delegate->handle()` whenever the handle (a HANDLE) is signalled, until it is unregistered. Null
    // when 62 handles are registered already. A handle registered twice has two slots. Waits until the
    // reactor thread has registered it.
    HandleSlot* registerHandle(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate, void* handle);

    // Calls `delegate->message` for each window message of that number, until it is unregistered. Null when
    // the number has a delegate already. Waits until the reactor thread has registered it.
    MessageSlot* registerMessage(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate,
                                 unsigned int message);

    // Returns at once. The reactor thread removes the handle on its next pass, so `handle` may still be
    // called once in between; the reactor keeps the delegate until then.
    void unregisterHandle(HandleSlot* slot);

    // Waits until the reactor thread has removed the registration; no `message` call follows.
    void unregisterMessage(MessageSlot* slot);

    // The hidden window (an HWND), to which messages are sent. Valid once any waiting call above has
    // returned.
    void* handle() const;

    bool isGood() const;
    bool checkInvariant() const { return true; }

private:
    const auf::IntrusivePtr<WindowsReactorImpl> impl_;
};

// The process's reactor, started when there is none. Any thread.
VANTREL_API auf::IntrusivePtr<WindowsReactor> getWindowsReactor();

}  // namespace apal
