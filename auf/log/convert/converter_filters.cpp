#include <array>
#include <cstdint>
#include <string_view>

#include "auf/log/args/reader.hpp"
#include "auf/log/convert.hpp"
#include "auf/log/convert/format_rewrite.hpp"

namespace auf {
namespace {

using Rewrite = void (*)(std::string_view format, const LogArgs& args, std::span<char> out);

template <internal::FormatDialect kDialect>
void rewriteForTypes(std::string_view format, const LogArgs& args, std::span<char> out) {
    std::array<LogArgType, kMaxLogArgs> types;
    std::size_t count = 0;
    for (internal::LogArgsReader reader(args); !reader.atEnd();) types[count++] = reader.next().type;
    internal::convertFormatForTypes(kDialect, format, std::span(types).first(count), out);
}

void rewriteDarwin(std::string_view format, const LogArgs& /*args*/, std::span<char> out) {
    internal::convertDarwinFormat(format, out);
}

// Keeps the new format on the stack of each call, so that it needs no lock.
class FormatConverterFilter final : public AbstractLogFilter {
public:
    explicit FormatConverterFilter(Rewrite rewrite) : rewrite_(rewrite) {}

    void ILogFilter_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                        const ILogContext& context, ILogAppender& next) override {
        if (!format) return next.ILogAppender_log(line, key, format, args, context);
        std::array<char, internal::kConvertedFormatSize> converted;
        rewrite_(format, args, converted);
        // The new format lasts only for this call, so it goes on as one to be copied, never as a literal: an
        // appender that keeps lines, such as the log buffer, would keep a pointer into this stack.
        LogLineMetaData copied = line;
        copied.flags = static_cast<std::uint16_t>((copied.flags & ~LogLineMetaData::kLiteralFormat) |
                                                  LogLineMetaData::kCopiedFormat);
        next.ILogAppender_log(copied, key, converted.data(), args, context);
    }

    bool ILogFilter_isLockFree() const override { return true; }

private:
    const Rewrite rewrite_;
};

}  // namespace

IntrusivePtr<ILogFilter> createFormatStringConverterFilter() {
    return makeIntrusive<FormatConverterFilter>(&rewriteForTypes<internal::FormatDialect::kPrintf>);
}

IntrusivePtr<ILogFilter> createWinFormatStringConverterFilter() {
    return makeIntrusive<FormatConverterFilter>(&rewriteForTypes<internal::FormatDialect::kWindows>);
}

IntrusivePtr<ILogFilter> createWppFormatStringConverterFilter() {
    return createWinFormatStringConverterFilter();
}

IntrusivePtr<ILogFilter> darwin::createOjbcFormatStringConverterFilter() {
    return makeIntrusive<FormatConverterFilter>(&rewriteDarwin);
}

}  // namespace auf
