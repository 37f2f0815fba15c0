// Reading the records of a binary log: bytes in, values out. The decoder calls neither the system nor a file,
// and the loop that feeds it reads only through the layers it is given, so that replay, tests and the fuzzer
// drive them alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "auf/auf_log2.hpp"
#include "auf/log/args.hpp"
#include "auf/log/binary/format.hpp"

namespace auf::internal::binlog {

using Bytes = std::span<const std::byte>;

// What the plain bytes at the start of a stream say.
struct StreamHeader {
    char version = kVersion2;
    std::uint32_t flags = 0;  // StreamFlags; for the first version only its layers
    std::size_t size = 0;     // of the header, which the layers do not see
    bool isNewer = false;     // written by a later version than this reader knows

    bool has(std::uint32_t flag) const { return (flags & flag) != 0; }
    // Each unit of records is read from its end, and the end marker does not end the stream.
    bool readsBackwards() const { return has(kNewestFirst) && has(kReversible); }
};

enum class HeaderResult { kOk, kNeedMore, kBadSignature };

HeaderResult parseHeader(Bytes data, StreamHeader& header);

// Why a stream cannot be read on. Some come with a number, in `Progress::detail`.
enum class DecodeError {
    kNone,
    kBadSyncByte,
    kBadMarker,  // the marker
    kBadThreadPool,
    kBadComponent,
    kUnknownArgType,  // the type
    kTooManyArgs,     // the count
    kNoTerminator,
    kTruncated,
    kRecordTooLong,
};

// One line as it was logged. Whatever it points to lasts only for the call that it is given to.
struct DecodedLine {
    std::uint64_t timeUs;  // since 1970
    std::uint32_t threadId;
    unsigned pool;  // the index of a pool definition; 0 for none
    std::uint32_t strandId;
    unsigned component;  // the id of a component definition
    const void* object;
    LogLevel level;
    bool linesWereLost;
    std::uint16_t sourceLine;  // 0 when it is not known
    unsigned key;
    const char* format;  // null when none was stored
    const LogArgs& args;
};

// Is given the records in stream order. The texts last only for the call.
class RecordSink {
public:
    virtual void defineComponent(unsigned id, const char* name, const char* instance, const char* description,
                                 bool safe, bool resetLevel) = 0;
    virtual void defineThreadPool(unsigned index, const char* description) = 0;
    virtual void nameObject(const void* object, const char* name) = 0;
    virtual void clearObjectName(const void* object) = 0;
    // kBadComponent or kBadThreadPool when the line names one that is not defined.
    virtual DecodeError line(const DecodedLine& line) = 0;

protected:
    ~RecordSink() = default;
};

// Decodes one stream, record by record, from the bytes after its header and below its layers. It keeps only
// the previous line's time and context between records, so its memory does not grow with the stream.
class BinaryLogDecoder {
public:
    // A record may not be longer than this, so that a broken stream cannot make its reader buffer without
    // end.
    static constexpr std::size_t kMaxRecordSize = 4 * 1024 * 1024;

    struct Progress {
        std::size_t consumed = 0;  // the whole records that were decoded
        DecodeError error = DecodeError::kNone;
        int detail = 0;
    };

    BinaryLogDecoder(const StreamHeader& header, RecordSink& sink);

    // Decodes the whole records at the start of `data`, and stops before one that is incomplete, at an error
    // or at the end marker. With `isLast` nothing follows `data`: an incomplete record is then an error, or
    // in a unit that is read backwards simply the end of that unit.
    Progress decode(Bytes data, bool isLast);

    // Whether the end marker was read.
    bool ended() const { return ended_; }

private:
    class Cursor;
    enum class Step { kDone, kNeedMore, kFailed };

    Step record(Cursor& in, Progress& progress);
    Step lineRecord(Cursor& in, std::uint8_t flags, Progress& progress);
    Step arguments(Cursor& in, LogArgsBuilder::Impl<64>& args, Progress& progress);

    const StreamHeader header_;
    RecordSink& sink_;
    std::uint64_t previousTimeUs_ = 0;
    std::uint32_t previousThread_ = 0;
    unsigned previousPool_ = 0;
    std::uint32_t previousStrand_ = 0;
    bool linesWereLost_ = false;
    bool ended_ = false;
    std::vector<std::wstring> wideTexts_;  // of the line being decoded
};

class LogReaderLayer;

// Decodes what `reader` gives after the header: forward in reads of `readSize` bytes (more for a long
// record), or unit by unit from the end where the header says so. False when the stream cannot be read to its
// end; `failure` then holds the decoder's error, or none where the reader failed or a unit's length does not
// fit.
bool decodeStream(LogReaderLayer& reader, const StreamHeader& header, BinaryLogDecoder& decoder,
                  BinaryLogDecoder::Progress& failure, unsigned readSize = 4096);

}  // namespace auf::internal::binlog
