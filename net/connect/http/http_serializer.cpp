#include "net/connect/http/http_serializer.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "auf/call.hpp"
#include "net/connect/http/log.hpp"
#include "qel/pii.hpp"
#include "qel/strings.hpp"
#include "vtnet/address.hpp"
#include "vtnet/socket_options.hpp"

namespace vtnet::internal {

using auf::AsyncTag;
using auf::IntrusivePtr;

namespace {

constexpr std::string_view kConnectMethod = "CONNECT";
constexpr int kSuccessFirst = 200;
constexpr int kSuccessLast = 299;

bool isTunnelOpened(std::string_view method, int status) {
    return method == kConnectMethod && status >= kSuccessFirst && status <= kSuccessLast;
}

unsigned extentOf(IInputBuffer& buffer, void*& data) { return buffer.inputBufferExtentCore(data); }

}  // namespace

// The stream socket that a decoupled serializer hands out: the proxy connection itself, whose receives are
// served from the serializer's buffer first.
class HttpSerializer::DecoupledSocket final : public IStreamSocketImpl, public auf::Object {
public:
    DecoupledSocket(IntrusivePtr<HttpSerializer> serializer, IntrusivePtr<StreamSocket> socket)
        : serializer_(std::move(serializer)), socket_(std::move(socket)) {}

    void clearDelegate() override {
        const IntrusivePtr<HttpSerializer> serializer = serializer_;
        serializer->clearDecoupledDelegate();
    }
    void switchDelegate(const IntrusivePtr<IStreamSocketDelegate>& delegate, AsyncTag* tag) override {
        serializer_->switchDecoupledDelegate(delegate, tag);
    }
    IntrusivePtr<ISocketIO> io() override { return IntrusivePtr<ISocketIO>(serializer_.get()); }
    void disconnect() override { socket_->disconnect(); }
    void startTlsAsync(const char* certificateName, AsyncTag* tag) override {
        socket_->startTlsAsync(certificateName, tag);
    }
    IntrusivePtr<Address> localAddress() override { return socket_->localAddress(); }
    IntrusivePtr<Address> peerAddress() override { return socket_->peerAddress(); }
    IntrusivePtr<StreamSocketOptions> options() override { return socket_->options(); }
    bool setOptions(const IntrusivePtr<StreamSocketOptions>& options) override {
        return socket_->setOptions(options);
    }

private:
    const IntrusivePtr<HttpSerializer> serializer_;
    // Holds the proxy connection's handle, so that it outlives the serializer's own reference.
    const IntrusivePtr<StreamSocket> socket_;
};

HttpSerializer::HttpSerializer(const IntrusivePtr<auf::ThreadPoolTransport>& transport, bool tlsFirst,
                               std::string host)
    : transport_(transport), tlsFirst_(tlsFirst), host_(std::move(host)) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "ctor");
}

HttpSerializer::~HttpSerializer() { AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "dtor"); }

bool HttpSerializer::sendRequest(std::string method, std::string target, RequestHeaders headers,
                                 const IntrusivePtr<IHttpSerializerDelegate>& owner) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "sendRequest() %s %s HTTP/1.1", method.c_str(),
                   qel::PiiOmittedString(target.c_str()));
    Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = std::move(headers);
    request.owner = owner;
    auf::post(transport_, [self = IntrusivePtr(this), request = std::move(request)]() mutable {
        self->deferredSendRequest(std::move(request));
    });
    return true;
}

void HttpSerializer::deferredSendRequest(Request request) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "deferredSendRequest() %s %s HTTP/1.1",
                   request.method.c_str(), qel::PiiOmittedString(request.target.c_str()));
    if (cancelled_) return;
    if (state_ == State::kFailed) {
        if (const auto owner = request.owner.lock()) owner->requestFailed(*this, 0);
        return;
    }
    requests_.push_back(std::move(request));
    if (state_ == State::kIdle && socketIo()) {
        startNextRequest();
        armReceive();
    }
}

void HttpSerializer::discardResponseBody() {
    if (!requests_.empty()) requests_.front().discardBody = true;
}

IntrusivePtr<ISocketIO> HttpSerializer::socketIo() {
    const std::lock_guard lock{lock_};
    return socket_ ? socket_->io() : nullptr;
}

void HttpSerializer::releaseSocket() {
    IntrusivePtr<StreamSocket> socket;
    {
        const std::lock_guard lock{lock_};
        socket = std::move(socket_);
    }
    if (socket) socket->clearDelegate();
}

IntrusivePtr<IStreamSocketDelegate> HttpSerializer::decoupledDelegate(AsyncTag*& tag) {
    const std::lock_guard lock{lock_};
    tag = decoupledTag_;
    return decoupledDelegate_;
}

void HttpSerializer::clearDecoupledDelegate() {
    IntrusivePtr<IStreamSocketDelegate> cleared;
    {
        const std::lock_guard lock{lock_};
        cleared = std::move(decoupledDelegate_);
    }
    // The connection closes at once, as a socket's does; the queued receives, which hold the host's buffers,
    // go on the transport, where they are used.
    releaseSocket();
    auf::post(transport_, [self = IntrusivePtr(this)] { self->decoupledReceives_.clear(); });
}

void HttpSerializer::switchDecoupledDelegate(const IntrusivePtr<IStreamSocketDelegate>& delegate,
                                             AsyncTag* tag) {
    IntrusivePtr<IStreamSocketDelegate> replaced = delegate;
    const std::lock_guard lock{lock_};
    std::swap(decoupledDelegate_, replaced);
    decoupledTag_ = tag;
}

IntrusivePtr<StreamSocket> HttpSerializer::decouple(const IntrusivePtr<IStreamSocketDelegate>& delegate,
                                                    AsyncTag* tag) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "decouple()");
    if (state_ != State::kIdle || !requests_.empty() || cancelled_) return nullptr;
    IntrusivePtr<StreamSocket> socket;
    {
        const std::lock_guard lock{lock_};
        if (!socket_) return nullptr;
        socket = socket_;
        decoupledDelegate_ = delegate;
        decoupledTag_ = tag;
    }
    state_ = State::kDecoupled;
    return makeStreamSocket(auf::makeIntrusive<DecoupledSocket>(IntrusivePtr(this), std::move(socket)));
}

void HttpSerializer::cancel() {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "cancel()");
    if (state_ == State::kDecoupled) return;
    cancelled_ = true;
    parseGuard_.store(1);
    requests_.clear();
    releaseSocket();
}

void HttpSerializer::connected(const IntrusivePtr<StreamSocket>& socket, AsyncTag* /*tag*/) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "connected()");
    if (cancelled_) {
        socket->clearDelegate();
        return;
    }
    {
        const std::lock_guard lock{lock_};
        socket_ = socket;
    }
    if (state_ != State::kIdle) return;
    if (tlsFirst_) {
        state_ = State::kTlsHandshake;
        socket->startTlsAsync(host_.c_str(), nullptr);
        return;
    }
    startNextRequest();
    armReceive();
}

void HttpSerializer::tlsEstablished(AsyncTag* tag) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "tlsEstablished()");
    if (state_ == State::kTlsHandshake) {
        state_ = State::kIdle;
        startNextRequest();
        armReceive();
    } else if (state_ == State::kDecoupled) {
        decoupledReceives_.clear();
        transferred_ = 0;
        AsyncTag* socketTag = nullptr;
        if (const auto delegate = decoupledDelegate(socketTag)) delegate->tlsEstablished(tag);
    }
}

void HttpSerializer::error(AsyncTag* tag, int code) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "error()");
    if (state_ == State::kDecoupled) {
        AsyncTag* socketTag = nullptr;
        const auto delegate = decoupledDelegate(socketTag);
        if (tag == &receiveTag_) {
            receivePending_ = false;
            if (decoupledReceives_.empty()) return;
            tag = decoupledReceives_.front().tag;
            decoupledReceives_.pop_front();
            transferred_ = 0;
        }
        if (delegate) delegate->error(tag, code);
        return;
    }
    fail(code);
}

void HttpSerializer::fail(int code) {
    if (cancelled_) return;
    state_ = State::kFailed;
    releaseSocket();
    // Owners may queue or cancel from their callbacks; each request is taken off before its owner hears.
    while (!requests_.empty()) {
        const auto owner = requests_.front().owner.lock();
        requests_.pop_front();
        if (owner) owner->requestFailed(*this, code);
    }
}

void HttpSerializer::bufferPartiallyReceived(const IntrusivePtr<IInputBuffer>& /*buffer*/,
                                             unsigned /*filledBefore*/, unsigned /*bytes*/,
                                             AsyncTag* /*tag*/) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "bufferPartiallyReceived()");
}

void HttpSerializer::bufferReceived(const IntrusivePtr<IInputBuffer>& /*buffer*/, AsyncTag* /*tag*/) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "bufferReceived()");
}

void HttpSerializer::bufferPartiallySent(const IntrusivePtr<IOutputBuffer>& buffer, unsigned sentBefore,
                                         unsigned bytes, AsyncTag* tag) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "bufferPartiallySent()");
    if (state_ == State::kDecoupled) {
        AsyncTag* socketTag = nullptr;
        if (const auto delegate = decoupledDelegate(socketTag)) {
            delegate->bufferPartiallySent(buffer, sentBefore, bytes, tag);
        }
    } else if (tag != &headTag_ && !requests_.empty()) {
        if (const auto owner = requests_.front().owner.lock()) {
            owner->bodyPartiallySent(buffer, sentBefore, bytes, tag);
        }
    }
}

void HttpSerializer::bufferSent(const IntrusivePtr<IOutputBuffer>& buffer, AsyncTag* tag) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "bufferSent()");
    if (state_ == State::kDecoupled) {
        AsyncTag* socketTag = nullptr;
        if (const auto delegate = decoupledDelegate(socketTag)) delegate->bufferSent(buffer, tag);
        return;
    }
    if (requests_.empty() || state_ != State::kRequestInFlight) return;
    const IntrusivePtr self(this);
    Request& front = requests_.front();
    front.send = requestBodyRemaining_ > 0 ? SendState::kBody : SendState::kSent;
    const auto owner = front.owner.lock();
    if (tag == &headTag_) {
        AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "Completed request headers");
        if (owner) owner->requestHeadersSent(*this);
    } else if (owner) {
        owner->bodySent(buffer, tag);
    }
    if (cancelled_ || requests_.empty()) return;
    if (requests_.front().send == SendState::kSent && requests_.front().response == ResponseState::kDone) {
        completeFront();
    }
}

void HttpSerializer::peerClosed(AsyncTag* tag) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "peerClosed()");
    receivePending_ = false;
    if (state_ != State::kDecoupled) {
        // The answer cannot be complete now: a receive is armed only while one is awaited.
        fail(0);
        return;
    }
    // Every buffered byte went to the host before this receive was armed.
    if (!decoupledReceives_.empty()) {
        tag = decoupledReceives_.front().tag;
        decoupledReceives_.clear();
        transferred_ = 0;
    }
    AsyncTag* socketTag = nullptr;
    if (const auto delegate = decoupledDelegate(socketTag)) delegate->peerClosed(tag);
}

void HttpSerializer::disconnected(AsyncTag* /*tag*/) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "disconnected()");
    receivePending_ = false;
    if (state_ != State::kDecoupled) {
        fail(0);
        return;
    }
    IntrusivePtr<IStreamSocketDelegate> delegate;
    AsyncTag* socketTag = nullptr;
    {
        const std::lock_guard lock{lock_};
        delegate = std::move(decoupledDelegate_);
        socketTag = decoupledTag_;
        socket_.reset();
    }
    decoupledReceives_.clear();
    if (delegate) delegate->disconnected(socketTag);
}

void HttpSerializer::firstAvailableBufferReceived(const IntrusivePtr<IInputBuffer>& /*buffer*/,
                                                  unsigned bytes, AsyncTag* tag) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "firstAvailableBufferReceived()");
    if (tag != &receiveTag_) {
        AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Debug4, "Ended up in an unexpected place");
        return;
    }
    receivePending_ = false;
    if (cancelled_) return;
    fill_ += std::min<std::size_t>(bytes, buffer_.size() - fill_);
    parse();
    armReceive();
}

void HttpSerializer::sendBufferAsync(const IntrusivePtr<IOutputBuffer>& buffer, AsyncTag* tag) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "sendBufferAsync()");
    if (state_ == State::kDecoupled) {
        if (const auto io = socketIo()) io->sendBufferAsync(buffer, tag);
        return;
    }
    auf::post(transport_, [self = IntrusivePtr(this), buffer, tag] {
        if (self->state_ != State::kRequestInFlight || self->requestBodyRemaining_ == 0) return;
        const void* data = nullptr;
        const unsigned length = buffer->outputBufferExtentCore(data);
        const unsigned taken =
            static_cast<unsigned>(std::min<std::uint64_t>(length, self->requestBodyRemaining_));
        self->requestBodyRemaining_ -= taken;
        if (const auto io = self->socketIo()) {
            io->sendBufferAsync(taken == length ? buffer : SimpleBuffer::createWithData(data, taken), tag);
        }
    });
}

void HttpSerializer::receiveBufferAsync(const IntrusivePtr<IInputBuffer>& buffer, AsyncTag* tag) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "receiveBufferAsync()");
    receive(buffer, tag, false);
}

void HttpSerializer::receiveFirstAvailableBufferAsync(const IntrusivePtr<IInputBuffer>& buffer,
                                                      AsyncTag* tag) {
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "receiveFirstAvailableBufferAsync()");
    receive(buffer, tag, true);
}

void HttpSerializer::receive(const IntrusivePtr<IInputBuffer>& buffer, AsyncTag* tag, bool firstAvailable) {
    auf::post(transport_, [self = IntrusivePtr(this), buffer, tag, firstAvailable] {
        if (self->state_ == State::kDecoupled) {
            AsyncTag* socketTag = nullptr;
            // A receive after the end of the stream, or after clearDelegate, is dropped as on any socket.
            if (!self->decoupledDelegate(socketTag) || !self->socketIo()) return;
            self->decoupledReceives_.push_back({buffer, tag, firstAvailable});
        } else if (self->state_ == State::kRequestInFlight && !self->requests_.empty()) {
            self->requests_.front().bodyReceives.push_back({buffer, tag, firstAvailable});
        }
        self->parse();
        self->armReceive();
    });
}

unsigned HttpSerializer::inputBufferExtentCore(void*& data) {
    data = buffer_.data() + fill_;
    return static_cast<unsigned>(buffer_.size() - fill_);
}

unsigned HttpSerializer::outputBufferExtentCore(const void*& data) {
    data = head_.data();
    return static_cast<unsigned>(head_.size());
}

void HttpSerializer::startNextRequest() {
    if (state_ != State::kIdle || requests_.empty() || cancelled_) return;
    const auto io = socketIo();
    if (!io) return;
    Request& front = requests_.front();
    state_ = State::kRequestInFlight;
    const auto length = front.headers.find("Content-Length");
    requestBodyRemaining_ = length == front.headers.end() ? 0 : qel::strtouint64(length->second.c_str());
    parser_.reset();
    if (!encodeRequestHead(front.method, front.target, front.headers, head_)) {
        AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Debug4,
                       "Refusing to send an HTTP request head: %s %s", front.method.c_str(),
                       qel::PiiOmittedString(front.target.c_str()));
        fail(0);
        return;
    }
    const std::string requestLine = front.method + " " + front.target + " HTTP/1.1";
    AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Debug4, "Sending HTTP request: %s",
                   qel::PiiOmittedString(requestLine.c_str()));
    front.send = SendState::kHead;
    io->sendBufferAsync(IntrusivePtr<IOutputBuffer>(this), &headTag_);
}

void HttpSerializer::armReceive() {
    if (receivePending_ || cancelled_ || fill_ == buffer_.size()) return;
    bool wanted = false;
    if (state_ == State::kRequestInFlight && !requests_.empty()) {
        const Request& front = requests_.front();
        wanted =
            front.response < ResponseState::kBody ||
            (front.response == ResponseState::kBody && (front.discardBody || !front.bodyReceives.empty()));
    } else if (state_ == State::kDecoupled) {
        wanted = !decoupledReceives_.empty();
    }
    if (!wanted) return;
    const auto io = socketIo();
    if (!io) return;
    receivePending_ = true;
    io->receiveFirstAvailableBufferAsync(IntrusivePtr<IInputBuffer>(this), &receiveTag_);
}

void HttpSerializer::parse() {
    std::uint32_t idle = 0;
    if (!parseGuard_.compare_exchange_strong(idle, 1)) return;
    const IntrusivePtr self(this);
    while (!cancelled_ && parseStep()) {
    }
    if (cancelled_) return;
    // The unparsed bytes move to the front, so that the free part of the buffer is as large as it can be.
    std::memmove(buffer_.data(), buffer_.data() + position_, fill_ - position_);
    fill_ -= position_;
    position_ = 0;
    parseGuard_.store(0);
}

bool HttpSerializer::parseStep() {
    if (state_ == State::kDecoupled) {
        position_ += parser_.takeTrailingLineFeed({buffer_.data() + position_, fill_ - position_});
        return transfer(decoupledReceives_, fill_ - position_, true);
    }
    if (state_ != State::kRequestInFlight || requests_.empty()) return false;
    Request& front = requests_.front();
    const std::string_view unparsed{buffer_.data() + position_, fill_ - position_};
    switch (front.response) {
    case ResponseState::kStatusLine:
    case ResponseState::kHeaders: {
        std::size_t consumed = 0;
        const auto result = parser_.parse(unparsed, consumed);
        position_ += consumed;
        if (front.response == ResponseState::kStatusLine && parser_.hasStatus()) {
            AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "Completed response status line");
            if (parser_.status() == kUnparsableStatus) {
                AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Debug4, "Could not parse status line: %s",
                               parser_.statusLine().c_str());
            }
            front.response = ResponseState::kHeaders;
        }
        if (result == ResponseHeadParser::Result::kNeedMore) return false;
        if (result != ResponseHeadParser::Result::kComplete) {
            AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Debug4, "HTTP response head too long");
            fail(0);
            return false;
        }
        AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "Completed response headers");
        front.status = parser_.status();
        front.responseHeaders = parser_.headers();
        front.response = ResponseState::kBody;
        responseBodyRemaining_ = responseBodyLength(front.method, front.status, front.responseHeaders);
        closeAfterResponse_ = closeAfterResponse_ || closesConnection(front.responseHeaders);
        if (const auto owner = front.owner.lock()) {
            // The owner may cancel the serializer, which drops the record, while it reads the headers.
            const ResponseHeaders headers = front.responseHeaders;
            owner->responseHeadersReceived(*this, front.status, headers);
        }
        return true;
    }
    case ResponseState::kBody: {
        const std::size_t skipped = parser_.takeTrailingLineFeed(unparsed);
        position_ += skipped;
        // At most the buffer's bytes, so the narrowing below never cuts.
        const auto available =
            static_cast<std::size_t>(std::min<std::uint64_t>(fill_ - position_, responseBodyRemaining_));
        std::size_t moved = 0;
        if (front.discardBody) {
            moved = available;
            position_ += moved;
        } else if (available > 0 && !front.bodyReceives.empty()) {
            const std::size_t before = position_;
            transfer(front.bodyReceives, available, false);
            moved = position_ - before;
        }
        responseBodyRemaining_ -= moved;
        if (responseBodyRemaining_ > 0) return moved > 0 || skipped > 0;
        AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "Completed response body");
        front.response = ResponseState::kDone;
        if (front.send == SendState::kSent) completeFront();
        return true;
    }
    case ResponseState::kDone: return false;
    }
    return false;
}

bool HttpSerializer::transfer(std::deque<Transfer>& transfers, std::size_t limit, bool decoupled) {
    if (transfers.empty() || limit == 0) return false;
    if (decoupled) {
        AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "transferDecoupledData");
    } else {
        AUF_LOG_OBJECT(g_httpSerializerLog, this, auf::LL_Trace, "transferResponseBody");
    }
    Transfer& front = transfers.front();
    void* data = nullptr;
    const unsigned capacity = extentOf(*front.buffer, data);
    const unsigned filledBefore = transferred_;
    const unsigned bytes = static_cast<unsigned>(
        std::min<std::size_t>(limit, capacity > filledBefore ? capacity - filledBefore : 0));
    std::memcpy(static_cast<char*>(data) + filledBefore, buffer_.data() + position_, bytes);
    position_ += bytes;
    transferred_ += bytes;
    const Transfer done = front;
    const bool full = transferred_ >= capacity;
    if (done.firstAvailable || full) {
        transfers.pop_front();
        transferred_ = 0;
    }
    if (decoupled) {
        AsyncTag* socketTag = nullptr;
        const auto delegate = decoupledDelegate(socketTag);
        if (!delegate) return false;
        if (done.firstAvailable) {
            delegate->firstAvailableBufferReceived(done.buffer, bytes, done.tag);
        } else if (full) {
            delegate->bufferReceived(done.buffer, done.tag);
        } else {
            delegate->bufferPartiallyReceived(done.buffer, filledBefore, bytes, done.tag);
        }
    } else if (const auto owner = requests_.front().owner.lock()) {
        if (full || done.firstAvailable) {
            owner->bodyReceived(done.buffer, done.tag);
        } else {
            owner->bodyPartiallyReceived(done.buffer, filledBefore, bytes, done.tag);
        }
    }
    return true;
}

void HttpSerializer::completeFront() {
    state_ = State::kIdle;
    Request done = std::move(requests_.front());
    requests_.pop_front();
    if (const auto owner = done.owner.lock()) owner->requestCompleted(*this);
    if (cancelled_) return;
    if (closeAfterResponse_ && !isTunnelOpened(done.method, done.status)) {
        cancel();
        return;
    }
    startNextRequest();
    armReceive();
}

}  // namespace vtnet::internal
