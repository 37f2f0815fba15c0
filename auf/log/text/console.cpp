/*
 * Writes formatted log lines to standard output or standard error, with a formatter from the
 * caller or with what the base class sets up by itself. The four public functions differ only in
 * these two choices, and create turns an appender that is not good into null.
 */
#include <cstdio>

#include "auf/log/text.hpp"

namespace auf {
namespace {

class ConsoleLogAppender final : public AbstractLogAppender {
public:
    // The pack holds no formatter or one, and so selects the base class's constructor.
    template <typename... Formatter>
    explicit ConsoleLogAppender(std::FILE* stream, const Formatter&... formatter)
        : AbstractLogAppender(formatter...), stream_(stream) {}

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const ILogContext& context) override {
        if (!formatter()) return;
        // A null text means that the line is to be skipped. fputs adds no line end, so the
        // formatter must supply it.
        if (const char* const text = formatter()->format(line, key, format, args, context)) {
            std::fputs(text, stream_);
        }
    }

    void ILogAppender_flush() override { std::fflush(stream_); }

private:
    // Borrowed: the appender flushes the stream but does not close it.
    std::FILE* const stream_;
};

template <typename... Formatter>
IntrusivePtr<ILogAppender> create(std::FILE* stream, const Formatter&... formatter) {
    const auto appender = makeIntrusive<ConsoleLogAppender>(stream, formatter...);
    return appender->isGood() ? appender : nullptr;
}

}  // namespace

IntrusivePtr<ILogAppender> createStdoutLogAppender() { return create(stdout); }
IntrusivePtr<ILogAppender> createStderrLogAppender() { return create(stderr); }
IntrusivePtr<ILogAppender> createStdoutLogAppender(const IntrusivePtr<ILogFormatter>& formatter) {
    return create(stdout, formatter);
}
IntrusivePtr<ILogAppender> createStderrLogAppender(const IntrusivePtr<ILogFormatter>& formatter) {
    return create(stderr, formatter);
}

}  // namespace auf
