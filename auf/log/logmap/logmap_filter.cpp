/*
 * Supplies the format string and source locations from a logmap for log lines that come with only
 * a key. The filter gets its logmap when it is made and does not change it afterwards. For each
 * line it looks up a missing format, then calls the next appender with a context that answers
 * questions about locations from the same logmap. That context refers to the filter's map and the
 * caller's context, so it must not be kept beyond the log call.
 */
#include "auf/log/core/context.hpp"
#include "auf/log/logmap.hpp"

namespace auf {
namespace {

constexpr const char* kUnknownFile = "<unknown>";

// Answers for source locations from the logmap. The answer is kept in the context, which lives for one call,
// so that any number of threads can ask at once while the logmap stays as it is.
class LocatingContext final : public internal::ForwardingLogContext {
public:
    LocatingContext(const ILogContext& inner, const logmap_t& logmap, unsigned flags, int sourceLine)
        : ForwardingLogContext(inner), logmap_(logmap), flags_(flags), sourceLine_(sourceLine) {}

    const std::vector<LogInfo::SourceLocation>& sourceLocations(unsigned messageKey) const override {
        const auto found = (flags_ & kLogmapSourceLines) != 0 ? logmap_.find(messageKey) : logmap_.end();
        if (found != logmap_.end()) {
            // A copy, because the line numbers may be replaced below while other threads read the
            // same logmap entry.
            answer_ = found->second.locations;
            if (sourceLine_ != 0) {
                for (LogInfo::SourceLocation& location : answer_) location.line = sourceLine_;
            }
            return answer_;
        }
        // Without an entry, a source line of 42 gives "<unknown>" at 42, and 0 leaves the answer
        // to the base class.
        if (sourceLine_ == 0) return ForwardingLogContext::sourceLocations(messageKey);
        answer_.assign(1, LogInfo::SourceLocation(kUnknownFile, sourceLine_));
        return answer_;
    }

private:
    const logmap_t& logmap_;
    const unsigned flags_;
    const int sourceLine_;
    mutable std::vector<LogInfo::SourceLocation> answer_;
};

class LogmapFilter final : public AbstractLogFilter {
public:
    LogmapFilter(logmap_t logmap, unsigned flags) : logmap_(std::move(logmap)), flags_(flags) {}

    void ILogFilter_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                        const ILogContext& context, ILogAppender& next) override {
        // A format that came with the line wins over the one in the logmap. When the key is not
        // found either, the line goes on with a null format.
        if (!format && key != kNoLogKey) {
            const auto found = logmap_.find(key);
            if (found != logmap_.end()) format = found->second.format.c_str();
        }
        next.ILogAppender_log(line, key, format, args, LocatingContext(context, logmap_, flags_, line.line));
    }

    // Nothing changes it after it is made.
    bool ILogFilter_isLockFree() const override { return true; }

private:
    const logmap_t logmap_;
    const unsigned flags_;
};

}  // namespace

IntrusivePtr<ILogFilter> createLogmapFilter(const std::vector<qel::Path>& paths, unsigned flags) {
    logmap_t logmap;
    if (!logReadLogmap(logmap, paths, flags)) return nullptr;
    return makeIntrusive<LogmapFilter>(std::move(logmap), flags);
}

IntrusivePtr<ILogFilter> createLogmapFilter(const logmap_t& logmap) {
    return makeIntrusive<LogmapFilter>(logmap, kLogmapAll);
}

}  // namespace auf
