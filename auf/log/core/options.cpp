/*
 * Keeps what callers set on the public option objects and hands it to the code that creates logs.
 * The create functions return interfaces, whose setters only store values and check nothing. The
 * reading functions cast an interface back to the class behind it and return its record, or fixed
 * defaults if there is no such class. A reader thus needs no null check of its own.
 */
#include "auf/log/core/options.hpp"

namespace auf {
namespace internal {
namespace {

constexpr unsigned char kBuiltInLogPublicKey[] = {
#include "log_public_key.inc"
};
static_assert(sizeof kBuiltInLogPublicKey == 294, "a DER SubjectPublicKeyInfo of a 2048-bit RSA key");

// One class stands behind three interfaces, so logOptionValues can read any of them with a single
// cast, whichever create made the object.
class LogOptionsImpl final : public LogFileOptions,
                             public LogBufferOptions,
                             public LogAppenderOptions,
                             public ReferenceCounted {
public:
    void setFormatter(const IntrusivePtr<ILogFormatter>& formatter) override { values.formatter = formatter; }
    void setMaxSize(std::uint32_t bytes) override { values.maxSize = bytes; }
    void setMaxRotations(int count) override { values.maxRotations = count; }
    void setCompression(int compression) override { values.compression = compression; }
    void setEncoding(int encoding) override { values.encoding = encoding; }
    void setEncryption(int encryption) override { values.encryption = encryption; }
    void setEncryptionKey(int format, const void* data, unsigned length) override {
        values.keyFormat = format;
        // The bytes are copied by length, so a key may contain zeros and the caller may free its
        // buffer. Null data gives an empty key whatever the length says, and this replaces the
        // built-in one too.
        values.key.assign(static_cast<const char*>(data), data ? length : 0);
    }
    void setFormatStringMode(int mode) override { values.formatStringMode = mode; }
    void setReverseOrder(bool reverse) override { values.reverseOrder = reverse; }
    void setLineNumbers(bool lineNumbers) override { values.lineNumbers = lineNumbers; }
    void setThreshold(LogLevel level) override { values.threshold = level; }
    void setForceThreshold(LogLevel level) override { values.forceThreshold = level; }

    LogOptionValues values;
};

class ReplayLogOptionsImpl final : public ReplayLogOptions, public ReferenceCounted {
public:
    void setDecryptionKey(int format, const void* data, unsigned length) override {
        values.keyFormat = format;
        // Null data leaves no key, which is also the state before the first call.
        values.key.assign(static_cast<const char*>(data), data ? length : 0);
    }

    ReplayLogValues values;
};

class LogMergeOptionsImpl final : public LogMergeOptions, public ReferenceCounted {
public:
    void setNewestFirst(bool value) override { newestFirst = value; }

    bool newestFirst = false;
};

}  // namespace

// Every record starts with the built-in key, including the shared defaults that logOptionValues
// returns for null.
LogOptionValues::LogOptionValues() : key(builtInLogPublicKey()) {}

const LogOptionValues& logOptionValues(const IReferenceCountable* options) {
    static const LogOptionValues kDefaults;
    // The cast gives null both for null and for an object of another class, and either way the
    // defaults apply. A record found here lives inside the options, so the reference is good only
    // as long as they are.
    const auto* const impl = dynamic_cast<const LogOptionsImpl*>(options);
    return impl ? impl->values : kDefaults;
}

const ReplayLogValues& replayLogValues(const ReplayLogOptions* options) {
    static const ReplayLogValues kDefaults;
    const auto* const impl = dynamic_cast<const ReplayLogOptionsImpl*>(options);
    return impl ? impl->values : kDefaults;
}

bool mergesNewestFirst(const LogMergeOptions* options) {
    const auto* const impl = dynamic_cast<const LogMergeOptionsImpl*>(options);
    return impl && impl->newestFirst;
}

std::string_view builtInLogPublicKey() {
    // The size is passed along because the key is binary and has no terminator.
    return {reinterpret_cast<const char*>(kBuiltInLogPublicKey), sizeof kBuiltInLogPublicKey};
}

}  // namespace internal

IntrusivePtr<LogFileOptions> LogFileOptions::create() { return makeIntrusive<internal::LogOptionsImpl>(); }
IntrusivePtr<LogBufferOptions> LogBufferOptions::create() {
    return makeIntrusive<internal::LogOptionsImpl>();
}
IntrusivePtr<LogAppenderOptions> LogAppenderOptions::create() {
    return makeIntrusive<internal::LogOptionsImpl>();
}
IntrusivePtr<ReplayLogOptions> ReplayLogOptions::create() {
    return makeIntrusive<internal::ReplayLogOptionsImpl>();
}
IntrusivePtr<LogMergeOptions> LogMergeOptions::create() {
    return makeIntrusive<internal::LogMergeOptionsImpl>();
}

}  // namespace auf
