#include "net/reactor/windows_reactor.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <utility>

#include "auf/lifecycle/log.hpp"
#include "auf/lifecycle/networking_hooks.hpp"
#include "auf/mutex.hpp"
#include "auf/object/weak_singleton.hpp"
#include "auf/sched_hint.hpp"
#include "platform/core/fatal.hpp"
#include "qel/clock.hpp"

namespace apal {
namespace {

constinit auf::LogSubComponent g_windowsReactorLog(&auf::g_aufLog, "WindowsReactorImpl");

// Held only by the reactor's users, so that it ends with the last of them.
auf::internal::WeakSingleton<WindowsReactor, auf::UncheckedMutex> g_reactor(
    "vtnet::internal::g_windowsReactorLock");

void messageReactorShutdownHook() { g_reactor.forget(); }

// Each reactor registers a class of its own, so that one that is ending never meets its successor's.
std::wstring freshClassName() {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), qel::highPrecisionTimestamp()).ptr;
    std::wstring name = L"OrvLibWindowsReactor_";
    name.append(digits, end);
    return name;
}

}  // namespace

WindowsReactorImpl::WindowsReactorImpl()
    : thread_("ReactorImp(msg)"), commands_(g_windowsReactorLog, &WindowsReactorImpl::wake, this) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::ctor");
    if (!thread_.isGood()) VANTREL_FATAL(auf::g_aufLog, kNoThread, "Failed to create reactor thread");
    thread_.setSchedHint(auf::g_reactorHint);
    wakeEvent_ = WSACreateEvent();
    if (wakeEvent_ == WSA_INVALID_EVENT) {
        VANTREL_FATAL(auf::g_aufLog, kOutOfSystemObjects, "Failed to create WSAEvent");
    }
    waits_.push_back(wakeEvent_);
}

WindowsReactorImpl::~WindowsReactorImpl() {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::dtor");
    for (HandleSlot* const slot : handleSlots_) delete slot;
    // A message registration that its owner never ended would otherwise keep the delegate for ever.
    for (const auto& [message, slot] : messageSlots_) delete slot;
    WSACloseEvent(wakeEvent_);
}

void WindowsReactorImpl::start() {
    if (thread_.state() == auf::ThreadRef::State::kRunning) {
        AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "Reactor already running");
        return;
    }
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "Starting reactor");
    thread_.start([self = auf::IntrusivePtr(this)] { self->eventLoop(); });
}

void WindowsReactorImpl::stop() {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::stop");
    if (thread_.state() != auf::ThreadRef::State::kRunning) return;
    thread_.setDone(true);
    ping();
}

void WindowsReactorImpl::ping() {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::ping");
    WSASetEvent(wakeEvent_);
}

template <typename Command>
void WindowsReactorImpl::callOnReactor(Command command) {
    if (commands_.onOwnerThread()) {
        command();
    } else {
        commands_.call(std::move(command));
    }
}

HandleSlot* WindowsReactorImpl::registerHandle(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate,
                                               HANDLE handle) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::registerHandle");
    HandleSlot* slot = nullptr;
    callOnReactor([&] { slot = handleRegisterHandle(delegate, handle); });
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::registerHandle COMPLETE");
    return slot;
}

MessageSlot* WindowsReactorImpl::registerMessage(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate,
                                                 UINT message) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::registerMessage");
    MessageSlot* slot = nullptr;
    callOnReactor([&] { slot = handleRegisterMessage(delegate, message); });
    return slot;
}

void WindowsReactorImpl::unregisterHandle(HandleSlot* slot) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::unregisterHandle");
    // Once the loop has ended, the destructor frees the slot.
    commands_.post([this, slot] { handleUnregisterHandle(slot); });
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::unregisterHandle COMPLETE");
}

void WindowsReactorImpl::unregisterMessage(MessageSlot* slot) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::unregisterMessage");
    callOnReactor([&] { handleUnregisterMessage(slot); });
}

HandleSlot* WindowsReactorImpl::handleRegisterHandle(
    const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate, HANDLE handle) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::handleRegisterHandle");
    if (handleSlots_.size() >= kMaxHandles) return nullptr;
    auto* const slot = new HandleSlot{delegate, handle};
    waits_.push_back(handle);
    handleSlots_.push_back(slot);
    return slot;
}

MessageSlot* WindowsReactorImpl::handleRegisterMessage(
    const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate, UINT message) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::handleRegisterMessage");
    const auto [entry, inserted] = messageSlots_.try_emplace(message, nullptr);
    if (!inserted) return nullptr;
    entry->second = new MessageSlot{delegate, message};
    return entry->second;
}

void WindowsReactorImpl::handleUnregisterHandle(HandleSlot* slot) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::handleUnregisterHandle");
    // The wake event at 0 is never a registered handle's twin, since nobody else has it.
    const auto wait = std::find(waits_.begin() + 1, waits_.end(), slot->handle);
    if (wait != waits_.end()) waits_.erase(wait);
    std::erase(handleSlots_, slot);
    delete slot;
}

void WindowsReactorImpl::handleUnregisterMessage(MessageSlot* slot) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::handleUnregisterMessage");
    messageSlots_.erase(slot->message);
    delete slot;
}

void WindowsReactorImpl::eventLoop() {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::eventLoop");
    commands_.bindToCurrentThread();
    const std::wstring className = freshClassName();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = initialWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className.c_str();
    if (!RegisterClassW(&windowClass)) {
        const DWORD error = GetLastError();
        if (error != ERROR_CLASS_ALREADY_EXISTS) {
            AUF_LOG(auf::g_aufLog, auf::LL_Debug4, "RegisterClass failed; error=%lu", error);
            VANTREL_FATAL(auf::g_aufLog, kOutOfSystemObjects, "Cannot register reactor window class");
        }
    }
    const HWND window =
        CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (!window) {
        const DWORD error = GetLastError();
        AUF_LOG(auf::g_aufLog, auf::LL_Debug4, "CreateWindowEx failed; error=%lu", error);
        VANTREL_FATAL(auf::g_aufLog, kOutOfSystemObjects, "Cannot create reactor window");
    }

    while (!thread_.done()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const DWORD result = MsgWaitForMultipleObjectsEx(static_cast<DWORD>(waits_.size()), waits_.data(),
                                                         INFINITE, QS_ALLINPUT, MWMO_ALERTABLE);
        WSAResetEvent(wakeEvent_);
        // One handle per pass; the size itself means window input.
        if (result >= WAIT_OBJECT_0 + 1 && result < WAIT_OBJECT_0 + waits_.size()) {
            // The delegate may unregister itself meanwhile.
            const auf::IntrusivePtr<IWindowsReactorDelegate> delegate =
                handleSlots_[result - WAIT_OBJECT_0 - 1]->delegate;
            delegate->handle();
        }
        while (commands_.runOne()) {
        }
    }
    commands_.close();

    if (!DestroyWindow(window)) {
        AUF_LOG(auf::g_aufLog, auf::LL_Debug4, "DestroyWindow failed; error=%lu", GetLastError());
    }
    window_.store(nullptr, std::memory_order_release);
    if (!UnregisterClassW(className.c_str(), instance)) {
        AUF_LOG(auf::g_aufLog, auf::LL_Debug4, "UnregisterClass failed; error=%d",
                static_cast<int>(GetLastError()));
    }
}

LRESULT CALLBACK WindowsReactorImpl::initialWindowProc(HWND window, UINT message, WPARAM wParam,
                                                       LPARAM lParam) {
    if (message != WM_CREATE) return DefWindowProcW(window, message, wParam, lParam);
    auto* const impl =
        static_cast<WindowsReactorImpl*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    impl->window_.store(window, std::memory_order_release);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&forwardingWindowProc));
    return impl->instanceWindowProc(window, message, wParam, lParam);
}

LRESULT CALLBACK WindowsReactorImpl::forwardingWindowProc(HWND window, UINT message, WPARAM wParam,
                                                          LPARAM lParam) {
    auto* const impl = reinterpret_cast<WindowsReactorImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return impl->instanceWindowProc(window, message, wParam, lParam);
}

LRESULT WindowsReactorImpl::instanceWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    AUF_LOG_OBJECT(g_windowsReactorLog, this, auf::LL_Trace, "WindowsReactorImpl::instanceWindowProc");
    if (const auto slot = messageSlots_.find(message); slot != messageSlots_.end()) {
        // The delegate may unregister itself meanwhile.
        const auf::IntrusivePtr<IWindowsReactorDelegate> delegate = slot->second->delegate;
        delegate->message(message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

WindowsReactor::WindowsReactor() : impl_(auf::makeIntrusive<WindowsReactorImpl>()) { impl_->start(); }

WindowsReactor::~WindowsReactor() { impl_->stop(); }

HandleSlot* WindowsReactor::registerHandle(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate,
                                           void* handle) {
    return impl_->registerHandle(delegate, handle);
}

MessageSlot* WindowsReactor::registerMessage(const auf::IntrusivePtr<IWindowsReactorDelegate>& delegate,
                                             unsigned int message) {
    return impl_->registerMessage(delegate, message);
}

void WindowsReactor::unregisterHandle(HandleSlot* slot) { impl_->unregisterHandle(slot); }

void WindowsReactor::unregisterMessage(MessageSlot* slot) { impl_->unregisterMessage(slot); }

void* WindowsReactor::handle() const { return impl_->window(); }

bool WindowsReactor::isGood() const { return impl_ && impl_->isGood(); }

auf::IntrusivePtr<WindowsReactor> getWindowsReactor() {
    return g_reactor.findOrCreate([] {
        auf::internal::g_networkingHooks.messageReactorShutdown = messageReactorShutdownHook;
        auto reactor = auf::makeIntrusive<WindowsReactor>();
        if (!reactor->isGood()) {
            VANTREL_FATAL(auf::g_aufLog, kNoReactor, "Unable to create reactor. This is fatal, bye.\n");
        }
        return reactor;
    });
}

}  // namespace apal
