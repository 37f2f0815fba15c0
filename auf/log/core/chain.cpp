/*
 * Walks a line through the filters that cover its component, and then to the appenders that want
 * it. A cursor stands for the rest of the chain: a filter gets one as the appender to pass lines
 * on to, and each step hands out a cursor that starts one filter later. A filter that passes
 * nothing on thus ends the walk for that line. Object names travel the same way, but without
 * regard to components.
 */
#include "auf/log/core/chain.hpp"

#include "auf/log/core/component_registry.hpp"
#include "auf/log/core/context.hpp"

namespace auf::internal {
namespace {

template <typename Record>
bool covers(const Record& record, const LogLineMetaData& line) {
    // The component's shown name counts here, so an instance is covered by the name that its lines
    // show.
    return !record.componentName || isSameOrBelow(line.component->name(), record.componentName);
}

bool wants(const ILogAppender& appender, const LogLineMetaData& line) {
    // A line must reach the component's level or the appender's force threshold, and in both cases
    // the appender's threshold. With a component at 5, a force threshold of 3 and a threshold of
    // 2, a line of 4 is wanted and one of 2 is not.
    return (line.level >= line.component->level() || line.level >= appender.ILogAppender_forceThreshold()) &&
           line.level >= appender.ILogAppender_threshold();
}

// The rest of a chain, as a filter sees it. It lives on the stack and does not change, so a filter may pass
// on more than one line.
class LogChainCursor final : public ILogAppender, public ReferenceCounted {
public:
    LogChainCursor(const LogChain& chain, const InstalledLogFilter* filter)
        : chain_(chain), filter_(filter) {}

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const ILogContext& context) override {
        // Filters for other components are stepped over here, so they neither see the line nor can
        // stop it.
        const InstalledLogFilter* filter = filter_;
        while (filter && !covers(*filter, line)) filter = filter->next;
        if (filter) {
            // Lives in this stack frame, so the filter can pass lines on only until its call
            // returns.
            LogChainCursor rest(chain_, filter->next);
            return filter->handler->ILogFilter_log(line, key, format, args, context, rest);
        }
        // Both checks look at the line as the last filter passed it on, which may differ from the
        // one that was logged.
        chain_.appenders.forEach([&](const InstalledLogAppender& appender) {
            if (wants(*appender.handler, line) && covers(appender, line)) {
                appender.handler->ILogAppender_log(line, key, format, args, context);
            }
        });
    }

    void ILogAppender_setObjectName(const void* object, const char* name) override {
        // The two member pointers name the same event, once for a filter and once for an appender,
        // and passOn picks by whether a filter is left.
        passOn(&ILogFilter::ILogFilter_setObjectName, &ILogAppender::ILogAppender_setObjectName, object,
               name);
    }

    void ILogAppender_clearObjectName(const void* object) override {
        passOn(&ILogFilter::ILogFilter_clearObjectName, &ILogAppender::ILogAppender_clearObjectName, object);
    }

    // Nothing to do for a filter that flushes its target: LogChain::flush goes to the appenders
    // directly.
    void ILogAppender_flush() override {}
    LogLevel ILogAppender_threshold() const override { return LL_Trace; }
    bool ILogAppender_isLockFree() const override { return false; }

private:
    template <typename OfFilter, typename OfAppender, typename... Args>
    void passOn(OfFilter ofFilter, OfAppender ofAppender, Args... args) const {
        // Unlike a line, the event goes to the very next filter whatever its component, with the
        // shorter cursor as the last argument.
        if (filter_) {
            LogChainCursor rest(chain_, filter_->next);
            return (*filter_->handler.*ofFilter)(args..., rest);
        }
        chain_.appenders.forEach(
            [&](const InstalledLogAppender& appender) { (*appender.handler.*ofAppender)(args...); });
    }

    const LogChain& chain_;
    const InstalledLogFilter* const filter_;
};

}  // namespace

void LogChain::log(const LogLine& line) const {
    // The context and the temporary cursor both last until the walk has returned, and nothing in
    // the chain may keep a reference to them.
    const StandardLogContext context(line.legacy, *line.metadata.component);
    LogChainCursor(*this, filters.first())
        .ILogAppender_log(line.metadata, line.key, line.format, line.args, context);
}

void LogChain::setObjectName(const void* object, const char* name) const {
    LogChainCursor(*this, filters.first()).ILogAppender_setObjectName(object, name);
}

void LogChain::clearObjectName(const void* object) const {
    LogChainCursor(*this, filters.first()).ILogAppender_clearObjectName(object);
}

void LogChain::flush() const {
    appenders.forEach([](const InstalledLogAppender& appender) { appender.handler->ILogAppender_flush(); });
}

}  // namespace auf::internal
