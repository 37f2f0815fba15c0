// The refusal of a socket operation that cannot start, told to its delegate on the caller's transport.
#pragma once

#include <utility>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/transport.hpp"

namespace vtnet::internal {

// Cancelled before it is returned. Its terminal callout, on the transport, calls the delegate's two-argument
// `error` with the tag and the code, whatever the status, and then lets the delegate go. Works for any
// delegate with `error(auf::AsyncTag*, int)`.
template <typename Delegate>
class DelegateErrorOperation final : public auf::AsyncOperation {
public:
    static auf::IntrusivePtr<auf::AsyncOperation> create(
        const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport, auf::IntrusivePtr<Delegate> delegate,
        auf::AsyncTag* tag, int code) {
        auto operation =
            auf::makeIntrusive<DelegateErrorOperation>(transport, std::move(delegate), tag, code);
        operation->cancel();
        return operation;
    }

    DelegateErrorOperation(const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport,
                           auf::IntrusivePtr<Delegate> delegate, auf::AsyncTag* tag, int code)
        : AsyncOperation(tag, nullptr, transport), delegate_(std::move(delegate)), code_(code) {}

    void onTerminalStateReached() override {
        if (const auto delegate = std::move(delegate_)) delegate->error(tag(), code_);
    }

private:
    auf::IntrusivePtr<Delegate> delegate_;
    const int code_;
};

}  // namespace vtnet::internal
