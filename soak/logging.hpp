// Logging in the soak: checked lines at several levels to an appender of its own and to a binary log file,
// which is replayed and counted at the end of each round, and a trigger that it fires by logging its two
// conditions. A permanent appender watches the library's own errors, and a leak at stop is a fault.
#pragma once

#include <cstdint>
#include <string>

namespace soak {

// Before the first start: the configuration module on, with its file at `configFile`, a queue that the
// soak's bursts do not overflow, and the watch on the library's errors.
void prepareLogging(const std::string& configFile);

// Installs, after a start, the appenders of a round, with the binary log at `binaryLog`, and the trigger.
void beginLogRound(const std::string& binaryLog);
// The driver's thread only.
void logLines(unsigned count, std::uint32_t seed);
void fireTrigger();
// Before the stop: waits for the lines and the trigger's calls, removes what the round installed, and checks
// the binary log against what the appender saw.
void endLogRound();

struct LogTotals {
    std::uint64_t logged = 0;
    std::uint64_t delivered = 0;
    std::uint64_t lost = 0;  // reported as lost by the lines after them
    std::uint64_t replayed = 0;
    std::uint64_t dumps = 0;
    std::uint64_t libraryErrors = 0;
};

LogTotals logTotals();

}  // namespace soak
