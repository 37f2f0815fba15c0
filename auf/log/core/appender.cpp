#include "auf/log/factory.hpp"

namespace auf {
namespace {

class LogOptionsImpl final : public LogAppenderOptions, public ReferenceCounted {
public:
    void setFormatter(const IntrusivePtr<ILogFormatter>& value) override { formatter = value; }
    void setThreshold(LogLevel level) override { threshold = level; }
    void setForceThreshold(LogLevel level) override { forceThreshold = level; }

    IntrusivePtr<ILogFormatter> formatter;
    LogLevel threshold = 0;
    LogLevel forceThreshold = kLogNothing;
};

}  // namespace

IntrusivePtr<LogAppenderOptions> LogAppenderOptions::create() { return makeIntrusive<LogOptionsImpl>(); }

AbstractLogAppender::AbstractLogAppender(const IntrusivePtr<LogAppenderOptions>& options) {
    if (const auto* const values = dynamic_cast<const LogOptionsImpl*>(options.get())) {
        formatter_ = values->formatter;
        threshold_ = values->threshold;
        forceThreshold_ = values->forceThreshold;
    }
}

const IntrusivePtr<ILogFormatter>& AbstractLogAppender::formatter() {
    if (!formatter_) formatter_ = LogFactory::instance().globalLogFormatter();
    return formatter_;
}

}  // namespace auf
