// Posting work to a transport.
//
//     auf::post(strand, [self = auf::IntrusivePtr(this)] { self->step(); });
//
// The closure is built in the transport's own memory, run once by whoever serves the transport, and destroyed
// there. If the transport stops first, it is destroyed without being run. Stopping the library waits for
// posted calls as it does for objects.
#pragma once

#include <concepts>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "auf/transport.hpp"

namespace auf {

// What a transport runs: `invoke` once, on a thread that serves the transport. The transport owns the call
// and destroys it where it was built, in the transport's memory.
class VANTREL_API Call {
public:
    virtual ~Call() = default;
    virtual void invoke() = 0;
};

// How callAsync posts; read only during the call that it is given to.
class VANTREL_API CallAsyncOptions : public Object {
public:
    CallAsyncOptions() = default;
    CallAsyncOptions& operator=(
        const CallAsyncOptions& other) {  // NOLINT(bugprone-unhandled-self-assignment)
        unsafe_ = other.unsafe_;
        return *this;
    }

    // Whether callAsync behaves like tryPost instead of post.
    void setUnsafe(bool unsafe) { unsafe_ = unsafe; }
    bool unsafeEnabled() const { return unsafe_; }

private:
    bool unsafe_ = false;
};

namespace internal {

// Count a call in and out of those that stopping the library waits for.
VANTREL_API void callCountIncrement(const Call* call);
VANTREL_API void callCountDecrement(const Call* call);

// A call that stopping the library waits for.
class VANTREL_API CountedCall : public Call {
public:
    CountedCall() { callCountIncrement(this); }
    ~CountedCall() override { stopCounting(); }
    CountedCall(const CountedCall&) = delete;
    CountedCall& operator=(const CountedCall&) = delete;

    void stopCounting() {
        if (std::exchange(counted_, false)) callCountDecrement(this);
    }

private:
    bool counted_ = true;
};

template <typename Base, typename Function>
class Closure final : public Base {
public:
    explicit Closure(Function function) : function_(std::move(function)) {}
    void invoke() override { function_(); }

private:
    Function function_;
};

template <typename Method, typename... Pointers>
auto MemberCall(Method method, Pointers... pointers) {
    return [method, ... held = std::move(pointers)] { std::invoke(method, held...); };
}

// A transport may be given as itself or through any kind of pointer.
template <typename Transport>
auto& asTransport(Transport& transport) {
    if constexpr (requires { *transport; }) {
        return *transport;
    } else {
        return transport;
    }
}

template <typename Base, bool kUnsafe = false, typename Transport, typename Function>
bool postClosure(Transport& transport, Function function) {
    using Message = Closure<Base, Function>;
    static_assert(alignof(Message) <= kMessageAlignment,
                  "The closure needs more alignment than messages have");

    void* handle = nullptr;
    void* memory = nullptr;
    if constexpr (kUnsafe) {
        memory = transport.allocMsgMemUnsafe(kCallMessage, sizeof(Message), handle);
        if (!memory) return false;
    } else {
        memory = transport.allocMsgMem(kCallMessage, sizeof(Message), handle);
    }
    ::new (memory) Message(std::move(function));
    transport.post(handle);
    return true;
}

}  // namespace internal

// Running out of message memory is fatal.
template <typename Transport, std::invocable Function>
void post(Transport&& transport, Function function) {
    internal::postClosure<internal::CountedCall>(internal::asTransport(transport), std::move(function));
}

// Returns false instead, having posted nothing. The caller must then acknowledge the failure with the
// transport's readResetAllocFails: a pool that finds one unacknowledged ends the process.
template <typename Transport, std::invocable Function>
[[nodiscard]] bool tryPost(Transport&& transport, Function function) {
    return internal::postClosure<internal::CountedCall, true>(internal::asTransport(transport),
                                                              std::move(function));
}

namespace internal {

template <typename Transport, typename Function, std::same_as<CallAsyncOptions>... Options>
bool postWith(Transport& transport, Function function, const Options&... options) {
    if constexpr (sizeof...(Options) != 0) {
        if ((options.unsafeEnabled() || ...)) return tryPost(transport, std::move(function));
    }
    post(transport, std::move(function));
    return true;
}

}  // namespace internal

// Post a call of a member function, which keeps its target and its argument alive. The options are optional.
template <typename Transport, typename Method, typename Target, std::same_as<CallAsyncOptions>... Options>
bool callAsync(Transport&& transport, Method method, IntrusivePtr<Target> target, const Options&... options) {
    return internal::postWith(transport, internal::MemberCall(method, std::move(target)), options...);
}

template <typename Transport, typename Method, typename Target, typename Argument,
          std::same_as<CallAsyncOptions>... Options>
bool callAsync(Transport&& transport, Method method, IntrusivePtr<Target> target,
               IntrusivePtr<Argument> argument, const Options&... options) {
    return internal::postWith(transport, internal::MemberCall(method, std::move(target), std::move(argument)),
                              options...);
}

// A call on the heap, for whatever takes ownership of one, such as a timer.
template <std::invocable Function>
[[nodiscard]] Call* newCall(Function function) {
    return new internal::Closure<Call, Function>(std::move(function));
}

}  // namespace auf
