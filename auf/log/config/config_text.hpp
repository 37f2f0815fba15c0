// The text of "ul.conf", and the values that it holds.
//
// Bytes in, values out: nothing here touches a file or the system. Components named in the text are found or
// made in the process's log factory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auf/log/buffer/options.hpp"
#include "auf/log/config.hpp"

namespace auf::log_config::internal {

struct LogFileSettings {
    LogFileType type = kLogFileNone;
    std::string path;
    std::uint32_t maxSize = 0;
    int maxRotations = 0;
    int encryption = 1;
    LogLevel threshold = 0;
    LogLevel forceThreshold = 0x7FFFFFFF;
    friend bool operator==(const LogFileSettings&, const LogFileSettings&) = default;
};

// What dumps take from the configuration; the rest of their options is fixed.
struct DumpFileSettings {
    std::uint32_t maxSize = 0;
    int encoding = 0;
    int encryption = 0;
};

struct RecordedDump {
    IntrusivePtr<TriggerConfig> config;  // null for a dump made on demand
    std::uint64_t createdUs = 0;         // since 1970
    std::string path;
};

struct ConfigValues {
    std::vector<ComponentLevel> levels;
    LogFileSettings logFile;
    std::vector<auf::internal::LogBufferStore> buffers;
    bool storeUnsafe = false;
    std::vector<std::string> logmapPaths;
    std::vector<IntrusivePtr<TriggerConfig>> triggers;
    DumpFileSettings dumpFile;
    std::vector<RecordedDump> dumps;  // oldest first
};

// Why a text was refused, and at which line.
enum class ParseError {
    kNone,
    kBadLine,         // an unknown key, a value that does not read, or a setting for nothing
    kNoTrigger,       // a trigger setting before any "Trigger.Name"
    kNoDump,          // a dump's setting before any "LogFile.Path"
    kDumpHasTrigger,  // a second "LogFile.Config.Name" for one dump
};

struct ParseFailure {
    ParseError error = ParseError::kNone;
    std::string line;
};

// The values of a whole text, or false and why. `values` must start as the defaults (with the dump-file
// settings that apply when the text names none).
bool parseConfig(std::string_view text, ConfigValues& values, ParseFailure& failure);

// The text that parseConfig reads back as `values`, keys in their fixed order.
std::string writeConfig(const ConfigValues& values);

// Whether a text reads back unchanged from a line of the file.
bool isStorableText(std::string_view text);
// Whether every text of the configuration is.
bool isStorable(const TriggerConfig& config);

}  // namespace auf::log_config::internal
