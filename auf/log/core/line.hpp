// A log line on its way, and its self-contained copy.
#pragma once

#include <cstddef>
#include <span>

#include "auf/log/appender.hpp"
#include "auf/log/legacy.hpp"

namespace auf::internal {

// It owns nothing.
struct LogLine {
    const LogLineMetaData& metadata;
    unsigned key;
    const char* format;  // may be null
    const LogArgs& args;
    const LogLegacyInfo* legacy;  // may be null
};

// The copy is: the metadata, any legacy information, the key, any format's address, the arguments with their
// strings, and the format's text unless that is a literal. It points into itself, so it cannot be moved.
class LinePacker {
public:
    explicit LinePacker(const LogLine& line);

    std::size_t size() const { return size_; }

    // Into size() bytes that are aligned to 4.
    void pack(void* memory) const;

private:
    const LogLine& line_;
    std::size_t formatSize_ = 0;
    std::size_t size_;
};

// The metadata is read in place, so the copy must be aligned as LogLineMetaData is.
LogLine unpackLine(const void* memory, std::size_t size);
// For a copy aligned only to 4: its metadata is copied into `metadata`.
LogLine unpackLine(const void* memory, std::size_t size, LogLineMetaData& metadata);

}  // namespace auf::internal
