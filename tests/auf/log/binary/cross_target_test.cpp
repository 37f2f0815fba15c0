// Binary logs that one target writes and the other reads. The fixtures hold what each target's writer gives
// for the same lines; each run checks that its own writer still gives exactly that, and replays both.
#include <string>
#include <vector>

#include "auf/log/file.hpp"
#include "auf/log/logmap.hpp"
#include "auf/log/text.hpp"
#include "tests/auf/log/file/line_fixture.hpp"
#include "tests/support/runtime.hpp"

namespace {

#include "tests/auf/log/binary/cross_target_logs.inc"

using auf::internal::packLogArgs;

constexpr bool kIs64Bit = sizeof(void*) == 8;
constexpr std::uint64_t kT0 = 1'700'000'000'123'456;
constexpr unsigned kKey = 0x00C0FFEE;
// A pointer that fits in 4 bytes, and one of the 64-bit target that does not.
constexpr std::uintptr_t kSmallPointer = 0x12345678;
constexpr std::uint64_t kWidePointer = 0x123456789AULL;
// A buffer's stream keeps no formats: the reader has them from a logmap.
constexpr const char* kFirstFormat = "%d of %u at %.2f dB from %s for %ls, %lld";
constexpr const char* kSecondFormat = "buffer %p, %llu";

std::string asText(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// The fixture's form, for when the writer has changed on purpose.
std::string asInitializer(const std::string& bytes) {
    std::string text;
    char hex[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02x,%c", static_cast<unsigned char>(bytes[i]),
                      i % 16 == 15 ? '\n' : ' ');
        text += hex;
    }
    return text;
}

// Lines with every kind of argument, a named object, a delta and a full time, all fixed.
std::string writeLines() {
    auf::LogComponent* const component =
        auf::createLogComponent("cross.target", "Lines that both targets write");
    std::vector<char> buffer(4096);
    unsigned written = 0;
    const auto appender =
        auf::createBinaryBufferAppender(buffer.data(), static_cast<unsigned>(buffer.size()), &written);

    test::NamingContext context;
    const auto* const object = reinterpret_cast<const void*>(kSmallPointer);
    context.name(object, "mixer");
    auto first = test::lineAt(component, kT0, auf::LL_Warning, object);
    first.line = 42;
    appender->ILogAppender_log(first, kKey, kFirstFormat,
                               packLogArgs(-7, 70000U, -3.25, "mic", L"h\u00e9", -40000LL).args(), context);

    const auto* const pointer =
        reinterpret_cast<const void*>(kIs64Bit ? static_cast<std::uintptr_t>(kWidePointer) : kSmallPointer);
    appender->ILogAppender_log(test::lineAt(component, kT0 + 3'000), kKey + 1, kSecondFormat,
                               packLogArgs(pointer, 1ULL << 40).args(), context);
    appender->ILogAppender_close();
    return {buffer.data(), written};
}

// Keeps each line that a replay gives as its text.
class Lines final : public auf::AbstractLogAppender {
public:
    Lines()
        : formatter_(auf::createStandardLogFormatter(auf::kLogFormatLevel | auf::kLogFormatObject |
                                                     auf::kLogFormatNoSourceLocation)) {}

    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        texts.push_back(formatter_->format(line, key, format, args, context));
        times.push_back(qel::usFromLocalTime(line.timestamp));
    }
    void ILogAppender_flush() override {}

    std::vector<std::string> texts;
    std::vector<std::uint64_t> times;

private:
    const auf::IntrusivePtr<auf::ILogFormatter> formatter_;
};

class CrossTarget : public test::RuntimeTest {
protected:
    std::vector<std::string> replay(const std::string& log) {
        auf::LogFactory* const factory = auf::LogFactory::createDetachedInstance();
        const auto lines = auf::makeIntrusive<Lines>();
        factory->addAppender(lines);
        auf::logmap_t logmap;
        auf::logLogmapAdd(logmap, kKey, auf::LogInfo(kFirstFormat));
        auf::logLogmapAdd(logmap, kKey + 1, auf::LogInfo(kSecondFormat));
        factory->addFilter(auf::createLogmapFilter(logmap));
        factory->addFilter(auf::createObjectNameFilter());
        EXPECT_EQ(factory->replayLogBuffer(log.data(), static_cast<unsigned>(log.size()), nullptr),
                  qel::FE_NONE);
        factory->flush();
        auf::LogFactory::destroyDetachedInstance(factory);
        EXPECT_EQ(lines->times, (std::vector<std::uint64_t>{kT0, kT0 + 3'000}));
        return lines->texts;
    }
};

TEST_F(CrossTarget, WritesWhatItsFixtureHolds) {
    const std::string fixture =
        kIs64Bit ? asText(kWrittenOnX64, sizeof kWrittenOnX64) : asText(kWrittenOnX86, sizeof kWrittenOnX86);
    const std::string written = writeLines();
    EXPECT_EQ(written, fixture) << "This target now writes:\n" << asInitializer(written);
}

TEST_F(CrossTarget, ReadsTheLogsOfBothTargets) {
    const std::string first = "[WARN] mixer@12345678: -7 of 70000 at -3.25 dB from mic for h\u00e9, -40000\n";
    // %p shows a pointer's width, and a 32-bit reader keeps the low half of one that needs 8 bytes.
    EXPECT_EQ(replay(asText(kWrittenOnX86, sizeof kWrittenOnX86)),
              (std::vector<std::string>{first, kIs64Bit ? "[DEBUG4] buffer 0000000012345678, 1099511627776\n"
                                                        : "[DEBUG4] buffer 12345678, 1099511627776\n"}));
    EXPECT_EQ(replay(asText(kWrittenOnX64, sizeof kWrittenOnX64)),
              (std::vector<std::string>{first, kIs64Bit ? "[DEBUG4] buffer 000000123456789a, 1099511627776\n"
                                                        : "[DEBUG4] buffer 3456789a, 1099511627776\n"}));
}

}  // namespace
