/*
 * Answers a connect that asks for a given interface kind with an error, without making a socket.
 * Creation starts the operation and posts pick to the transport; pick queries the platform and
 * completes whatever the answer was, and the terminal callout turns that completion into the
 * delegate's error.
 */
#include "net/socket/interface_connect.hpp"

#include <string>
#include <utility>
#include <vector>

#include "auf/call.hpp"
#include "net/socket/factory.hpp"
#include "platform/system/interface_binding.hpp"

namespace vtnet::internal {

using auf::IntrusivePtr;

IntrusivePtr<auf::AsyncOperation> InterfaceConnectOperation::create(
    const IntrusivePtr<Address>& remote, const IntrusivePtr<StreamSocketOptions>& options,
    const IntrusivePtr<auf::ThreadPoolTransport>& transport,
    const IntrusivePtr<IStreamSocketDelegate>& delegate, auf::AsyncTag* tag) {
    const auto operation = IntrusivePtr<InterfaceConnectOperation>::adopt(
        new InterfaceConnectOperation(remote, options, transport, delegate, tag));
    // Started before the post, because pick may run on another thread before create returns.
    operation->start();
    // The lambda holds its own reference, so the operation lives until pick has run even if the
    // caller drops the returned one.
    auf::post(transport, [operation] { operation->pick(); });
    return operation;
}

InterfaceConnectOperation::InterfaceConnectOperation(IntrusivePtr<Address> remote,
                                                     IntrusivePtr<StreamSocketOptions> options,
                                                     const IntrusivePtr<auf::ThreadPoolTransport>& transport,
                                                     IntrusivePtr<IStreamSocketDelegate> delegate,
                                                     auf::AsyncTag* tag)
    : AsyncOperation(nullptr, nullptr, transport),
      remote_(std::move(remote)),
      options_(std::move(options)),
      delegate_(std::move(delegate)),
      tag_(tag) {}

void InterfaceConnectOperation::pick() {
    const ProgressScope progress{*this};
    // An operation that has already ended, by a cancel for instance, does no work here.
    if (!progress) return;
    std::vector<std::string> localAddresses;
    // A null remote becomes an empty string instead of being dereferenced.
    const std::string remote = remote_ ? remote_->presentationString() : std::string();
    // Without an interface of that kind there is nothing to connect from.
    qel::priv::pickInterface(localAddresses, remote, options_->connectivityInterfaceType());
    complete();
}

// A cancelled operation ends without a call to the delegate. Either way the delegate is released
// here, so a finished operation that someone still holds does not keep it alive.
void InterfaceConnectOperation::onTerminalStateReached() {
    if (status() != Status::kCancelled) delegate_->error(tag_, kNetworkingUnavailableCode);
    delegate_.reset();
}

}  // namespace vtnet::internal
