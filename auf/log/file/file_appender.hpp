// What the text and binary file appenders share.
#pragma once

#include "auf/log/core/options.hpp"

namespace auf::internal {

// Keeps a copy of the options that it was made with, whose thresholds it answers with.
class FileLogAppender : public AbstractLogAppender {
public:
    LogLevel ILogAppender_threshold() const override { return values_.threshold; }
    LogLevel ILogAppender_forceThreshold() const override { return values_.forceThreshold; }

protected:
    explicit FileLogAppender(const LogOptionValues& values);

    const LogOptionValues& values() const { return values_; }

private:
    const LogOptionValues values_;
};

}  // namespace auf::internal
