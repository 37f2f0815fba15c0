/*
 * Flattens a log line into one block of memory and reads it back. LinePacker works out the size
 * first, the caller provides the memory, and pack fills it from both ends: the fields from the
 * front, a copied format text at the back, the arguments in between. unpackLine walks the same
 * fields in the same order, guided by two flags that pack sets, so a change to the layout has to
 * be made on both sides.
 */
#include "auf/log/core/line.hpp"

#include <cstring>

#include "qel/strings.hpp"

namespace auf::internal {
namespace {

constexpr std::size_t kMaxFormatLength = 0xFFFF;

static_assert(sizeof(LogLineMetaData) == 32 + 2 * sizeof(void*));
static_assert(sizeof(LogLegacyInfo) == 8 + 3 * sizeof(void*));

template <typename T>
void put(char*& cursor, const T& value) {
    std::memcpy(cursor, static_cast<const void*>(&value), sizeof value);
    cursor += sizeof value;
}

// Copies the bytes because the cursor may be misaligned for T: with 8-byte pointers and no legacy
// information, the key ends at 48 + 4 = 52, and the format's address starts there.
template <typename T>
T take(const char*& cursor) {
    T value;
    std::memcpy(static_cast<void*>(&value), cursor, sizeof value);
    cursor += sizeof value;
    return value;
}

LogLine unpackBehind(const LogLineMetaData& metadata, const void* memory, std::size_t size) {
    const char* const end = static_cast<const char*>(memory) + size;
    const char* cursor = static_cast<const char*>(memory) + sizeof metadata;

    const LogLegacyInfo* legacy = nullptr;
    if ((metadata.flags & LogLineMetaData::kHasLegacyInfo) != 0) {
        legacy = reinterpret_cast<const LogLegacyInfo*>(cursor);
        cursor += sizeof *legacy;
    }
    const auto key = take<unsigned>(cursor);
    const char* const format =
        (metadata.flags & LogLineMetaData::kHasFormat) != 0 ? take<const char*>(cursor) : nullptr;
    return {metadata, key, format,
            LogArgs::createFromTransport(cursor, static_cast<std::size_t>(end - cursor)), legacy};
}

}  // namespace

LinePacker::LinePacker(const LogLine& line)
    : line_(line), size_(sizeof line.metadata + sizeof line.key + line.args.size()) {
    if (line.legacy) size_ += sizeof *line.legacy;
    if (!line.format) return;
    // A formatSize_ of 0 stands for a literal or for no format. Other text is counted with its
    // terminator, so "x=%d" adds 5 bytes, and what exceeds 65535 characters is cut off.
    if ((line.metadata.flags & LogLineMetaData::kLiteralFormat) == 0) {
        formatSize_ = qel::strnlen(line.format, kMaxFormatLength) + 1;
    }
    size_ += sizeof line.format + formatSize_;
}

void LinePacker::pack(void* memory) const {
    char* const formatCopy = static_cast<char*>(memory) + size_ - formatSize_;
    char* cursor = static_cast<char*>(memory) + sizeof(LogLineMetaData);

    LogLineMetaData metadata = line_.metadata;
    // Both flags are set anew from what is really written, since unpackBehind goes by them alone
    // to tell which fields follow.
    metadata.flags &=
        static_cast<std::uint16_t>(~(LogLineMetaData::kHasLegacyInfo | LogLineMetaData::kHasFormat));
    if (line_.legacy) {
        metadata.flags |= LogLineMetaData::kHasLegacyInfo;
        put(cursor, *line_.legacy);
    }
    put(cursor, line_.key);
    if (line_.format) {
        metadata.flags |= LogLineMetaData::kHasFormat;
        put(cursor, formatSize_ != 0 ? formatCopy : line_.format);
        if (formatSize_ != 0) qel::strlcpy(formatCopy, line_.format, formatSize_);
    }
    // Without a copied text, formatCopy is the end of the block, and the arguments get all that is
    // left.
    line_.args.cloneToTransport(cursor, static_cast<std::size_t>(formatCopy - cursor));
    std::memcpy(memory, static_cast<const void*>(&metadata), sizeof metadata);
}

LogLine unpackLine(const void* memory, std::size_t size) {
    return unpackBehind(*static_cast<const LogLineMetaData*>(memory), memory, size);
}

LogLine unpackLine(const void* memory, std::size_t size, LogLineMetaData& metadata) {
    std::memcpy(static_cast<void*>(&metadata), memory, sizeof metadata);
    return unpackBehind(metadata, memory, size);
}

}  // namespace auf::internal
