/*
 * Builds log filters that attach a text prefix to a line's legacy record and pass the line on
 * otherwise unchanged. For each line, PrefixInjector collects the parts that were asked for and
 * are there, picks a format by the resulting bit mask, renders it into a LinePrefix and gives the
 * next appender a context whose metadata points to it. Prefix and context live on the stack of
 * that one call, so nothing may keep them longer. During static initialization the object-name
 * form is also registered for three library components.
 */
#include <array>
#include <span>

#include "auf/log/args/text_writer.hpp"
#include "auf/log/core/context.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/legacy_hooks.hpp"

namespace auf {
namespace {

// By the parts that are there: bit 0 the text, 1 the object's name, 2 the object's address.
constexpr std::array<const char*, 8> kObjectNamePrefixes = {
    "", "%s", "%s", "%s.%s", "(0x%x)", "%s (0x%x)", "%s (0x%x)", "%s.%s (0x%x)"};

// By LegacyLogLinePrefixParts.
constexpr std::array<const char*, 16> kPartsPrefixes = {"",
                                                        "%s",
                                                        "%s",
                                                        "%s.%s",
                                                        "%s",
                                                        "%s.%s",
                                                        "%s.%s",
                                                        "%s.%s.%s",
                                                        "0x%08x",
                                                        "%s (0x%08x)",
                                                        "%s (0x%08x)",
                                                        "%s.%s (0x%08x)",
                                                        "%s (0x%08x)",
                                                        "%s.%s (0x%08x)",
                                                        "%s.%s (0x%08x)",
                                                        "%s.%s.%s (0x%08x)"};

// A prefix of one line, made from the parts that the format names: up to three texts, then the address.
class LinePrefix final : public ILogLinePrefix {
public:
    // The formats take their texts first and the address last. The address is therefore packed
    // every time, and a format such as "%s.%s" just has no conversion for it.
    LinePrefix(const char* format, std::span<const char* const> texts, const void* object) {
        internal::TextWriter out(text_);
        switch (texts.size()) {
        case 0: out.render(format, internal::packLogArgs(object).args()); break;
        case 1: out.render(format, internal::packLogArgs(texts[0], object).args()); break;
        case 2: out.render(format, internal::packLogArgs(texts[0], texts[1], object).args()); break;
        // PrefixInjector has three candidates for texts, so this case means exactly three.
        default: out.render(format, internal::packLogArgs(texts[0], texts[1], texts[2], object).args());
        }
    }

    const char* generateCore() override { return text_; }

private:
    // Part of the object, so a prefix needs no allocation for its text, and the pointer from
    // generateCore is good only as long as the object.
    char text_[256];
};

// Gives the line's record the prefix.
class PrefixedLogContext final : public internal::ForwardingLogContext {
public:
    PrefixedLogContext(const ILogContext& inner, ILogLinePrefix& prefix)
        : ForwardingLogContext(inner), prefix_(prefix) {}

    AufLogLineMetadata* legacyMetadata(const LogLineMetaData& line) const override {
        AufLogLineMetadata* const metadata = ForwardingLogContext::legacyMetadata(line);
        // The inner context may have no record for the line, and then there is nothing to mark.
        // The stored pointer leads to a prefix on the filter's stack.
        if (metadata) metadata->prefix = &prefix_;
        return metadata;
    }

private:
    ILogLinePrefix& prefix_;
};

// Passes each line on with a prefix made of the parts that `parts` selects and the line has.
class PrefixInjector final : public AbstractLogFilter {
public:
    PrefixInjector(const char* text, unsigned parts, std::span<const char* const> formats)
        : text_(text), parts_(parts), formats_(formats) {}

    void ILogFilter_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                        const ILogContext& context, ILogAppender& next) override {
        const char* name = nullptr;
        if (line.object) {
            // An object may have no known name. The name part then drops out, while the address
            // can still be shown.
            if (const IntrusivePtr<LogInstanceName>& known = context.objectName(line.object)) {
                name = known->text();
            }
        }
        const char* const component = line.component ? line.component->name() : nullptr;
        // The order is tied to the part bits: the loop below tests bit i for candidate i, so text,
        // component and name must stay at 0, 1 and 2.
        const char* const candidates[] = {text_, component, name};

        // The address has no candidate text, so its bit is settled here and counts only for a line
        // with an object.
        unsigned present = line.object ? (parts_ & kLegacyPrefixObjectAddress) : 0;
        const char* texts[std::size(candidates)];
        std::size_t count = 0;
        for (std::size_t i = 0; i < std::size(candidates); ++i) {
            const unsigned part = 1U << i;
            // A missing candidate is left out of both the mask and the texts, which keeps the
            // format's conversions in step with its arguments. With all parts asked for, text
            // "AUF", no component and an object named "x", the mask is 1 + 4 + 8 = 13 and the
            // texts are "AUF" and "x", for "%s.%s (0x%08x)".
            if ((parts_ & part) == 0 || !candidates[i]) continue;
            present |= part;
            texts[count++] = candidates[i];
        }
        // With no part present the mask is 0 and the format empty, so the line still gets a
        // prefix, an empty one.
        LinePrefix prefix(formats_[indexOf(present)], {texts, count}, line.object);
        next.ILogAppender_log(line, key, format, args, PrefixedLogContext(context, prefix));
    }

private:
    // The object-name form has no component, and so a shorter table.
    std::size_t indexOf(unsigned present) const {
        // The table's size tells the two forms apart; in the full table the mask is the index
        // itself.
        if (formats_.size() == kPartsPrefixes.size()) return present;
        // Closes the gap that the component's bit leaves: the name moves from 4 to 2 and the
        // address from 8 to 4. Mask 13 becomes 1 + (12 >> 1) = 7, the last entry of the shorter
        // table.
        return (present & kLegacyPrefixText) | ((present & ~3U) >> 1);
    }

    // Only the pointer is kept, so the string must outlive the filter. Null is allowed and leaves
    // the text part out.
    const char* const text_;
    const unsigned parts_;
    const std::span<const char* const> formats_;
};

// The component is not among the parts asked for, so its bit cannot be set when indexOf drops it.
IntrusivePtr<ILogFilter> makeObjectNameInjector(const char* text) {
    return makeIntrusive<PrefixInjector>(
        text, kLegacyPrefixText | kLegacyPrefixObjectName | kLegacyPrefixObjectAddress, kObjectNamePrefixes);
}

// Hooks see the library's own objects as "AUF.name (0x...)", and so on.
const bool g_installedLibraryPrefixes = [] {
    constexpr const char* kLibraryPrefixes[][2] = {{"auf", "AUF"}, {"vtnet", "VTNET"}, {"qel", "QEL"}};
    for (const auto& [component, text] : kLibraryPrefixes) {
        LogFactory::instance().addFilter(makeObjectNameInjector(text),
                                         kLogInstallPermanent | kLogInstallLegacy, component);
    }
    // The value has no meaning of its own; it gives the lambda something to initialize the
    // constant with, which is what makes the loop run at static initialization.
    return true;
}();

}  // namespace

IntrusivePtr<ILogFilter> createLegacyLogLineObjectNamePrefixInjector(const char* text) {
    return makeObjectNameInjector(text);
}

IntrusivePtr<ILogFilter> createLegacyLogLinePrefixInjector(const char* text, unsigned parts) {
    // Unknown bits in `parts` do no harm to the table index, since the mask is built only from
    // bits that are tested one by one.
    return makeIntrusive<PrefixInjector>(text, parts, kPartsPrefixes);
}

}  // namespace auf
