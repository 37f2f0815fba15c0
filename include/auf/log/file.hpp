// Appenders that write log files, as text or as binary logs, and binary logs into memory.
//
// A file is opened when its appender is made. If it exists already it becomes the first numbered file, as
// when a full file is rotated: "calls.log" then moves to "calls-1.log", that one to "calls-2.log", and so on,
// so the numbered files are older the higher their number. A binary log keeps lines unformatted and compact:
// a reader needs their formats from logmaps (auf/log/logmap.hpp) unless the options store them, and replays
// them with LogFactory::replayLogFile.
//
// Any thread may make one. They take no lock of their own, so they are not to be installed as lock-free: one
// thread at a time calls them, and that is where a memory log's buffer and `*written` change.
#pragma once

#include "auf/log/options.hpp"

namespace qel {
class Path;
}

namespace auf {

// Lines rendered by the options' formatter, or else by the global one. Null when the file cannot be opened.
VANTREL_API IntrusivePtr<ILogAppender> createTextFileLogAppender(const qel::Path& path,
                                                                 const IntrusivePtr<LogFileOptions>& options);

// A binary log. Null when the file cannot be opened.
VANTREL_API IntrusivePtr<ILogAppender> createBinaryFileLogAppender(
    const qel::Path& path, const IntrusivePtr<LogFileOptions>& options);

// A binary log in the caller's buffer, which must outlive the appender. `*written` always holds the length of
// the stream so far, which stays below `size`: a line that would not fit is dropped, and so are all after it.
// Null when size is 0. Without options those of LogFileOptions::create apply.
VANTREL_API IntrusivePtr<ILogAppender> createBinaryBufferAppender(char* buffer, unsigned size,
                                                                  unsigned* written);
VANTREL_API IntrusivePtr<ILogAppender> createBinaryBufferAppender(
    char* buffer, unsigned size, unsigned* written, const IntrusivePtr<LogBufferOptions>& options);

}  // namespace auf
