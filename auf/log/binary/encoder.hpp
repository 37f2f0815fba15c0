// Log lines as the records of a binary log (auf/log/binary/format.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "auf/log/options.hpp"

namespace auf::internal::binlog {

// The header that starts a stream with those layers.
std::string streamHeader(std::uint32_t flags);

// Turns lines into records, defining components, pools and object names in the stream before the first line
// that needs them. It touches neither files nor the system. One thread at a time may use it.
class BinaryLogEncoder {
public:
    struct Settings {
        int formatStringMode = kLogFormatStringsNever;
        bool lineNumbers = true;
        // Units of records that end in their length, with absolute times and every context.
        bool reversible = false;
        // The short description of a pool, empty when it has none.
        std::string (*describePool)(std::uint32_t poolId) = nullptr;
    };

    enum class Result {
        kEncoded,
        // The stream has no id left for the line's component or pool: it takes the line only after a reset.
        kIdsExhausted,
        // A unit of a reversible stream would outgrow its length field.
        kTooLong,
    };

    explicit BinaryLogEncoder(const Settings& settings);

    // For a new stream, in which nothing is defined yet.
    void reset();

    // Each of these replaces the output.
    Result encodeLine(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                      const ILogContext& context);
    // False, with no output, when no name of the object is in the stream.
    bool encodeClearedName(const void* object);
    void encodeEnd();

    std::span<const std::uint8_t> output() const { return output_; }

    // Undoes what the last encode defined or forgot, for a caller that drops its output.
    void rollback();

private:
    struct Context {
        std::uint32_t thread;
        std::uint32_t pool;
        std::uint32_t strand;
        bool operator==(const Context&) const = default;
    };

    struct Undo {
        const LogComponent* component = nullptr;
        std::optional<std::uint32_t> pool;
        const void* named = nullptr;
        std::optional<std::pair<const void*, std::string>> cleared;
        bool line = false;
        std::optional<std::uint64_t> previousUs;
        std::optional<Context> previousContext;
    };

    void begin();
    // Closes a unit of a reversible stream that began at `start`; false if it is too long.
    bool endUnit(std::size_t start);

    const Settings settings_;
    std::unordered_map<const LogComponent*, std::uint16_t> components_;
    std::unordered_map<std::uint32_t, std::uint8_t> pools_;
    std::unordered_map<const void*, std::string> names_;
    std::optional<std::uint64_t> previousUs_;
    std::optional<Context> previousContext_;
    Undo undo_;
    std::vector<std::uint8_t> output_;
};

}  // namespace auf::internal::binlog
