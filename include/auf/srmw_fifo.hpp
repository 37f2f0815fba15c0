// A ring of records with a single reader and many writers, which never locks or allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qel/api.hpp"

namespace auf {

// The largest record that a FIFO allocates.
inline constexpr std::size_t kMaxFifoRecordSize = 0xFFFF;

// A view of one record in a ring.
class VANTREL_API SRMWFifoRecord {
public:
    // False before the record is allocated, and after it is posted or abandoned.
    bool isGood() const { return buffer_ != nullptr; }
    bool checkInvariant() const { return true; }

    // The data, aligned to 8 bytes. Only a splittable record can have a second segment; otherwise it is null.
    void* firstSegment(unsigned& length) const;
    void* secondSegment(unsigned& length) const;
    unsigned char type() const;

    // A handle for SRMWFifo::postPtr and abandonPtr. It may be null.
    void assignDatumPublic(void*& handle) const;

private:
    friend class SRMWFifo;

    std::uint32_t position_ = 0;
    std::byte* buffer_ = nullptr;
    std::uint32_t ringSize_ = 0;
};

// What SRMWFifo::statistics reports: counts since the FIFO was made, and its read and allocation positions.
struct SRMWStats {
    unsigned allocations;
    unsigned posts;
    unsigned abandons;
    unsigned consumed;
    unsigned failedAllocations;
    unsigned readHead;
    unsigned allocationHead;
};

// Records are written and read in place, and read in the order in which they were allocated: one that is not
// yet posted holds up those behind it.
class VANTREL_API SRMWFifo {
public:
    // A ring of 2^sizeL2 bytes, from 2^4 to 2^30. One that is not good is always empty and accepts nothing.
    explicit SRMWFifo(unsigned sizeL2);
    ~SRMWFifo();
    SRMWFifo(const SRMWFifo&) = delete;
    SRMWFifo& operator=(const SRMWFifo&) = delete;

    bool isGood() const { return buffer_ != nullptr; }
    bool checkInvariant() const { return true; }

    // For any thread. False when there is no room; a record that may not be split is only sure to find room
    // in an empty ring if it is less than half its size. Each record must be posted or abandoned.
    [[nodiscard]] bool allocate(std::size_t size, unsigned char type, bool splittable,
                                SRMWFifoRecord& record);
    void post(SRMWFifoRecord& record);
    void postPtr(void* handle);
    void abandon(SRMWFifoRecord& record);
    void abandonPtr(void* handle);

    // For the reader. `get` gives the oldest record, or null, and it stays until `advance` releases it.
    SRMWFifoRecord* get();
    void advance();
    bool anyRecords() const;

    // The allocations that failed since the last call.
    unsigned readResetAllocFails();
    void statistics(SRMWStats& stats) const;
    void dump() const;

    // For stress tests: writers dawdle between claiming a record and marking it.
    void setPreemptionMode(bool on) { preemptionMode_ = on; }

private:
    bool claim(std::uint32_t size, unsigned char type, bool splittable, SRMWFifoRecord& record);
    void releaseOldest();

    std::byte* buffer_ = nullptr;
    std::uint32_t size_ = 0;
    // Byte counts that only grow, modulo 2^32.
    std::atomic<std::uint32_t> readHead_ = 0;
    std::atomic<std::uint32_t> allocationHead_ = 0;
    SRMWFifoRecord current_;
    std::atomic<unsigned> allocations_ = 0;
    std::atomic<unsigned> posts_ = 0;
    std::atomic<unsigned> abandons_ = 0;
    std::atomic<unsigned> consumed_ = 0;
    std::atomic<unsigned> failedAllocations_ = 0;
    std::atomic<bool> preemptionMode_ = false;
    std::atomic<unsigned> recentFailures_ = 0;
};

}  // namespace auf
