// The bytes of a binary log, which the writer and the reader share. docs/binary-log.md describes the format.
//
// Numbers are big-endian, but for the floating-point values and the encryption block, which are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qel/api.hpp"

namespace auf::internal::binlog {

// ---- The header: "ULOG", the version, then the flag word ----

inline constexpr std::string_view kSignature = "ULOG";
inline constexpr char kVersion1 = '1';
inline constexpr char kVersion2 = '2';
inline constexpr std::size_t kHeaderSize = 9;

enum StreamFlags : std::uint32_t {
    kBase64 = 0x1,
    kDeflate = 0x2,
    kEncrypted = 0x4,
    kSyncBytes = 0x100,  // each record after the byte kSyncByte; only read
    kAlwaysSet = 0x10000,
    kNewestFirst = 0x20000,
    kReversible = 0x40000,
    kEveryByte = 0x20202020,  // bit 5 of each byte, so that the word is never mistaken for text
};
inline constexpr std::uint8_t kSyncByte = 0x12;

// ---- The encryption block, RSA-encrypted right after the header ----

inline constexpr std::size_t kKeyBlockSize = 44;
inline constexpr std::size_t kKeyBlockVersionOffset = 4;  // 1
inline constexpr std::size_t kKeyBlockTimeOffset = 8;     // Unix seconds
inline constexpr std::size_t kKeyBlockKeyOffset = 12;     // AES-128
inline constexpr std::size_t kKeyBlockIvOffset = 28;
inline constexpr std::uint32_t kKeyBlockVersion = 1;
inline constexpr std::size_t kAesBlockSize = 16;

// ---- Records ----

enum Marker : std::uint8_t {
    kComponent = 2,    // u16 id, name, instance name, description, u8 safe
    kThreadPool = 3,   // u8 index, description
    kLinesLost = 4,    // before a line that was delivered with losses pending
    kObjectName = 5,   // object (8 bytes), name
    kNameCleared = 6,  // object (8 bytes)
    kEnd = 7,
    kLine = 0x80,  // with LineFlags
};

enum LineFlags : std::uint8_t {
    kTimeDelta = 0x01,   // a signed byte of milliseconds, else 8 bytes of microseconds since 1970
    kHasContext = 0x02,  // u32 thread, u8 pool index, u16 strand
    kHasObject = 0x04,
    kHasFormat = 0x08,
    kHasSourceLine = 0x10,
};

// In a reversible stream each unit of records is followed by its length in this many bytes.
inline constexpr std::size_t kUnitTrailerSize = 2;

// The type byte of an argument. With kShort the value takes 2 bytes.
enum ArgType : std::uint8_t {
    kInt = 0x00,
    kUnsigned = 0x01,
    kLong = 0x02,
    kUnsignedLong = 0x03,
    kInt64 = 0x04,
    kUInt64 = 0x05,
    kDouble = 0x06,
    kLongDouble = 0x07,
    kString = 0x08,
    kWideString = 0x09,  // as UTF-8
    kPointer64 = 0x0A,   // 8 bytes; written for pointers that need them, which only a 64-bit library has
    kShort = 0x80,
    kPointer = 0x8A,  // 4 bytes
};

inline constexpr const char* kNullText = "(null)";

}  // namespace auf::internal::binlog
