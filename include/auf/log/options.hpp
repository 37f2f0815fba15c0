// What file appenders, buffer appenders, replays and merges are made with.
//
// Each `create` gives a new object with the defaults below. Set it, then give it to a factory, which copies
// what it needs: later changes do not reach what was made from it. Not thread-safe.
#pragma once

#include <cstdint>

#include "auf/log/appender.hpp"

namespace auf {

// Compression: every other value deflates.
inline constexpr int kLogCompressionNone = 2;
// Encoding: the stream after the header is Base64 text.
inline constexpr int kLogEncodingBase64 = 1;
// Encryption: AES-128 under a session key that only the holder of the private key can read.
inline constexpr int kLogEncryptionAes = 1;

// Which lines of a binary log carry their format, for readers without a logmap.
enum LogFormatStringMode : int {
    kLogFormatStringsNever = 0,
    kLogFormatStringsWithoutKey = 1,  // only those whose key is kNoLogKey
    kLogFormatStringsAlways = 2,
};

// For text and binary log files.
class VANTREL_API LogFileOptions : public virtual IReferenceCountable {
public:
    // The global formatter; 100 MiB a file and 10 earlier files kept; deflated, neither encoded nor
    // encrypted; encrypted, if at all, for the library's built-in key; no formats but line numbers; every
    // level, and no forcing.
    static IntrusivePtr<LogFileOptions> create();

    virtual void setFormatter(const IntrusivePtr<ILogFormatter>& formatter) = 0;
    // 0 means no limit.
    virtual void setMaxSize(std::uint32_t bytes) = 0;
    // The numbered files that are kept besides the current one. With 0 a full file takes no more lines.
    virtual void setMaxRotations(int count) = 0;
    virtual void setCompression(int compression) = 0;
    virtual void setEncoding(int encoding) = 0;
    virtual void setEncryption(int encryption) = 0;
    // A public RSA key: PEM text with format 0, any other format DER bytes. The bytes are copied.
    virtual void setEncryptionKey(int format, const void* data, unsigned length) = 0;
    virtual void setFormatStringMode(int mode) = 0;
    // Whether a replay is to give the lines newest first.
    virtual void setReverseOrder(bool reverse) = 0;
    virtual void setLineNumbers(bool lineNumbers) = 0;
    virtual void setThreshold(LogLevel level) = 0;
    virtual void setForceThreshold(LogLevel level) = 0;
};

// For binary logs written into memory. The defaults are those of LogFileOptions.
class VANTREL_API LogBufferOptions : public virtual IReferenceCountable {
public:
    static IntrusivePtr<LogBufferOptions> create();

    virtual void setFormatter(const IntrusivePtr<ILogFormatter>& formatter) = 0;
    virtual void setCompression(int compression) = 0;
    virtual void setEncoding(int encoding) = 0;
    virtual void setEncryption(int encryption) = 0;
    virtual void setEncryptionKey(int format, const void* data, unsigned length) = 0;
    virtual void setReverseOrder(bool reverse) = 0;
    virtual void setLineNumbers(bool lineNumbers) = 0;
};

// For reading binary logs back.
class VANTREL_API ReplayLogOptions : public virtual IReferenceCountable {
public:
    // No key, so an encrypted log cannot be read.
    static IntrusivePtr<ReplayLogOptions> create();

    // The private RSA key of encrypted logs: PEM text with format 0, any other format DER bytes. Copied.
    virtual void setDecryptionKey(int format, const void* data, unsigned length) = 0;
};

// For merging logs; see auf/log/merge.hpp.
class VANTREL_API LogMergeOptions : public virtual IReferenceCountable {
public:
    // Oldest first.
    static IntrusivePtr<LogMergeOptions> create();

    // Whether the inputs come newest first, and the merge is to give the newest line first.
    virtual void setNewestFirst(bool newestFirst) = 0;
};

}  // namespace auf
