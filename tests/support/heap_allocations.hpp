// Counts the heap allocations of one thread, whichever module of the process makes them.
//
//     const test::HeapAllocations allocations;
//     auf::post(transport, [] {});
//     EXPECT_EQ(allocations.count(), 0U);
//
// Every module that is loaded when a count begins (the test program, the library, the C and C++ runtimes,
// and the system's own libraries) has the allocating entry points that it imports replaced by counting ones
// in its import table, for good. A call into the C runtime's malloc, operator new, or the system heap from
// any module then passes through a counter, and so does the heap call that a runtime makes on a module's
// behalf. What escapes it is an allocation that a system library makes within itself, as the system's own
// loader does, and memory of the library's own pools, which it takes from the heap only when they are made.
#pragma once

namespace test {

// Counts the heap allocations that the thread which makes it makes while it exists, nested calls (operator
// new calling malloc calling the heap) once. One at a time.
class HeapAllocations {
public:
    HeapAllocations();
    ~HeapAllocations();
    HeapAllocations(const HeapAllocations&) = delete;
    HeapAllocations& operator=(const HeapAllocations&) = delete;

    unsigned count() const;

    // Import slots that held yet another function of a name than those seen before, and so count nothing.
    // They would have to be explained before a count of 0 meant anything.
    static unsigned skippedSlots();
};

}  // namespace test
