/*
 * Posters write their messages straight into memory taken from the log thread's transport, and the
 * dispatcher loop on that thread hands them to handleMessage, which delivers them to the normal
 * chain. A message that finds no room is counted in newLosses_; the lines delivered later pick
 * that count up and report it once the losses have ceased. A flush queues a ticket and polls until
 * the log thread has served it. If that takes too long, stuck_ is set and stays set, after which
 * new messages are refused and queued ones discarded.
 */
#include "auf/log/core/trace_thread.hpp"

#include <algorithm>
#include <cstring>

#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/processor.hpp"
#include "auf/srmw_fifo.hpp"
#include "platform/system/clock.hpp"
#include "qel/strings.hpp"

namespace auf {
namespace {

using internal::LogChain;
using internal::LogLine;
using qel::internal::Deadline;

constexpr unsigned kMinFifoSizeL2 = 8;
constexpr std::size_t kMaxObjectNameLength = 0x3FFF;

// Losses are reported once there have been none for this long.
constexpr std::int64_t kQuietUs = 2000;
constexpr unsigned kLossReportKey = 0xD84C6B13;

// How long the thread stays awake after its last message, where it has a processor of its own: lines that
// come in a stream then find it awake, and their posters need no system call to wake it.
constexpr unsigned kLingerUs = 20;
constexpr int kPausesPerLook = 32;  // Each look writes the wake event's word, which the posters share.

// By value, so that a requester that has given up leaves nothing behind that points at its stack.
struct FlushRequest {
    std::uint32_t ticket;
    AsyncTraceThread::FlushMode mode;
};

// Any name follows it.
struct NamedObject {
    const void* object;
};

// The difference is formed unsigned and then read as signed, so a `to` slightly before `from`
// reaches the conversion as a small negative number and not as a huge one.
std::int64_t usBetween(std::uint64_t from, std::uint64_t to) {
    return qel::usFromHpEx(static_cast<std::int64_t>(to - from));
}

}  // namespace

// The transport and the loop are made from thread_, so thread_ must stay declared ahead of them in
// the class.
AsyncTraceThread::AsyncTraceThread(internal::LogChains& chains)
    : chains_(chains),
      thread_("auf::AsyncTraceThread", ThreadRef::kRealtimeTransport | ThreadRef::kWakeEvent,
              std::max(kMinFifoSizeL2, g_configTraceFifoSizeL2)),
      transport_(thread_.getTransport(kRealtimeTransportKey)),
      loop_(thread_) {}

IntrusivePtr<AsyncTraceThread> AsyncTraceThread::start(internal::LogChains& chains) {
    auto self = IntrusivePtr<AsyncTraceThread>::adopt(new AsyncTraceThread(chains));
    if (!self->thread_.isGood()) {
        AUF_LOG(g_aufLog, LL_Warning,
                "AsyncTraceThread::AsyncTraceThread: could unfortunately not create thread sys\n");
        return nullptr;
    }
    self->thread_.setSchedHint(g_systemTraceSchedHint);
    // The captured reference keeps the object alive while the thread function uses it, even if the
    // caller lets go of its own.
    self->thread_.start([self] {
        self->threadId_ = threadCurrentId();
        if (internal::hasSeveralProcessors()) self->beforeWait_.enable();
        self->loop_.runUntilQuit(false, self.get());
        self->beforeWait_.disable();
        // Takes what was still queued behind the quit request, while isCurrent() still holds for
        // this thread.
        self->loop_.pollDispatchCurrentMessages(false, self.get());
        self->threadId_ = kNoThreadId;
    });
    return self;
}

bool AsyncTraceThread::stop() {
    // The quit request needs room in the FIFO like any message, so it is retried until the
    // timeout.
    const auto askToQuit = [this] { return tryPost(transport_, [this] { loop_.quitLoop(); }); };
    // A thread that is not stuck is joined without limit, as it may have a long queue to deliver.
    // A stuck one gets a second timeout, so the call can then last about twice the configured
    // time.
    return Deadline::after(g_systemTraceFlushTimeoutUs).pollUntil(askToQuit) &&
           thread_.join(isStuck() ? g_systemTraceFlushTimeoutUs : kWaitForever);
}

void* AsyncTraceThread::allocate(MessageType type, std::size_t size, void*& handle) {
    // A refusal because of a stuck thread is not counted as a loss, since no line would be
    // delivered to report it.
    if (isStuck()) return nullptr;
    void* const memory = transport_->allocMsgMemUnsafe(static_cast<unsigned char>(type), size, handle);
    if (!memory && type != MessageType::kFlush) {  // That tries again, and so is no loss.
        overflow_ = true;
        ++newLosses_;
    }
    return memory;
}

void AsyncTraceThread::postLine(const LogLine& line) {
    const internal::LinePacker packer(line);
    void* handle = nullptr;
    // The size is known before any memory is taken, so an oversized line is dropped here without
    // entering the loss count.
    if (packer.size() > kMaxFifoRecordSize) {
        AUF_LOG(g_aufLog, LL_Warning,
                "AUF: WARNING! Log line too huge; computed size = %u bytes. Max size including bookkeeping: "
                "%u bytes.\n",
                packer.size(), kMaxFifoRecordSize);
    } else if (void* const memory = allocate(MessageType::kLine, packer.size(), handle)) {
        packer.pack(memory);
        transport_->post(handle);
    }
}

void AsyncTraceThread::postObjectName(const void* object, const char* name) {
    // The size includes the terminator: "abc" takes 4 bytes behind the header. A longer name is
    // cut to 0x3FFF characters, and strlcpy still terminates it.
    const std::size_t nameSize = qel::strnlen(name, kMaxObjectNameLength) + 1;
    void* handle = nullptr;
    if (void* const memory = allocate(MessageType::kSetObjectName, sizeof(NamedObject) + nameSize, handle)) {
        qel::strlcpy(reinterpret_cast<char*>(new (memory) NamedObject{object} + 1), name, nameSize);
        transport_->post(handle);
    }
}

void AsyncTraceThread::postObjectNameCleared(const void* object) {
    void* handle = nullptr;
    if (void* const memory = allocate(MessageType::kClearObjectName, sizeof(NamedObject), handle)) {
        new (memory) NamedObject{object};
        transport_->post(handle);
    }
}

void* AsyncTraceThread::allocTraceRecord(std::size_t size, void*& handle) {
    return allocate(MessageType::kTraceRecord, size, handle);
}

void AsyncTraceThread::flush(FlushMode mode) {
    // The modes are counted apart, because serving a kQueueOnly request says nothing about whether
    // the appenders were flushed.
    Tickets& tickets = tickets_[static_cast<bool>(mode)];
    const std::uint32_t ticket = ++tickets.issued;
    const auto request = [&] {
        void* handle = nullptr;
        void* const memory = allocate(MessageType::kFlush, sizeof(FlushRequest), handle);
        // A full FIFO gives false, and the poll tries again. A stuck thread gives true, which ends
        // the poll at once, and isServed then ends the second one likewise.
        if (!memory) return isStuck();
        new (memory) FlushRequest{ticket, mode};
        transport_->post(handle);
        return true;
    };
    const auto isServed = [&] { return tickets.covers(ticket) || isStuck(); };

    const Deadline deadline = Deadline::after(g_systemTraceFlushTimeoutUs);
    // Both polls share one deadline, so time spent finding room is taken from the time left for
    // being served.
    if (!deadline.pollUntil(request) || !deadline.pollUntil(isServed)) stuck_ = true;
}

void AsyncTraceThread::handleMessage(unsigned char type, void* data, std::size_t size) {
    // Once a flush has given up, the rest of the queue is emptied without calling the appenders.
    if (isStuck()) return;
    const internal::InFlightCalls::Scope inFlight(chains_.inFlight);
    chains_.withNormal([&](const LogChain& chain) {
        // Only the two object name cases may read through this pointer; for the other types the
        // same bytes hold something else.
        const auto* const named = static_cast<const NamedObject*>(data);
        switch (MessageType{type}) {
        case MessageType::kLine: return deliverLine(chain, internal::unpackLine(data, size));
        case MessageType::kFlush: return serveFlush(chain, data);
        case MessageType::kSetObjectName:
            return chain.setObjectName(named->object, reinterpret_cast<const char*>(named + 1));
        case MessageType::kClearObjectName: return chain.clearObjectName(named->object);
        case MessageType::kTraceRecord:
            // The hook is read once into a local, so a concurrent setTraceHook(nullptr) cannot
            // clear it between the test and the call.
            if (const TraceHook hook = traceHook_) hook(data, size);
        }
    });
}

// Looks for a wake at least once, then again after every kPausesPerLook pauses until the linger
// time is over. wait(0) consumes the wake it finds, so it has to be posted again or the loop would
// block with a message queued.
void AsyncTraceThread::hookInvoked(DispatchHook& /*hook*/, Dispatcher::HookInvocationType /*type*/) {
    const Deadline deadline = Deadline::after(kLingerUs);
    do {
        for (int pause = 0; pause < kPausesPerLook; ++pause) internal::pauseInSpin();
        if (thread_.wait(0) > 0) {
            thread_.post();  // for the wait that follows, which then returns at once
            return;
        }
    } while (!deadline.hasPassed());
}

void AsyncTraceThread::serveFlush(const LogChain& chain, const void* request) {
    const auto [ticket, mode] = *static_cast<const FlushRequest*>(request);
    if (mode == FlushMode::kAppendersToo) {
        // The appenders are flushed before the ticket is marked as served, since that mark is what
        // releases the requester.
        chain.flush();
        if (const TraceHook hook = traceHook_) hook(nullptr, 0);
    }
    Tickets& tickets = tickets_[static_cast<bool>(mode)];
    // Tickets can be queued out of order, as taking one and posting it are separate steps. If 6 is
    // served before 5, storing 5 would move `served` back and make the requester of 6 wait on.
    if (!tickets.covers(ticket)) tickets.served = ticket;
}

void AsyncTraceThread::deliverLine(const LogChain& chain, const LogLine& line) {
    // Runs first so that a due report precedes the line. The report also resets losses_, so this
    // line then goes out without the flag, while lines delivered before the report carry it.
    accountForLosses(chain);
    LogLineMetaData metadata = line.metadata;
    if (losses_.count != 0) metadata.flags |= LogLineMetaData::kLinesWereLost;
    chain.log({metadata, line.key, line.format, line.args, line.legacy});
}

void AsyncTraceThread::accountForLosses(const LogChain& chain) {
    // The plain read spares the usual line a write to a counter that posters share. The exchange
    // takes and clears the count in one step, so a loss added meanwhile stays for the next line.
    const unsigned fresh = newLosses_ != 0 ? newLosses_.exchange(0) : 0;
    if (fresh == 0 && losses_.count == 0) return;

    const std::uint64_t now = qel::highPrecisionTimestamp();
    if (fresh != 0) {
        // Extends the current run of losses: 3 and then 2 more give a count of 5, with the first
        // time kept and the last one moved to now.
        losses_ = {losses_.count + fresh, losses_.count == 0 ? now : losses_.firstSeen, now};
        overflow_ = true;  // The report of the last ones may have cleared it just after these had set it.
    } else if (const std::int64_t quietUs = usBetween(losses_.lastSeen, now); quietUs > kQuietUs) {
        const auto args = internal::packLogArgs(
            losses_.count, static_cast<unsigned>(usBetween(losses_.firstSeen, losses_.lastSeen)),
            static_cast<unsigned>(quietUs));
        const LogLineMetaData metadata(g_aufLog, nullptr, LL_Warning,
                                       LogLineMetaData::kLiteralFormat | LogLineMetaData::kLinesWereLost, 0);
        chain.log({metadata, kLossReportKey,
                   "%u log line messages couldn't be allocated during %u us. Allocation failures ceased %u "
                   "us ago.\n",
                   args.args(), nullptr});
        losses_ = {};
        overflow_ = false;
    }
}

}  // namespace auf
