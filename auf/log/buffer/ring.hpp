// One store of a log buffer: entries of any size in a fixed block of memory, which push the oldest ones out
// when they need the room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "auf/auf_log2.hpp"

namespace auf::internal {

enum class LogBufferEntryType : std::uint8_t {
    kLine = 1,
    kNameSet = 4,
    kNameCleared = 5,
    kFiller = 99,  // the unused end of the ring, before the entry that wrapped to its start
};

// The header of an entry, at a 4-byte boundary, with the payload right behind it.
struct LogBufferEntry {
    static constexpr std::size_t kMaxPayloadSize = 0xFFFF;

    // What an entry takes of its ring.
    static constexpr std::size_t sizeFor(std::size_t payloadSize) {
        return (sizeof(LogBufferEntry) + payloadSize + 3) & ~std::size_t{3};
    }

    std::byte* payload() { return reinterpret_cast<std::byte*>(this + 1); }
    const std::byte* payload() const { return reinterpret_cast<const std::byte*>(this + 1); }

    std::uint16_t payloadSize;
    LogBufferEntryType type;
    std::uint8_t level;  // 255 for names
};
static_assert(sizeof(LogBufferEntry) == 4);

class LogBufferRing {
public:
    // Is given each entry that is pushed out of a ring, while its bytes are still there.
    class Owner {
    public:
        virtual void pushedOut(const LogBufferRing& ring, const LogBufferEntry& entry) = 0;

    protected:
        ~Owner() = default;
    };

    // The memory is used from its first 4-byte boundary on, in whole words.
    LogBufferRing(std::span<std::byte> memory, LogLevel minimumLevel, Owner& owner);

    LogLevel minimumLevel() const { return minimumLevel_; }
    bool accepts(const LogBufferEntry& entry) const {
        return entry.type != LogBufferEntryType::kFiller && entry.level >= minimumLevel_;
    }

    // The ring that entries pushed out of this one are offered to, if any.
    LogBufferRing* next() const { return next_; }
    void setNext(LogBufferRing* next) { next_ = next; }

    // A new entry whose payload is to be filled in, made the newest by pushing out as many of the oldest as
    // it takes. Null, with nothing pushed out, for one that could not fit even into the empty ring.
    LogBufferEntry* add(LogBufferEntryType type, std::uint8_t level, std::size_t payloadSize);

    // Calls `visit` with each entry, fillers too, oldest or newest first.
    template <typename Visit>
    void forEach(bool newestFirst, Visit visit) const {
        if (!newestFirst) return forEachOldestFirst(visit);
        std::vector<const LogBufferEntry*> entries;
        forEachOldestFirst([&](const LogBufferEntry& entry) { entries.push_back(&entry); });
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) visit(**entry);
    }

private:
    template <typename Visit>
    void forEachOldestFirst(Visit visit) const {
        for (std::size_t position = oldest_; position != write_;) {
            if (position == memory_.size()) {
                position = 0;
                continue;
            }
            const LogBufferEntry& entry = at(position);
            visit(entry);
            position = entry.type == LogBufferEntryType::kFiller
                           ? memory_.size()
                           : position + LogBufferEntry::sizeFor(entry.payloadSize);
        }
    }

    LogBufferEntry& at(std::size_t position) const {
        return *reinterpret_cast<LogBufferEntry*>(&memory_[position]);
    }
    // Where an entry of that size can go now, or null.
    LogBufferEntry* place(std::size_t size);
    void pushOutOldest();

    const std::span<std::byte> memory_;
    const LogLevel minimumLevel_;
    Owner& owner_;
    LogBufferRing* next_ = nullptr;
    // The ring is empty when they are equal; otherwise the entries run from the oldest to the end of the
    // memory or to the write position, and then from the start to the write position.
    std::size_t write_ = 0;
    std::size_t oldest_ = 0;
};

}  // namespace auf::internal
