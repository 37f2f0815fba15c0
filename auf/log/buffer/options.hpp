// The values behind a log buffer's option objects, for the buffer and for whoever compares settings.
#pragma once

#include <vector>

#include "auf/log/buffer.hpp"

namespace auf::internal {

struct LogBufferStore {
    unsigned size;
    LogLevel level;
};

struct LogBufferValues {
    bool storeUnsafe = false;
    std::vector<LogBufferStore> stores;  // in the order added
    IntrusivePtr<ILogBufferAllocator> allocator;
};

// Those of options made by ILogBuffer::createBufferOptions; the defaults for null.
const LogBufferValues& logBufferValues(const ILogBuffer::BufferOptions* options);

struct LogBufferFilterValues {
    struct ComponentLevel {
        LogComponent* component;
        LogLevel level;
    };

    bool includeUnsafe = false;
    bool reverseOrder = false;
    std::vector<ComponentLevel> components;

    bool passes(const LogLineMetaData& line) const;
};

// Those of options made by ILogBuffer::createFilterOptions; the defaults for null.
const LogBufferFilterValues& logBufferFilterValues(const ILogBuffer::FilterOptions* options);

}  // namespace auf::internal
