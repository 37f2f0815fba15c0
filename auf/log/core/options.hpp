// The values behind the option objects of auf/log/options.hpp, for the factories that read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auf/log/options.hpp"

namespace auf::internal {

// One record behind LogFileOptions, LogBufferOptions and LogAppenderOptions, which each set a part of it.
struct LogOptionValues {
    IntrusivePtr<ILogFormatter> formatter;  // null: the global one
    std::uint32_t maxSize = 100 * 1024 * 1024;
    int maxRotations = 10;
    int compression = 0;
    int encoding = 0;
    int encryption = 0;
    int keyFormat = 1;
    std::string key;  // the built-in key until one is set
    int formatStringMode = kLogFormatStringsNever;
    bool reverseOrder = false;
    bool lineNumbers = true;
    LogLevel threshold = 0;
    LogLevel forceThreshold = kLogNothing;

    LogOptionValues();

    bool deflates() const { return compression != kLogCompressionNone; }
    bool base64() const { return encoding == kLogEncodingBase64; }
    bool encrypts() const { return encryption == kLogEncryptionAes; }
};

// Those of options made by one of the three `create`s; the defaults for null.
const LogOptionValues& logOptionValues(const IReferenceCountable* options);

struct ReplayLogValues {
    int keyFormat = 1;
    std::string key;  // empty: none
};

// Those of options made by ReplayLogOptions::create; the defaults for null.
const ReplayLogValues& replayLogValues(const ReplayLogOptions* options);

// False for null.
bool mergesNewestFirst(const LogMergeOptions* options);

// The public key that encrypted logs are written for unless their options name another: a DER
// SubjectPublicKeyInfo of a 2048-bit RSA key, chosen when the library is built.
std::string_view builtInLogPublicKey();

}  // namespace auf::internal
