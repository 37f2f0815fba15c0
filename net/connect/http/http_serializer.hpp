// One connection to an HTTP server or proxy, carrying requests one after the other.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "auf/intrusive_ptr.hpp"
#include "auf/mutex.hpp"
#include "auf/object.hpp"
#include "net/connect/http/http_message.hpp"
#include "vtnet/buffer.hpp"
#include "vtnet/stream_socket.hpp"

namespace vtnet::internal {

class HttpSerializer;

// What the owner of a request hears from the serializer, on the serializer's transport.
class IHttpSerializerDelegate : public virtual auf::IReferenceCountable {
public:
    virtual void requestHeadersSent(HttpSerializer& serializer) = 0;
    // The head of an answer; its body follows unless the owner discards it.
    virtual void responseHeadersReceived(HttpSerializer& serializer, int status,
                                         const ResponseHeaders& headers) = 0;
    // The answer is complete and the request wholly sent.
    virtual void requestCompleted(HttpSerializer& serializer) = 0;
    // The connection failed or ended first; `code` is the socket's error code, or 0.
    virtual void requestFailed(HttpSerializer& serializer, int code) = 0;
    // The serializer's I/O for request and response bodies, with the owner's buffers and tags.
    virtual void bodyPartiallySent(const auf::IntrusivePtr<IOutputBuffer>& /*buffer*/,
                                   unsigned /*sentBefore*/, unsigned /*bytes*/, auf::AsyncTag* /*tag*/) {}
    virtual void bodySent(const auf::IntrusivePtr<IOutputBuffer>& /*buffer*/, auf::AsyncTag* /*tag*/) {}
    virtual void bodyPartiallyReceived(const auf::IntrusivePtr<IInputBuffer>& /*buffer*/,
                                       unsigned /*filledBefore*/, unsigned /*bytes*/,
                                       auf::AsyncTag* /*tag*/) {}
    virtual void bodyReceived(const auf::IntrusivePtr<IInputBuffer>& /*buffer*/, auf::AsyncTag* /*tag*/) {}
};

// Connects when asked, writes request heads, reads answers out of its receive buffer, and runs one request at
// a time in the order given. After an answer it can hand its connection over ("decouple") as a stream socket
// whose first bytes are those it had buffered beyond the answer. Everything but the I/O of a decoupled socket
// runs on the serializer's transport, which must run one thing at a time (a strand); owners are held weakly.
class HttpSerializer final : public IStreamSocketDelegate,
                             public ISocketIO,
                             public IInputBuffer,
                             public IOutputBuffer,
                             public auf::Object {
public:
    static constexpr std::size_t kReceiveBufferSize = 4096;
    // An answer's head may span this many receive buffers.
    static constexpr std::size_t kMaxHeadSize = 16 * kReceiveBufferSize;

    enum class State : int {
        kIdle = 0,
        kTlsHandshake = 1,
        kRequestInFlight = 2,
        kDecoupled = 3,
        kFailed = 4
    };

    // `tlsFirst` asks for TLS to `host` on the connection before the first request.
    HttpSerializer(const auf::IntrusivePtr<auf::ThreadPoolTransport>& transport, bool tlsFirst,
                   std::string host);
    ~HttpSerializer() override;

    // The tag of the connect that the serializer's socket comes from.
    auf::AsyncTag* connectTag() { return &connectTag_; }

    // Queues a request; its owner hears of it. False when it could not be posted. Any thread.
    bool sendRequest(std::string method, std::string target, RequestHeaders headers,
                     const auf::IntrusivePtr<IHttpSerializerDelegate>& owner);
    // The rest of the current answer's body is dropped.
    void discardResponseBody();
    // Whether the connection ends after the current answer.
    bool closesAfterResponse() const { return closeAfterResponse_; }
    // Turns the idle connection into a stream socket that reports to `delegate`, with `tag` on the
    // socket-level callbacks. Null when the serializer is not idle or the connection is gone.
    auf::IntrusivePtr<StreamSocket> decouple(const auf::IntrusivePtr<IStreamSocketDelegate>& delegate,
                                             auf::AsyncTag* tag);
    // Closes the connection, unless it was decoupled. Owners hear nothing more.
    void cancel();

    // IStreamSocketDelegate
    void connected(const auf::IntrusivePtr<StreamSocket>& socket, auf::AsyncTag* tag) override;
    void tlsEstablished(auf::AsyncTag* tag) override;
    using IStreamSocketDelegate::error;
    void error(auf::AsyncTag* tag, int code) override;
    void bufferPartiallyReceived(const auf::IntrusivePtr<IInputBuffer>& buffer, unsigned filledBefore,
                                 unsigned bytes, auf::AsyncTag* tag) override;
    void bufferReceived(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag) override;
    void bufferPartiallySent(const auf::IntrusivePtr<IOutputBuffer>& buffer, unsigned sentBefore,
                             unsigned bytes, auf::AsyncTag* tag) override;
    void bufferSent(const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag) override;
    void peerClosed(auf::AsyncTag* tag) override;
    using IStreamSocketDelegate::disconnected;
    void disconnected(auf::AsyncTag* tag) override;
    void firstAvailableBufferReceived(const auf::IntrusivePtr<IInputBuffer>& buffer, unsigned bytes,
                                      auf::AsyncTag* tag) override;

    // ISocketIO: request bodies while a request is in flight, and the decoupled stream. Any thread.
    void sendBufferAsync(const auf::IntrusivePtr<IOutputBuffer>& buffer, auf::AsyncTag* tag) override;
    void receiveBufferAsync(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag) override;
    void receiveFirstAvailableBufferAsync(const auf::IntrusivePtr<IInputBuffer>& buffer,
                                          auf::AsyncTag* tag) override;

    // IInputBuffer, over the free part of the receive buffer; IOutputBuffer, over the request head.
    unsigned inputBufferExtentCore(void*& data) override;
    unsigned outputBufferExtentCore(const void*& data) override;

private:
    class DecoupledSocket;
    enum class ResponseState { kStatusLine, kHeaders, kBody, kDone };
    enum class SendState { kHead = 1, kBody = 2, kSent = 3 };

    // A receive that the owner queued, into its own buffer.
    struct Transfer {
        auf::IntrusivePtr<IInputBuffer> buffer;
        auf::AsyncTag* tag = nullptr;
        bool firstAvailable = false;
    };

    struct Request {
        ResponseState response = ResponseState::kStatusLine;
        SendState send = SendState::kHead;
        std::string method;
        std::string target;
        RequestHeaders headers;
        ResponseHeaders responseHeaders;
        int status = kUnparsableStatus;
        bool discardBody = false;
        auf::WeakIntrusivePtr<IHttpSerializerDelegate> owner;
        std::deque<Transfer> bodyReceives;
    };

    void deferredSendRequest(Request request);
    void receive(const auf::IntrusivePtr<IInputBuffer>& buffer, auf::AsyncTag* tag, bool firstAvailable);
    void startNextRequest();
    void armReceive();
    void parse();
    // One step of the parser; false when it has to wait for more.
    bool parseStep();
    // Moves buffered bytes into the front of `transfers`; false when none could be moved.
    bool transfer(std::deque<Transfer>& transfers, std::size_t limit, bool decoupled);
    void completeFront();
    // Every queued request fails with `code`; later ones fail at once.
    void fail(int code);
    auf::IntrusivePtr<ISocketIO> socketIo();
    void releaseSocket();
    // The delegate and tag of the decoupled socket; null once it was cleared.
    auf::IntrusivePtr<IStreamSocketDelegate> decoupledDelegate(auf::AsyncTag*& tag);
    void clearDecoupledDelegate();
    void switchDecoupledDelegate(const auf::IntrusivePtr<IStreamSocketDelegate>& delegate,
                                 auf::AsyncTag* tag);

    const auf::IntrusivePtr<auf::ThreadPoolTransport> transport_;
    // Written on the transport; read by the I/O of a decoupled socket on any thread.
    mutable auf::UncheckedMutex lock_{"vtnet::internal::HttpSerializer::lock_"};
    auf::IntrusivePtr<StreamSocket> socket_;
    auf::IntrusivePtr<IStreamSocketDelegate> decoupledDelegate_;
    auf::AsyncTag* decoupledTag_ = nullptr;

    const bool tlsFirst_;
    const std::string host_;
    std::atomic<State> state_ = State::kIdle;
    // Set while the parser runs, and for good by cancel.
    std::atomic<std::uint32_t> parseGuard_ = 0;
    bool cancelled_ = false;
    bool closeAfterResponse_ = false;
    std::array<char, kReceiveBufferSize> buffer_{};
    std::size_t fill_ = 0;
    std::size_t position_ = 0;
    bool receivePending_ = false;
    ResponseHeadParser parser_{kReceiveBufferSize, kMaxHeadSize};
    std::string head_;
    std::uint64_t requestBodyRemaining_ = 0;
    std::uint64_t responseBodyRemaining_ = 0;
    // Bytes already placed in the front transfer's buffer.
    unsigned transferred_ = 0;
    std::deque<Request> requests_;
    std::deque<Transfer> decoupledReceives_;

    auf::AsyncTag headTag_;
    auf::AsyncTag receiveTag_;
    auf::AsyncTag connectTag_;
};

}  // namespace vtnet::internal
