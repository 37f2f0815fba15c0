// The refusal of a socket operation that cannot start, told to its delegate on the caller's transport.
#pragma once

#include <tuple>
#include <utility>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/transport.hpp"

namespace vtnet::internal {

// Cancelled before it is returned. Its terminal callout, on the transport, calls the delegate's `error` with
// the tag and the code, if one is given, whatever the status, and then lets the delegate go. Works for any
// delegate with `error(auf::AsyncTag*, int)`, or with `error(auf::AsyncTag*)` when no code is given.
template <typename Delegate, typename... Code>
class DelegateErrorOperation final : public auf::AsyncOperation {
public:
    static_assert(sizeof...(Code) <= 1);

    static auf::IntrusivePtr<auf::AsyncOperation> create(
        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport, auf::IntrusivePtr<Delegate> delegate,
        auf::AsyncTag* tag, Code... code) {
        auto operation =
            auf::makeIntrusive<DelegateErrorOperation>(transport, std::move(delegate), tag, code...);
        operation->cancel();
        return operation;
    }

    DelegateErrorOperation(const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                           auf::IntrusivePtr<Delegate> delegate, auf::AsyncTag* tag, Code... code)
        : AsyncOperation(tag, nullptr, transport), delegate_(std::move(delegate)), code_(code...) {}

    void onTerminalStateReached() override {
        const auto delegate = std::move(delegate_);
        if (!delegate) return;
        std::apply([&](auto... code) { delegate->error(tag(), code...); }, code_);
    }

private:
    auf::IntrusivePtr<Delegate> delegate_;
    const std::tuple<Code...> code_;
};

}  // namespace vtnet::internal
