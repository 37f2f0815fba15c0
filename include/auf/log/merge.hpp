// Interleaves several streams of lines into one appender, in time order.
//
//     auto merge = auf::createLogMergeOperation(2, target);
//     // Each stream on a thread of its own, into an input that it closes at its end:
//     auto input = merge->appender();
//     factory->addAppender(input, auf::kLogInstallLockFree);
//     factory->replayLogFile(path, options);
//     input->ILogAppender_close();
//     ...
//     merge->wait(0xFFFFFFFF);
//
// A line waits in its input until each input that is still open has one waiting, and the earliest of them
// goes on. So every stream must be fed on its own thread and must close its input at its end, or the others
// wait for ever.
#pragma once

#include "auf/log/options.hpp"

namespace auf {

// One merge, which its inputs keep alive. Any thread may call it.
class VANTREL_API LogMergeOperation : public virtual IReferenceCountable {
public:
    // A new input. Make exactly as many as the merge was made for. Once an input has closed, it takes no
    // more lines, and closing it again does nothing.
    virtual IntrusivePtr<ILogAppender> appender() = 0;
    // Whether every input has closed, waiting up to that long; 0xFFFFFFFF waits without a limit.
    virtual bool wait(unsigned microseconds) = 0;
};

// The target is given the lines on the threads that feed the inputs, one at a time. Object names are not
// passed on. Null for a null target.
VANTREL_API IntrusivePtr<LogMergeOperation> createLogMergeOperation(int inputCount,
                                                                    const IntrusivePtr<ILogAppender>& target);
VANTREL_API IntrusivePtr<LogMergeOperation> createLogMergeOperation(
    int inputCount, const IntrusivePtr<ILogAppender>& target, const IntrusivePtr<LogMergeOptions>& options);

}  // namespace auf
