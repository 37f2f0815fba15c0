/*
 * Checks that facility, prefix and renderer survive the way from the logging call to an appender.
 * Display turns each line into a short string, such as "3+text 1", from the legacy record that the
 * context supplies, and the test compares those strings after a flush.
 */
#include "auf/log/legacy.hpp"

#include "tests/support/runtime.hpp"

namespace {

// Shows each line as a display of the legacy interface would: its facility, and its text through any
// renderer.
class Display final : public auf::AbstractLogAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        const AufLogLineMetadata* const metadata = context.legacyMetadata(line);
        // The legacy record and the line must name the same thread.
        EXPECT_EQ(auf::logLineMetadataGetThreadId(metadata), line.threadId);
        char text[64];
        char rendered[128];
        args.render(text, sizeof text, format);
        if (metadata->renderer) metadata->renderer->render(rendered, sizeof rendered, text, metadata);
        // A plus means that the line carries legacy information. "plain %d" has none, while
        // "<3text %d" has it although its broken tag stays in the text.
        lines.push_back(std::to_string(metadata->facility) +
                        (context.lookup(auf::legacyInfoKey) ? "+" : " ") +
                        (metadata->renderer ? rendered : text));
    }
    void ILogAppender_flush() override {}

    std::vector<std::string> lines;
};

using Legacy = test::RuntimeTest;

TEST_F(Legacy, LinesCarryTheirFacilityPrefixAndRendererThroughTheQueue) {
    const auto display = auf::makeIntrusive<Display>();
    auf::LogFactory::instance().addAppender(display, 0, "legacy");
    for (const char* format : {"plain %d", "<3>text %d", "<3text %d", "<>x %d"}) qel::trace(false, format, 1);

    auf::Object object;
    auf::SimpleLogLinePrefix child("Mixer", object.loggingPrefix());
    // The list is built before the loop, so it holds the object's first prefix even after that is
    // replaced. The last entry is null and leaves only the address.
    for (auf::ILogLinePrefix* prefix :
         {object.loggingPrefix(), static_cast<auf::ILogLinePrefix*>(&child), {}}) {
        object.setLoggingPrefix(prefix);
        auf::objectLog(&object, false, "%s", "hello");
    }
    // The strings are read without a lock, so all lines must have arrived first.
    auf::logFlush();

    const std::string tail =
        (testing::Message() << "(0x" << std::hex << reinterpret_cast<std::uintptr_t>(&object) << "): hello")
            .GetString();
    EXPECT_THAT(display->lines, testing::ElementsAre("1 plain 1", "3+text 1", "1+<3text 1", "0+x 1",
                                                     "1+AUF " + tail, "1+AUF.Mixer " + tail, "1+" + tail));
}

}  // namespace
