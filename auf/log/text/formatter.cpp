/*
 * Turns a log line into one string that ends in a newline: the prefix parts chosen by flags, the
 * message, and an ending that marks lost lines. The text lies in a buffer that the formatter owns
 * and reuses, so a returned pointer is good only until the next call to format. When the buffer is
 * too small, it is enlarged and the whole line rendered again; it never shrinks. Buffer and cached
 * time have no lock, so calls on one formatter must not overlap.
 */
#include <cstdint>
#include <ctime>
#include <span>

#include "auf/log/args/text_writer.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/text.hpp"
#include "auf/transport.hpp"
#include "platform/core/owned.hpp"

namespace auf {
namespace {

using internal::TextWriter;

// Enough for an ordinary line; format doubles the capacity from here when a line needs more.
constexpr std::size_t kFirstCapacity = 1024;
constexpr std::size_t kRoomForEnding = 7;  // " (*)\n" and the terminator

// Of a qel::HidingSystemTime.
constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
constexpr std::uint64_t kUnitsPerMs = 10'000;
constexpr std::uint64_t kMsPerSecond = 1000;

class StandardLogFormatter final : public ILogFormatter, public ReferenceCounted {
public:
    explicit StandardLogFormatter(unsigned flags) : flags_(flags) {}

    // The constructor cannot report that the first allocation failed, so the factory function asks
    // here.
    bool isGood() const { return buffer_ != nullptr; }

    const char* format(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                       const ILogContext& context) override {
        // Another pass comes only after grow has succeeded, so each pass has a larger buffer than
        // the one before and the loop ends.
        while (true) {
            TextWriter out({buffer_.get(), capacity_});
            writePrefix(out, line, key, context);
            // Drops the line, even if its prefix has been written already.
            if (!writeMessage(out, key, format, args)) return nullptr;
            // Keeps space for the longest ending, which finish writes without a check. With 1024
            // bytes, a length of up to 1016 is finished and 1017 makes the buffer grow.
            if (out.length() < capacity_ - kRoomForEnding) return finish(out, line);

            // Doubles until the length fits with the ending: for a length of 3000, 1024 goes to
            // 2048 and then 4096. The second condition stops the doubling before it would
            // overflow.
            std::size_t wanted = capacity_;
            while (wanted - kRoomForEnding <= out.length() && wanted <= SIZE_MAX / 2) wanted *= 2;
            if (!grow(wanted)) {
                // The old buffer is still there after a failed grow, so the warning takes the
                // place of the whole line, prefix included.
                out.truncate(0);
                out.print(
                    "AUF: WARNING! Could not allocate more space for rendering this log line (%u bytes "
                    "requested)\n",
                    wanted);
                return finish(out, line);
            }
        }
    }

private:
    bool has(LogFormatFlags flag) const { return (flags_ & flag) != 0; }

    void writePrefix(TextWriter& out, const LogLineMetaData& line, unsigned key, const ILogContext& context) {
        if (has(kLogFormatDateAndTime) || has(kLogFormatTime)) writeTime(out, line.timestamp);
        if (has(kLogFormatKey)) out.print("[#%08x-%c] ", key, line.component->isSafe() ? 'S' : 'u');
        if (!has(kLogFormatNoSourceLocation)) {
            // A key may have several source locations, of which the first is shown, or none, and
            // then the part is left out.
            const auto& locations = context.sourceLocations(key);
            if (!locations.empty()) out.print("(%s:%d) ", locations.front().file, locations.front().line);
        }
        if (has(kLogFormatThread)) writeThread(out, line);
        if (has(kLogFormatLevel)) out.print("[%s] ", LogFactory::levelToString(line.level));
        if (has(kLogFormatComponent) && *line.component->name() != '\0') {
            out.print("[%s] ", line.component->name());
        }
        if (has(kLogFormatObject) && line.object) {
            // An object without a name is still shown, with nothing before the "@".
            const auto* const name = static_cast<const char*>(context.lookup(line.object));
            out.print("%s@%08x: ", name ? name : "", line.object);
        }
    }

    void writeTime(TextWriter& out, const qel::HidingSystemTime& timestamp) {
        // A time zone's offset changes only on a whole second, so the lines of one second share the local
        // date and time, for which the system is asked once. A time that it cannot convert stays all zero.
        const std::uint64_t second = timestamp.value / kUnitsPerSecond;
        if (second != cachedSecond_) {
            qel::localTime(timestamp, &cachedTime_);
            cachedSecond_ = second;
        }
        const std::tm& time = cachedTime_;
        // The day of a real date is at least 1, so 0 marks a failed conversion, and the
        // milliseconds are zeroed to match. Otherwise a timestamp of 12,345,678,901 units gives
        // 1,234,567 whole milliseconds, of which 567 remain.
        const int ms = time.tm_mday != 0 ? static_cast<int>(timestamp.value / kUnitsPerMs % kMsPerSecond) : 0;
        if (has(kLogFormatDateAndTime)) {
            // std::tm counts years from 1900 and months from 0, so a time that could not be
            // converted prints as 1900-01-00 00:00:00.000. This form wins if both time flags are
            // set.
            out.print("%04d-%02d-%02d %02d:%02d:%02d.%03d ", time.tm_year + 1900, time.tm_mon + 1,
                      time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, ms);
        } else {
            out.print("%02d:%02d:%02d.%03d ", time.tm_hour, time.tm_min, time.tm_sec, ms);
        }
    }

    static void writeThread(TextWriter& out, const LogLineMetaData& line) {
        if (line.threadPoolId == kNoThreadPoolId) return out.print("T#%u ", line.threadId);
        // A strand takes precedence over the pool, whose description is then not looked up.
        if (line.strandId != 0) return out.print("T#%u S.%u ", line.threadId, line.strandId);
        SharedArray<char> pool;
        threadPoolShortStringDescFromId(line.threadPoolId, pool);
        out.print("T#%u P.%s ", line.threadId, pool ? pool.get() : "");
    }

    // False when a format has rendered to nothing.
    static bool writeMessage(TextWriter& out, unsigned key, const char* format, const LogArgs& args) {
        // Without a usable format the arguments are written plainly. If the format is merely
        // missing, the key goes first so that the line can still be identified. This path returns
        // true even if there are no arguments.
        if (key == kArgumentsOnlyLogKey || !format) {
            if (key != kArgumentsOnlyLogKey) out.print("%08x: ", key);
            out.renderPlain(args);
            return true;
        }
        // Measured after the prefix, so that a prefix alone does not keep a line whose message
        // came out empty.
        const std::size_t start = out.length();
        if (!out.render(format, args)) {
            out.write("AUF: WARNING! This log line contained format spec errors and couldn't be rendered.\n");
        }
        return out.length() != start;
    }

    const char* finish(TextWriter& out, const LogLineMetaData& line) const {
        // Takes off one newline of the message's own, so that the mark stays on the same line:
        // "done\n" becomes "done (*)\n", and a plain line does not end in two newlines.
        if (out.length() != 0 && buffer_.get()[out.length() - 1] == '\n') out.truncate(out.length() - 1);
        out.write((line.flags & LogLineMetaData::kLinesWereLost) != 0 ? " (*)\n" : "\n");
        return buffer_.get();
    }

    bool grow(std::size_t capacity) {
        // Allocates before the old buffer is let go, since format needs that one for its warning
        // if this fails. A capacity that is no larger is refused, or format could repeat without
        // progress.
        auto* const larger = capacity > capacity_ ? static_cast<char*>(qel::memMalloc(capacity)) : nullptr;
        if (!larger) return false;
        // The old text is not copied, because format renders the line anew. Writers and pointers
        // into the old buffer are dead from here on, which is why format makes its writer inside
        // the loop.
        buffer_.reset(larger);
        capacity_ = capacity;
        return true;
    }

    const unsigned flags_;
    // No timestamp divided by the units per second can reach this value, so the first line always
    // fetches the local time.
    std::uint64_t cachedSecond_ = UINT64_MAX;
    std::tm cachedTime_ = {};
    std::size_t capacity_ = kFirstCapacity;
    qel::internal::OwnedMemory<char> buffer_{static_cast<char*>(qel::memMalloc(kFirstCapacity))};
};

}  // namespace

IntrusivePtr<ILogFormatter> createStandardLogFormatter(unsigned flags) {
    const auto formatter = makeIntrusive<StandardLogFormatter>(flags);
    // Callers get null rather than a formatter without a buffer, so format can rely on having one.
    return formatter->isGood() ? formatter : nullptr;
}

}  // namespace auf
