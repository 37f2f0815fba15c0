/*
 * Merges the lines of several log streams into one target by time, without copying or queueing the
 * lines. An input holds its caller inside the log call until its line is next, which can be
 * decided only when as many lines wait as there are open inputs. The thread that completes this
 * set picks the next line and wakes its owner. Closing an input lowers the number needed, and
 * closing the last one ends the merge. Several streams therefore need a thread each, and one that
 * goes quiet without closing holds up the others.
 */
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "auf/event.hpp"
#include "auf/log/core/options.hpp"
#include "auf/log/merge.hpp"
#include "auf/mutex.hpp"

namespace auf {
namespace {

class LogMergeOperationImpl;

// One stream's way into the merge. Its line waits in its log call until the merge lets it go on.
class LogMergeInputAppender final : public ILogAppender, public ManagedObject {
public:
    explicit LogMergeInputAppender(IntrusivePtr<LogMergeOperationImpl> merge) : merge_(std::move(merge)) {}

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const ILogContext& context) override;
    void ILogAppender_close() override;
    void ILogAppender_flush() override {}
    void ILogAppender_setObjectName(const void* /*object*/, const char* /*name*/) override {}
    void ILogAppender_clearObjectName(const void* /*object*/) override {}
    LogLevel ILogAppender_threshold() const override { return 0; }
    // A log call takes the merge's lock and can wait for other streams.
    bool ILogAppender_isLockFree() const override { return false; }
    LogLevel ILogAppender_forceThreshold() const override { return kLogNeverForce; }

    // Under the merge's lock.
    std::uint64_t pendingUs = 0;  // the time of its waiting line
    bool closed = false;

    Event wakeUp;

private:
    const IntrusivePtr<LogMergeOperationImpl> merge_;
};

class LogMergeOperationImpl final : public LogMergeOperation, public ManagedObject {
public:
    LogMergeOperationImpl(int inputCount, const IntrusivePtr<ILogAppender>& target, bool newestFirst)
        : target_(target),
          open_(static_cast<std::size_t>(std::max(inputCount, 0))),
          newestFirst_(newestFirst) {
        // With a count of 0 or less no close will come to end the merge, so it is done from the
        // start.
        if (open_ == 0) done_.raise();
    }

    IntrusivePtr<ILogAppender> appender() override {
        // Handing out an input does not change open_, so the number of inputs that log or close
        // has to match the count given at creation. The input's pointer keeps the merge alive.
        return makeIntrusive<LogMergeInputAppender>(IntrusivePtr(this));
    }

    bool wait(unsigned microseconds) override { return done_.wait(microseconds); }

    void deliver(LogMergeInputAppender& input, const LogLineMetaData& line, unsigned key, const char* format,
                 const LogArgs& args, const ILogContext& context);
    void close(LogMergeInputAppender& input);

private:
    void releaseEarliest(const LogMergeInputAppender* caller);

    CheckedMutex mutex_{"auf::LogMergeOperationImpl::m_lock"};
    const IntrusivePtr<ILogAppender> target_;
    // An input is in here only while its own log call runs, so the plain pointers stay valid.
    std::vector<LogMergeInputAppender*> waiting_;  // in the order their lines came
    LogMergeInputAppender* released_ = nullptr;    // the one whose line goes next
    std::size_t open_;
    const bool newestFirst_;
    internal::Latch done_;
};

void LogMergeInputAppender::ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format,
                                             const LogArgs& args, const ILogContext& context) {
    merge_->deliver(*this, line, key, format, args, context);
}

void LogMergeInputAppender::ILogAppender_close() { merge_->close(*this); }

void LogMergeOperationImpl::deliver(LogMergeInputAppender& input, const LogLineMetaData& line, unsigned key,
                                    const char* format, const LogArgs& args, const ILogContext& context) {
    std::unique_lock lock(mutex_);
    if (input.closed) return;
    input.pendingUs = qel::usFromLocalTime(line.timestamp);
    waiting_.push_back(&input);
    // With A and B open, A's line at 20 waits until B brings one at 10, and B's goes out first. If
    // B's next line is at 30, A is released and B waits.
    releaseEarliest(&input);
    // The condition is tested before waiting, so an input that has just picked itself goes
    // straight on. The lock is let go during the wait, or no other input could bring the line that
    // completes the set.
    while (released_ != &input) {
        lock.unlock();
        input.wakeUp.wait();
        lock.lock();
    }
    released_ = nullptr;
    std::erase(waiting_, &input);
    // Still under the lock, so that no later line can overtake this one on its way to the target.
    // Nothing is released afterwards, because this input has no line waiting now and its next one
    // may come first.
    target_->ILogAppender_log(line, key, format, args, context);
}

void LogMergeOperationImpl::close(LogMergeInputAppender& input) {
    const std::lock_guard lock(mutex_);
    // Closing an input twice must not count twice, or the merge would stop waiting for a stream
    // that is still open.
    if (std::exchange(input.closed, true) || open_ == 0) return;
    if (--open_ == 0) return done_.raise();
    // With one input fewer, the lines that already wait may be enough. The closing input has none
    // to deliver, so whichever is picked gets woken.
    releaseEarliest(nullptr);
}

// Only once every input that is still open has a line waiting is the earliest of them known.
void LogMergeOperationImpl::releaseEarliest(const LogMergeInputAppender* caller) {
    // A line that is picked but not yet taken also holds off the next choice, so there is one
    // owner at a time.
    if (released_ || waiting_.size() < open_) return;
    const auto comesFirst = [this](const LogMergeInputAppender* a, const LogMergeInputAppender* b) {
        // Newest first turns the comparison round, so min_element then finds the latest time. It
        // compares only the lines now waiting, so each stream has to come in the same order
        // itself.
        return newestFirst_ ? a->pendingUs > b->pendingUs : a->pendingUs < b->pendingUs;
    };
    released_ = *std::ranges::min_element(waiting_, comesFirst);  // the first of equals
    if (released_ != caller) released_->wakeUp.post();
}

}  // namespace

IntrusivePtr<LogMergeOperation> createLogMergeOperation(int inputCount,
                                                        const IntrusivePtr<ILogAppender>& target) {
    return createLogMergeOperation(inputCount, target, nullptr);
}

IntrusivePtr<LogMergeOperation> createLogMergeOperation(int inputCount,
                                                        const IntrusivePtr<ILogAppender>& target,
                                                        const IntrusivePtr<LogMergeOptions>& options) {
    if (!target) return nullptr;
    return makeIntrusive<LogMergeOperationImpl>(inputCount, target,
                                                internal::mergesNewestFirst(options.get()));
}

}  // namespace auf
