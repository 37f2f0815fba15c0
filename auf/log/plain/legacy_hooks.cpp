/*
 * Passes log lines as text to callbacks, and supplies a callback that writes them to stdout.
 * install wraps a callback in an appender, registers it with the LogFactory and gives the caller a
 * reference to it as an opaque handle, which aufLogHookRemove takes back. The appenders get their
 * formatter from one shared holder. The stdout path remembers the previous text between calls, so
 * that pieces of one line get a single time and thread tag.
 */
#include "auf/log/legacy_hooks.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "auf/log/args/text_writer.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/plain/legacy_logging.hpp"
#include "auf/log/text.hpp"
#include "auf/transport.hpp"

// Counts hooks from the two install functions; it goes up after the appender is added and down
// after it is removed.
constinit std::atomic<int> g_aufLogNumHooks = 0;

namespace auf {
namespace {

constexpr unsigned kNotOnAPool = 0xFFFFFFFF;

// Every hook renders its lines through one formatter, which the first makes. They are called one at a time.
class SharedHookFormatter {
public:
    IntrusivePtr<ILogFormatter> get() {
        const std::lock_guard lock(mutex_);
        if (!formatter_) formatter_ = createStandardLogFormatter(kLogFormatNoSourceLocation);
        return formatter_;
    }

    void release() {
        // Declared before the lock so that it is destroyed after the unlock; if this is the last
        // reference, the formatter goes away without the mutex held.
        IntrusivePtr<ILogFormatter> released;
        const std::lock_guard lock(mutex_);
        released = std::move(formatter_);
    }

private:
    UncheckedMutex mutex_{"Legacy log hook formatter"};
    IntrusivePtr<ILogFormatter> formatter_;
};

SharedHookFormatter g_hookFormatter;

class LegacyLogHookAppender final : public AbstractLogAppender {
public:
    LegacyLogHookAppender(AufLogHookCallback callback, AufLogHookCallbackEx callbackEx, void* userData)
        : AbstractLogAppender(g_hookFormatter.get()),
          callback_(callback),
          callbackEx_(callbackEx),
          userData_(userData) {}

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const ILogContext& context) override {
        const char* text = formatter()->format(line, key, format, args, context);
        // Without a formatted text there is nothing to pass on, and a null text would look like a
        // flush to an extended callback.
        if (!text) return;
        const AufLogLineMetadata* const metadata = context.legacyMetadata(line);
        std::string piece;
        if (isPieceOfALine(line, format, metadata) && std::string_view(text).ends_with('\n')) {
            // The text is const, so the newline is dropped from a copy, which has to live until
            // the callback returns.
            piece.assign(text, std::strlen(text) - 1);
            text = piece.c_str();
        }
        if (callback_) {
            // This callback gets no metadata, just the facility, which is 1 for a line without
            // metadata.
            callback_(line.threadId, line.timestamp, metadata ? metadata->facility : 1, text, userData_);
        } else {
            callbackEx_(text, metadata, userData_);
        }
    }

    void ILogAppender_flush() override {
        // A null text is the signal to flush. aufLogHookStdout then writes an empty string and
        // flushes stdout. The plain callback has no such signal.
        if (callbackEx_) callbackEx_(nullptr, nullptr, userData_);
    }

    LogLevel ILogAppender_threshold() const override { return 0; }
    LogLevel ILogAppender_forceThreshold() const override { return LL_Debug4; }

    // ILogAppender_log calls callbackEx_ unchecked when callback_ is null, so a hook with neither
    // must be turned away here.
    bool isGood() const override { return AbstractLogAppender::isGood() && (callback_ || callbackEx_); }

    void setInstallation(InstalledLogAppender* installed) { installed_ = installed; }
    InstalledLogAppender* installation() const { return installed_; }

private:
    // A legacy line that its caller marked as a piece loses the newline that the formatter gave it, unless
    // its own format ends with one.
    static bool isPieceOfALine(const LogLineMetaData& line, const char* format,
                               const AufLogLineMetadata* metadata) {
        if ((line.flags & LogLineMetaData::kLiteralFormat) != 0 || !format || !metadata ||
            metadata->lineFlag != 0) {
            return false;
        }
        // For a piece, the format "a" is delivered as "a" without the formatter's newline, while
        // "a\n" keeps its newline.
        const std::string_view text(format);
        return !text.ends_with('\n');
    }

    const AufLogHookCallback callback_;
    const AufLogHookCallbackEx callbackEx_;
    void* const userData_;
    InstalledLogAppender* installed_ = nullptr;
};

void* install(IntrusivePtr<LegacyLogHookAppender> hook) {
    if (!hook->isGood()) return nullptr;
    // Lines may arrive before the installation is stored; that does no harm, as logging does not
    // read it.
    hook->setInstallation(LogFactory::instance().addAppender(hook, kLogInstallLegacy));
    ++g_aufLogNumHooks;
    // The reference is not dropped here: it now belongs to the handle, until aufLogHookRemove
    // adopts it.
    return hook.detach();
}

// What aufLogLineExample last saw.
struct ExampleState {
    // Starts as true so that the first line with metadata gets a time and a tag.
    bool endedLine = true;
    ContextId context = {kNotOnAPool, kNotOnAPool, 0};
    ILogLinePrefix* prefix = nullptr;
    ILogLineRenderer* renderer = nullptr;

    bool isSameLine(const AufLogLineMetadata& metadata) const {
        return !endedLine && context.threadId == metadata.context.threadId &&
               context.threadPoolId == metadata.context.threadPoolId &&
               context.strandId == metadata.context.strandId && prefix == metadata.prefix &&
               renderer == metadata.renderer;
    }
};

// Writes "T#7" for a thread outside a pool, "T#7 S.3" on a strand, and otherwise "T#7 P." with the
// pool's description, or "?" if there is none.
void writeThreadTag(const ContextId& context, std::span<char> out) {
    internal::TextWriter tag(out);
    if (context.threadPoolId == kNotOnAPool) {
        tag.print("T#%u", context.threadId);
    } else if (context.strandId != 0) {
        tag.print("T#%u S.%u", context.threadId, context.strandId);
    } else {
        SharedArray<char> pool;
        threadPoolShortStringDescFromId(context.threadPoolId, pool);
        tag.print("T#%u P.%s", context.threadId, pool.get() ? pool.get() : "?");
    }
}

}  // namespace

// The wrappers are neither registered nor counted here; that is the difference from the install
// functions.
IntrusivePtr<ILogAppender> createLegacyLogHookWrapper(AufLogHookCallback callback, void* userData) {
    return makeIntrusive<LegacyLogHookAppender>(callback, nullptr, userData);
}

IntrusivePtr<ILogAppender> createLegacyLogHookWrapper(AufLogHookCallbackEx callback, void* userData) {
    return makeIntrusive<LegacyLogHookAppender>(nullptr, callback, userData);
}

void internal::releaseSharedHookFormatter() { g_hookFormatter.release(); }

}  // namespace auf

using auf::LegacyLogHookAppender;

void* aufLogHookInstall(AufLogHookCallback callback, void* userData) {
    return auf::install(auf::makeIntrusive<LegacyLogHookAppender>(callback, nullptr, userData));
}

void* aufLogHookInstallEx(AufLogHookCallbackEx callback, void* userData) {
    return auf::install(auf::makeIntrusive<LegacyLogHookAppender>(nullptr, callback, userData));
}

// Null is ignored. Any other handle must come from an install function and be removed once, since
// its reference is given up here. Holding it in owned keeps the appender alive until
// removeAppender has returned.
void aufLogHookRemove(void* hook) {
    if (!hook) return;
    auto owned = auf::IntrusivePtr<LegacyLogHookAppender>::adopt(static_cast<LegacyLogHookAppender*>(hook));
    auf::LogFactory::instance().removeAppender(owned->installation());
    --g_aufLogNumHooks;
}

void aufLogHookStdout(const char* text, const AufLogLineMetadata* metadata, void* /*userData*/) {
    std::fputs(aufLogLineExample(text, metadata), stdout);
    std::fflush(stdout);
}

// Returns either text itself or a static buffer that the next call overwrites. The remembered
// state is static too and has no lock, so calls must not overlap.
const char* aufLogLineExample(const char* text, const AufLogLineMetadata* metadata) {
    static auf::ExampleState last;
    static char line[2046];
    if (!text) return "";

    const std::size_t length = std::strlen(text);
    const bool endsLine = length != 0 && text[length - 1] == '\n';
    const bool continues = metadata && last.isSameLine(*metadata);
    // Every text counts, or one that ends a continued line would leave the next one without its head.
    last.endedLine = endsLine;
    // A continued piece, or a text without metadata, goes out unchanged, with no time or tag.
    if (continues || !metadata) return text;
    last = {endsLine, metadata->context, metadata->prefix, metadata->renderer};

    std::tm time = {};
    const int milliseconds = qel::localTime(metadata->timestamp, &time);
    char tag[128];
    auf::writeThreadTag(metadata->context, tag);
    auf::internal::TextWriter out(line);
    out.print("%02d:%02d:%02d.%03d %s ", time.tm_hour, time.tm_min, time.tm_sec, milliseconds, tag);
    if (metadata->renderer) {
        // The limit leaves the renderer at least one byte, even if the head alone has filled the
        // buffer.
        const std::span<char> rest = std::span(line).subspan(std::min(out.length(), sizeof line - 1));
        metadata->renderer->render(rest.data(), rest.size(), text, metadata);
        line[sizeof line - 1] = '\0';  // A renderer that fills its room need not have ended it.
    } else if (metadata->prefix) {
        const char* const prefix = metadata->prefix->generateCore();
        out.print("%s: %s", prefix ? prefix : "", text);
    } else {
        out.write(text);
    }
    // Writes to bytes 2044 and 2045, the last two. A shorter line has its own terminator before
    // them and is not changed.
    if (endsLine) std::memcpy(line + sizeof line - 2, "\n", 2);  // A line that was cut still ends.
    return line;
}
