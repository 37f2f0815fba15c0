/*
 * Counts the overlapped calls of the whole process from begin to completion, and completes on the
 * spot those that fail without going through the port.
 */
#include "net/socket/iocp_request.hpp"

#include <atomic>

#include "platform/core/load_order.hpp"
#include "platform/sync/thread_local.hpp"

namespace vtnet::internal {
namespace {

constinit std::atomic<int> g_outstandingCalls = 0;

VANTREL_OUTLIVES_STATICS qel::internal::ThreadLocal<bool> g_completingAtOnce;

}  // namespace

void IocpRequest::issued(bool succeeded, int alsoPending) {
    if (succeeded) return;
    const int error = WSAGetLastError();
    if (error == ERROR_IO_PENDING || error == alsoPending) return;
    const qel::internal::ThreadLocal<bool>::Scope atOnce(g_completingAtOnce, true);
    // The request may be gone after this call, so nothing below may touch a member.
    completed(static_cast<unsigned>(error), 0);
}

bool IocpRequest::completingAtOnce() { return g_completingAtOnce.get(); }

int IocpRequest::outstanding() { return g_outstandingCalls.load(std::memory_order_acquire); }

OVERLAPPED* IocpRequest::beginCall() {
    g_outstandingCalls.fetch_add(1, std::memory_order_relaxed);
    overlapped = {};
    return &overlapped;
}

// Release pairs with the acquire in outstanding: a thread that reads zero also sees what the
// handlers wrote before their calls ended.
void IocpRequest::endCall() { g_outstandingCalls.fetch_sub(1, std::memory_order_release); }

}  // namespace vtnet::internal
