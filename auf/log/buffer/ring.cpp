#include "auf/log/buffer/ring.hpp"

#include <new>

namespace auf::internal {
namespace {

constexpr std::size_t kAlignment = 4;

std::span<std::byte> wholeWordsOf(std::span<std::byte> memory) {
    const std::size_t skipped = -reinterpret_cast<std::uintptr_t>(memory.data()) % kAlignment;
    if (memory.size() <= skipped) return {};
    const std::size_t size = (memory.size() - skipped) / kAlignment * kAlignment;
    return memory.subspan(skipped, size);
}

}  // namespace

LogBufferRing::LogBufferRing(std::span<std::byte> memory, LogLevel minimumLevel, Owner& owner)
    : memory_(wholeWordsOf(memory)), minimumLevel_(minimumLevel), owner_(owner) {}

LogBufferEntry* LogBufferRing::add(LogBufferEntryType type, std::uint8_t level, std::size_t payloadSize) {
    const std::size_t size = LogBufferEntry::sizeFor(payloadSize);
    if (payloadSize > LogBufferEntry::kMaxPayloadSize || size > memory_.size()) return nullptr;
    LogBufferEntry* entry = place(size);
    while (!entry) {
        pushOutOldest();
        entry = place(size);
    }
    return new (entry) LogBufferEntry{static_cast<std::uint16_t>(payloadSize), type, level};
}

// Within a ring that is not empty the write position never catches up with the oldest entry, so that equal
// positions mean an empty ring; and an empty ring starts again at 0, which takes any entry that fits at all.
LogBufferEntry* LogBufferRing::place(std::size_t size) {
    std::size_t position = write_;
    if (write_ < oldest_) {
        if (oldest_ - write_ <= size) return nullptr;
    } else if (memory_.size() - write_ < size) {
        if (size >= oldest_) return nullptr;
        if (write_ != memory_.size()) {
            new (&at(write_))
                LogBufferEntry{static_cast<std::uint16_t>(memory_.size() - write_ - sizeof(LogBufferEntry)),
                               LogBufferEntryType::kFiller, 0};
        }
        position = 0;
    }
    write_ = position + size;
    return &at(position);
}

void LogBufferRing::pushOutOldest() {
    const LogBufferEntry& oldest = at(oldest_);
    owner_.pushedOut(*this, oldest);
    oldest_ = oldest.type == LogBufferEntryType::kFiller
                  ? memory_.size()
                  : oldest_ + LogBufferEntry::sizeFor(oldest.payloadSize);
    if (oldest_ == write_) {
        oldest_ = write_ = 0;
    } else if (oldest_ == memory_.size()) {
        oldest_ = 0;
    }
}

}  // namespace auf::internal
