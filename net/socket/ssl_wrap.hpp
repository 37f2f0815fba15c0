// The TLS client session of an upgraded stream socket, and the byte pipe that the session speaks through.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "net/socket/iocp_request.hpp"
#include "vtnet/tls.hpp"

namespace vtnet::internal {

class StreamSocketImpl;

// Made by StreamSocketImpl::startTlsAsync, held by the socket until its terminal state. It pumps the
// handshake, then serves the socket's queues through the session: the socket's pumps post a read or a
// write step for the buffer in front, and the step hands the outcome back to the socket as a completion of
// plaintext bytes. The session reads and writes ciphertext through `read` and `write`, which try the
// socket without blocking and fall back to one overlapped call each.
//
// Every step runs on a strand of the socket's transport, so the session, which has no lock, is used by one
// thread at a time even when that transport is a pool. A retry result waits for the overlapped call that
// it started; its completion (on "IocpHandler") records the outcome and posts `resume`, which runs whichever
// of the handshake, the read step and the write step waits for it. A pending call holds the wrapper, so its
// memory stays valid until the system is done with it; once the socket is gone it only releases it.
class SslWrap final : public auf::Object, public ITlsIO {
public:
    // Reads the socket's peer and options and creates the session. On the thread that starts the upgrade,
    // under the socket's progress, as is `start`.
    SslWrap(const char* certificateName, StreamSocketImpl& socket, auf::AsyncTag* tag);
    ~SslWrap() override;

    // Once the socket holds the wrapper: posts the handshake, or reports `error` (tag, 0) to the socket's
    // owner when the session could not be made.
    void start(StreamSocketImpl& socket);

    // For the socket's pumps, which hold the queue and have a current buffer with data room.
    void postReadStep();
    void postWriteStep();

    // ITlsIO, called by the session from inside the steps.
    int read(TlsSession* session, void* buffer, unsigned size) override;
    int write(TlsSession* session, const void* data, unsigned size) override;

    // The completions of the overlapped calls, on "IocpHandler".
    void packetReceived(unsigned error, unsigned bytes);
    void packetSent(unsigned error, unsigned bytes);

private:
    // Where an overlapped call of one direction stands. Only the strand moves it out of kFinished.
    enum class CallState : std::uint32_t { kIdle = 0, kPending = 1, kFinished = 2 };
    enum class Handshake { kRunning, kEstablished, kFailed };

    void resume();
    // Each runs on the strand, under the socket's progress.
    void doTLSConnect(StreamSocketImpl& socket);
    void readStep(StreamSocketImpl& socket);
    void writeStep(StreamSocketImpl& socket);
    // Posts `step` to the strand, to run while the socket lives and has not ended.
    template <void (SslWrap::*Step)(StreamSocketImpl&)>
    void post();

    // The socket while it lives and still has its system socket.
    SOCKET liveSocket() const;

    const auf::IntrusivePtr<auf::ThreadPoolTransport> transport_;
    TlsSession* session_ = nullptr;
    const std::string certificateName_;
    const auf::WeakIntrusivePtr<StreamSocketImpl> socket_;
    auf::AsyncTag* const tag_;
    Handshake handshake_ = Handshake::kRunning;

    // Set while no step of that direction waits for an overlapped completion: the steps clear it when they
    // wait, and `resume` takes it back to run the step. Both start set, so that during the handshake a
    // completion resumes the handshake alone.
    std::atomic<std::uint32_t> readStepFlag_ = 1;
    std::atomic<std::uint32_t> writeStepFlag_ = 1;

    // The overlapped calls fill and drain buffers of the wrapper's own, so that the session's memory is
    // never in the system's hands. The strand touches them only while the call state is not kPending.
    std::atomic<CallState> readState_ = CallState::kIdle;
    int readResult_ = 0;
    std::vector<char> readBuffer_;
    unsigned readOffset_ = 0;  // bytes of a finished read already handed to the session
    std::atomic<CallState> writeState_ = CallState::kIdle;
    int writeResult_ = 0;
    std::vector<char> writeBuffer_;
    OwnerRequest<SslWrap, &SslWrap::packetReceived> readRequest_{*this};
    OwnerRequest<SslWrap, &SslWrap::packetSent> writeRequest_{*this};
};

}  // namespace vtnet::internal
