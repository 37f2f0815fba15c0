// A record at position p is a 4-byte header just before p, and its data from p on. If the data would cross
// the end of the ring and may not be split, they start at the beginning instead and the gap counts as
// padding.
//
// The reader zeroes what it releases. So a header that has been claimed but not yet written reads as free, as
// does the place of the next header in an empty ring, and the reader never needs the writers' head.
#include "auf/srmw_fifo.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "auf/lifecycle/log.hpp"
#include "platform/debug/dump_memory.hpp"
#include "qel/memory.hpp"

namespace auf {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr unsigned kMinSizeL2 = 4;
constexpr unsigned kMaxSizeL2 = 30;
constexpr std::uint32_t kAlignment = 8;
constexpr unsigned kLengthBits = 17;

enum class RecordState : std::uint32_t { kFree = 0, kAllocated = 1, kPosted = 2, kAbandoned = 3 };

struct Header {
    RecordState state : 2;
    std::uint32_t type : 8;
    std::uint32_t padded : 1;
    std::uint32_t unused : 4;
    std::uint32_t length : kLengthBits;  // of the data and the padding

    bool isFinished() const { return state == RecordState::kPosted || state == RecordState::kAbandoned; }
};

constexpr std::uint32_t kHeaderSize = sizeof(Header);
constexpr std::uint32_t kMaxLength = (1U << kLengthBits) - 1;

constexpr std::uint32_t spanOf(std::uint32_t length) {
    return (kHeaderSize + length + kAlignment - 1) & ~(kAlignment - 1);
}

// Turns positions into places in the buffer.
struct Ring {
    std::byte* buffer;
    std::uint32_t size;

    std::byte* at(std::uint32_t position) const { return buffer + (position & (size - 1)); }
    std::uint32_t toEnd(std::uint32_t position) const { return size - (position & (size - 1)); }

    std::atomic_ref<std::uint32_t> headerWord(std::uint32_t position) const {
        return std::atomic_ref(*reinterpret_cast<std::uint32_t*>(at(position - kHeaderSize)));
    }

    Header header(std::uint32_t position) const {
        return buffer ? std::bit_cast<Header>(headerWord(position).load(std::memory_order_acquire))
                      : Header{};
    }

    void setHeader(std::uint32_t position, Header header) const {
        headerWord(position).store(std::bit_cast<std::uint32_t>(header), std::memory_order_release);
    }

    void finish(void* handle, RecordState state) const {
        const auto position = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
        Header finished = header(position);
        finished.state = state;
        setHeader(position, finished);
    }
};

void dawdle() {
    for (volatile int countdown = 1'000'000; countdown > 0;) countdown = countdown - 1;
}

}  // namespace

void* SRMWFifoRecord::firstSegment(unsigned& length) const {
    const Ring ring{buffer_, ringSize_};
    const Header header = ring.header(position_);
    if (header.padded) {
        length = header.length - ring.toEnd(position_);
        return buffer_;
    }
    length = std::min<unsigned>(header.length, ring.toEnd(position_));
    return ring.at(position_);
}

void* SRMWFifoRecord::secondSegment(unsigned& length) const {
    const Ring ring{buffer_, ringSize_};
    const Header header = ring.header(position_);
    const bool wraps = !header.padded && header.length > ring.toEnd(position_);
    length = wraps ? header.length - ring.toEnd(position_) : 0;
    return wraps ? buffer_ : nullptr;
}

unsigned char SRMWFifoRecord::type() const { return Ring{buffer_, ringSize_}.header(position_).type; }

void SRMWFifoRecord::assignDatumPublic(void*& handle) const {
    handle = reinterpret_cast<void*>(std::uintptr_t{position_});
}

SRMWFifo::SRMWFifo(unsigned sizeL2) {
    if (sizeL2 < kMinSizeL2 || sizeL2 > kMaxSizeL2) return;
    buffer_ = static_cast<std::byte*>(qel::memMalloc(std::size_t{1} << sizeL2));
    if (!buffer_) return;
    size_ = 1U << sizeL2;
    std::memset(buffer_, 0, size_);
    readHead_ = allocationHead_ = size_ - kAlignment;
}

SRMWFifo::~SRMWFifo() { qel::memFree(buffer_); }

bool SRMWFifo::allocate(std::size_t size, unsigned char type, bool splittable, SRMWFifoRecord& record) {
    if (isGood() && size <= kMaxFifoRecordSize &&
        claim(static_cast<std::uint32_t>(size), type, splittable, record)) {
        allocations_.fetch_add(1, kRelaxed);
        return true;
    }
    failedAllocations_.fetch_add(1, kRelaxed);
    recentFailures_.fetch_add(1, kRelaxed);
    return false;
}

bool SRMWFifo::claim(std::uint32_t size, unsigned char type, bool splittable, SRMWFifoRecord& record) {
    const Ring ring{buffer_, size_};
    const std::uint32_t span = spanOf(size);
    std::uint32_t position = allocationHead_.load(kRelaxed);
    std::uint32_t padding = 0;
    do {
        // The length can only outgrow its field when the gap is larger than the data, which then fit into it.
        const std::uint32_t gap = ring.toEnd(position);
        padding = !splittable && span >= gap && size + gap <= kMaxLength ? gap : 0;

        // Negative if the reader has overtaken a stale position; the exchange then fails.
        const auto used = static_cast<std::int32_t>(position - readHead_.load(std::memory_order_acquire));
        if (std::int64_t{used} + span + padding > size_) return false;
    } while (!allocationHead_.compare_exchange_weak(position, position + span + padding, kRelaxed));

    if (preemptionMode_.load(kRelaxed)) dawdle();
    Header header = {};
    header.state = RecordState::kAllocated;
    header.type = type;
    header.padded = padding != 0;
    header.length = (size + padding) & kMaxLength;
    ring.setHeader(position, header);
    record.position_ = position;
    record.buffer_ = buffer_;
    record.ringSize_ = size_;
    return true;
}

void SRMWFifo::postPtr(void* handle) {
    posts_.fetch_add(1, kRelaxed);
    Ring{buffer_, size_}.finish(handle, RecordState::kPosted);
}

void SRMWFifo::abandonPtr(void* handle) {
    abandons_.fetch_add(1, kRelaxed);
    Ring{buffer_, size_}.finish(handle, RecordState::kAbandoned);
}

void SRMWFifo::post(SRMWFifoRecord& record) {
    void* handle = nullptr;
    std::exchange(record, {}).assignDatumPublic(handle);
    postPtr(handle);
}

void SRMWFifo::abandon(SRMWFifoRecord& record) {
    void* handle = nullptr;
    std::exchange(record, {}).assignDatumPublic(handle);
    abandonPtr(handle);
}

SRMWFifoRecord* SRMWFifo::get() {
    while (true) {
        const std::uint32_t position = readHead_.load(kRelaxed);
        const Header header = Ring{buffer_, size_}.header(position);
        if (!header.isFinished()) return nullptr;
        if (header.state == RecordState::kPosted) {
            current_.position_ = position;
            current_.buffer_ = buffer_;
            current_.ringSize_ = size_;
            return &current_;
        }
        releaseOldest();
    }
}

bool SRMWFifo::anyRecords() const {
    return Ring{buffer_, size_}.header(readHead_.load(kRelaxed)).isFinished();
}

void SRMWFifo::advance() {
    if (!anyRecords()) return;
    releaseOldest();
    consumed_.store(consumed_.load(kRelaxed) + 1, kRelaxed);
}

void SRMWFifo::releaseOldest() {
    const Ring ring{buffer_, size_};
    const std::uint32_t position = readHead_.load(kRelaxed);
    const std::uint32_t span = spanOf(ring.header(position).length);
    const std::uint32_t beforeEnd = std::min(span, ring.toEnd(position - kHeaderSize));
    std::memset(ring.at(position - kHeaderSize), 0, beforeEnd);
    std::memset(buffer_, 0, span - beforeEnd);
    readHead_.store(position + span, std::memory_order_release);
}

unsigned SRMWFifo::readResetAllocFails() { return recentFailures_.exchange(0, kRelaxed); }

void SRMWFifo::statistics(SRMWStats& stats) const {
    stats = {allocations_, posts_, abandons_, consumed_, failedAllocations_, readHead_, allocationHead_};
}

void SRMWFifo::dump() const {
    AUF_LOG(g_aufLog, LL_Debug4, "SRMWFifo@%p:\n", this);
    AUF_LOG(g_aufLog, LL_Debug4, "Size = %u Heads = { r = %u a = %u }\n", size_, readHead_.load(),
            allocationHead_.load());
    AUF_LOG(g_aufLog, LL_Debug4, "AllocFails = %u\n", recentFailures_.load());
    qel::internal::dumpMemory(buffer_, size_);
    logFlush();
}

}  // namespace auf
