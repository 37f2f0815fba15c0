// Log lines as text in a file.
#include "auf/log/file.hpp"
#include "auf/log/file/file_appender.hpp"
#include "auf/log/file/file_layer.hpp"
#include "qel/strings.hpp"

namespace auf {
namespace {

// A longer line is cut.
constexpr std::size_t kMaxLineLength = 0xFFFF;

// Joins the formatter to the file layer: a line is formatted, cut to the longest length, checked
// for room and then written, with a change to the next file in between when this one is full.
class TextFileLogAppender final : public internal::FileLogAppender {
public:
    TextFileLogAppender(const qel::Path& path, const internal::LogOptionValues& values)
        : FileLogAppender(values), file_(path, values.maxSize, values.maxRotations) {
        // A constructor cannot return the failure, so it shows in isGood, which the factory
        // function checks.
        file_.open();
    }

    bool isGood() const override { return file_.isOpen(); }

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const ILogContext& context) override {
        if (!file_.isOpen() || !formatter()) return;
        const char* const text = formatter()->format(line, key, format, args, context);
        if (!text) return;
        const std::size_t length = qel::strnlen_s(text, kMaxLineLength);
        if (!file_.room(length)) {
            if (file_.maxRotations() == 0) return;  // The file keeps what it has, and takes no more.
            // The new file is not asked for room again, so a line longer than the maximum size is
            // still written. If reopening fails, the write below does nothing.
            file_.reopen();
        }
        file_.write(text, length);
    }

    // These bytes are written as they come, past the formatter and the limit on line length.
    void ILogAppender_write(const void* data, std::size_t length) override {
        if (!file_.isOpen()) return;
        if (!file_.room(length)) file_.reopen();
        file_.write(data, length);
    }

    void ILogAppender_flush() override { file_.flush(); }
    void ILogAppender_close() override { file_.close(); }

private:
    internal::FileWriterLayer file_;
};

}  // namespace

IntrusivePtr<ILogAppender> createTextFileLogAppender(const qel::Path& path,
                                                     const IntrusivePtr<LogFileOptions>& options) {
    const auto appender = makeIntrusive<TextFileLogAppender>(path, internal::logOptionValues(options.get()));
    // The file was opened during construction, so a bad path gives null here instead of an
    // appender that drops its lines.
    return appender->isGood() ? appender : nullptr;
}

}  // namespace auf
