/*
 * Wraps the formatter taken from the option values in appender options for the base class, and
 * keeps a copy of the values themselves.
 */
#include "auf/log/file/file_appender.hpp"

namespace auf::internal {
namespace {

IntrusivePtr<LogAppenderOptions> withFormatter(const IntrusivePtr<ILogFormatter>& formatter) {
    auto options = LogAppenderOptions::create();
    options->setFormatter(formatter);
    return options;
}

}  // namespace

FileLogAppender::FileLogAppender(const LogOptionValues& values)
    : AbstractLogAppender(withFormatter(values.formatter)), values_(values) {}

}  // namespace auf::internal
