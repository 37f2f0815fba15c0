/*
 * Takes an appender's formatter and both thresholds from its options once, at construction, and
 * falls back on the factory's global formatter if the options gave none.
 */
#include "auf/log/core/options.hpp"
#include "auf/log/factory.hpp"

namespace auf {

AbstractLogAppender::AbstractLogAppender(const IntrusivePtr<LogAppenderOptions>& options) {
    const internal::LogOptionValues& values = internal::logOptionValues(options.get());
    formatter_ = values.formatter;
    threshold_ = values.threshold;
    forceThreshold_ = values.forceThreshold;
}

const IntrusivePtr<ILogFormatter>& AbstractLogAppender::formatter() {
    // Kept from the first call on, so a global formatter that is set later does not reach this
    // appender.
    if (!formatter_) formatter_ = LogFactory::instance().globalLogFormatter();
    return formatter_;
}

}  // namespace auf
