// One stage of the road from a log appender to its file or buffer.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace auf::internal {

// A stage either passes what it is given on to the one below it, transformed, or is where the bytes end up.
// Opening or closing the top stage opens or closes every stage below it first. One thread at a time uses a
// chain: the log thread, or the caller of a synchronous log.
class LogWriterLayer {
public:
    virtual ~LogWriterLayer() = default;
    // False when this stage, or one below, cannot start.
    virtual bool open() = 0;
    // Passes on what is still held, and ends the stream.
    virtual void close() = 0;
    // Passes on all that is held but for what the stream's format cannot yet express.
    virtual void flush() = 0;
    virtual void write(const void* data, std::size_t length) = 0;
    // Whether `length` more bytes still fit, with what is held.
    virtual bool room(std::size_t length) = 0;
    virtual bool isOpen() const = 0;
};

}  // namespace auf::internal
