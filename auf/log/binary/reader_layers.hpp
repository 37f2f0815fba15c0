// The layers that a binary log is read through: a source (a file or memory) at the bottom, and above it the
// inverse of each layer that the stream's flags name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "qel/api.hpp"

namespace auf::internal::binlog {

// One caller at a time. A layer owns the layer below it.
class LogReaderLayer {
public:
    virtual ~LogReaderLayer() = default;
    // The bytes read, 0 at the end, or a negative FileError.
    virtual int read(char* buffer, unsigned length) = 0;
    // The size, or a negative FileError where the layer cannot know it.
    virtual std::int64_t size() = 0;
    // To a position from the start. A FileError: FE_NONE on success.
    virtual int seek(std::int64_t position) = 0;
};

// Reads until `length` bytes have come, the data ends or an error. Returns the count or the error.
int readFully(LogReaderLayer& layer, void* buffer, unsigned length);

// Over an open file handle, which stays the caller's.
std::unique_ptr<LogReaderLayer> createFileReader(void* file);
// Over memory, which must outlive the reader.
std::unique_ptr<LogReaderLayer> createMemoryReader(const char* data, std::size_t length);

std::unique_ptr<LogReaderLayer> createBase64Reader(std::unique_ptr<LogReaderLayer> below);
// Reads the RSA-encrypted key block at once. One that cannot take it logs why and fails every read.
std::unique_ptr<LogReaderLayer> createDecryptReader(std::unique_ptr<LogReaderLayer> below, int keyFormat,
                                                    std::string_view privateKey);
std::unique_ptr<LogReaderLayer> createInflateReader(std::unique_ptr<LogReaderLayer> below);

}  // namespace auf::internal::binlog
