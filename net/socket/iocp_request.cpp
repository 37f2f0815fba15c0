#include "net/socket/iocp_request.hpp"

#include <atomic>

namespace vtnet::internal {
namespace {

constinit std::atomic<int> g_outstandingCalls = 0;

}  // namespace

void IocpRequest::issued(bool succeeded) {
    if (succeeded) return;
    const int error = WSAGetLastError();
    if (error != ERROR_IO_PENDING) completed(static_cast<unsigned>(error), 0);
}

int IocpRequest::outstanding() { return g_outstandingCalls.load(std::memory_order_acquire); }

OVERLAPPED* IocpRequest::beginCall() {
    g_outstandingCalls.fetch_add(1, std::memory_order_relaxed);
    overlapped = {};
    return &overlapped;
}

void IocpRequest::endCall() { g_outstandingCalls.fetch_sub(1, std::memory_order_release); }

}  // namespace vtnet::internal
