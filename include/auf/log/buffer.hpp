// The most recent lines, kept unformatted in memory until something worth a look happens.
//
//     auto options = auf::ILogBuffer::createBufferOptions();
//     options->addStore(1 << 20, auf::LL_Trace);    // the latest lines, all of them
//     options->addStore(256 << 10, auf::LL_Warning);  // and older warnings and errors
//     auto buffer = auf::createLogBuffer(options);
//     auf::LogFactory::instance().addAppender(buffer);
//     ...
//     buffer->visit(filter, *binaryFileAppender);
//
// Every line goes into the first store. A line that an older one pushes out of a store moves on to the next
// store if its level is high enough for that one, and is dropped otherwise.
#pragma once

#include <cstddef>

#include "auf/log/appender.hpp"

namespace auf {

// Memory for a log buffer's stores, which it takes once when it is made and gives back when it goes.
class VANTREL_API ILogBufferAllocator : public virtual IReferenceCountable {
public:
    // Null when there is none.
    virtual void* allocate(std::size_t size) = 0;
    virtual void deallocate(void* memory, std::size_t size) = 0;
};

// An appender that keeps lines until a visit hands them on, and gives back its stores when the last
// reference goes.
class VANTREL_API ILogBuffer : public ILogAppender {
public:
    // Read once, when a buffer is made from them. Not thread-safe.
    class VANTREL_API BufferOptions : public virtual IReferenceCountable {
    public:
        // Whether lines of components that are not safe are kept too.
        virtual void setStoreUnsafe(bool storeUnsafe) = 0;
        // A further store of `size` bytes, for lines from `level` on.
        virtual void addStore(unsigned size, LogLevel level) = 0;
        // Without one the stores come from the heap.
        virtual void setAllocator(const IntrusivePtr<ILogBufferAllocator>& allocator) = 0;
    };

    // Which lines a visit gives. Not thread-safe.
    class VANTREL_API FilterOptions : public virtual IReferenceCountable {
    public:
        // Whether lines of components that are not safe pass too.
        virtual void setIncludeUnsafe(bool includeUnsafe) = 0;
        // Whether the newest line comes first.
        virtual void setReverseOrder(bool reverse) = 0;
        // Lines of the component or below it pass from the level on. Without any, no line passes.
        virtual void addComponentLevel(LogComponent* component, LogLevel level) = 0;
    };

    // What a visit counted, added to whatever the struct held before.
    struct VisitStatistics {
        unsigned matched = 0;  // lines given to the visitor
        unsigned skipped = 0;  // lines that did not pass
        unsigned other = 0;    // name changes and the stores' unused ends
    };

    static IntrusivePtr<BufferOptions> createBufferOptions();
    static IntrusivePtr<FilterOptions> createFilterOptions();

    // Gives the kept lines that pass the filter, and the names of their objects, to the visitor, in order,
    // and returns when it has, having added to the statistics. They are given on the log thread, or else on
    // the caller's; any thread may call these but a lock-free appender or filter.
    virtual void visit(const IntrusivePtr<FilterOptions>& filter, ILogAppender& visitor,
                       VisitStatistics& statistics) = 0;
    virtual void visit(const IntrusivePtr<FilterOptions>& filter, ILogAppender& visitor) = 0;
};

// Null when a store's memory cannot be had.
VANTREL_API IntrusivePtr<ILogBuffer> createLogBuffer(const IntrusivePtr<ILogBuffer::BufferOptions>& options);

}  // namespace auf
