#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "auf/call.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/log/buffer/options.hpp"
#include "auf/log/buffer/ring.hpp"
#include "auf/log/core/context.hpp"
#include "auf/log/core/line.hpp"
#include "auf/log/core/router.hpp"

namespace auf {
namespace {

using internal::LogBufferEntry;
using internal::LogBufferRing;
using internal::LogObjectNames;
using EntryType = internal::LogBufferEntryType;

constexpr std::uint8_t kNameLevel = 255;

// The payload of a name's entry, which holds a reference to the name.
struct NameEvent {
    const void* object;
    LogInstanceName* name;
};

NameEvent nameEventOf(const LogBufferEntry& entry) {
    NameEvent event;
    std::memcpy(static_cast<void*>(&event), entry.payload(), sizeof event);
    return event;
}

bool isName(const LogBufferEntry& entry) {
    return entry.type == EntryType::kNameSet || entry.type == EntryType::kNameCleared;
}

std::uint8_t levelOfEntry(LogLevel level) { return static_cast<std::uint8_t>(std::clamp(level, 0, 255)); }

class HeapAllocator final : public ILogBufferAllocator, public ReferenceCounted {
public:
    void* allocate(std::size_t size) override { return new (std::nothrow) std::byte[size]; }
    void deallocate(void* memory, std::size_t /*size*/) override { delete[] static_cast<std::byte*>(memory); }
};

class LogBufferImpl final : public ILogBuffer, public ReferenceCounted, private LogBufferRing::Owner {
public:
    explicit LogBufferImpl(const internal::LogBufferValues& values);
    ~LogBufferImpl() override;

    bool isGood() const { return good_; }

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const ILogContext& context) override;
    void ILogAppender_flush() override {}
    void ILogAppender_setObjectName(const void* /*object*/, const char* /*name*/) override {}
    void ILogAppender_clearObjectName(const void* object) override;
    LogLevel ILogAppender_threshold() const override { return 0; }
    bool ILogAppender_isLockFree() const override { return false; }
    LogLevel ILogAppender_forceThreshold() const override { return kLogNeverForce; }

    void visit(const IntrusivePtr<FilterOptions>& filter, ILogAppender& visitor,
               VisitStatistics& statistics) override;
    void visit(const IntrusivePtr<FilterOptions>& filter, ILogAppender& visitor) override {
        VisitStatistics statistics;
        visit(filter, visitor, statistics);
    }

private:
    struct Memory {
        void* block;
        std::size_t size;
    };

    void storeLine(LogBufferRing& ring, const internal::LogLine& line);
    void storeName(LogBufferRing& ring, EntryType type, const void* object,
                   IntrusivePtr<LogInstanceName> name);
    void pushedOut(const LogBufferRing& ring, const LogBufferEntry& entry) override;
    void moveOn(LogBufferRing& next, const LogBufferEntry& entry);
    void forget(EntryType type, const void* object, IntrusivePtr<LogInstanceName> name);
    void walk(const internal::LogBufferFilterValues& filter, ILogAppender& visitor,
              VisitStatistics& statistics) const;

    const bool storeUnsafe_;
    const IntrusivePtr<ILogBufferAllocator> allocator_;
    std::vector<Memory> memory_;
    std::vector<LogBufferRing> rings_;  // first to last
    LogObjectNames currentNames_;       // as the newest entries leave them
    LogObjectNames baseNames_;          // as they were before the oldest entry
    bool good_ = true;
};

LogBufferImpl::LogBufferImpl(const internal::LogBufferValues& values)
    : storeUnsafe_(values.storeUnsafe),
      allocator_(values.allocator ? values.allocator : makeIntrusive<HeapAllocator>()) {
    memory_.reserve(values.stores.size());
    rings_.reserve(values.stores.size());
    for (const internal::LogBufferStore& store : values.stores) {
        const Memory memory{store.size != 0 ? allocator_->allocate(store.size) : nullptr, store.size};
        if (memory.size != 0 && !memory.block) {
            good_ = false;
            return;
        }
        memory_.push_back(memory);
        rings_.emplace_back(std::span(static_cast<std::byte*>(memory.block), memory.size), store.level,
                            static_cast<LogBufferRing::Owner&>(*this));
        if (rings_.size() > 1) rings_[rings_.size() - 2].setNext(&rings_.back());
    }
}

LogBufferImpl::~LogBufferImpl() {
    for (const LogBufferRing& ring : rings_) {
        ring.forEach(false, [](const LogBufferEntry& entry) {
            if (isName(entry)) intrusive_ptr_release(nameEventOf(entry).name);
        });
    }
    for (const Memory& memory : memory_) {
        if (memory.block) allocator_->deallocate(memory.block, memory.size);
    }
}

// ---- Storing ----

void LogBufferImpl::ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format,
                                     const LogArgs& args, const ILogContext& context) {
    if (rings_.empty() || (!storeUnsafe_ && !line.component->isSafe())) return;
    LogBufferRing& first = rings_.front();
    if (line.level < first.minimumLevel()) return;
    if (line.object && !currentNames_.contains(line.object)) {
        if (const IntrusivePtr<LogInstanceName>& name = context.objectName(line.object)) {
            currentNames_.emplace(line.object, name);
            storeName(first, EntryType::kNameSet, line.object, name);
        }
    }
    // A line with a key finds its format through the key.
    storeLine(first, {line, key, key == kNoLogKey ? format : nullptr, args, nullptr});
}

void LogBufferImpl::ILogAppender_clearObjectName(const void* object) {
    const auto named = currentNames_.find(object);
    if (named == currentNames_.end()) return;
    IntrusivePtr<LogInstanceName> name = std::move(named->second);
    currentNames_.erase(named);
    storeName(rings_.front(), EntryType::kNameCleared, object, std::move(name));
}

void LogBufferImpl::storeLine(LogBufferRing& ring, const internal::LogLine& line) {
    const internal::LinePacker packer(line);
    LogBufferEntry* const entry =
        ring.add(EntryType::kLine, levelOfEntry(line.metadata.level), packer.size());
    if (entry) packer.pack(entry->payload());
}

void LogBufferImpl::storeName(LogBufferRing& ring, EntryType type, const void* object,
                              IntrusivePtr<LogInstanceName> name) {
    LogBufferEntry* const entry = ring.add(type, kNameLevel, sizeof(NameEvent));
    if (!entry) return forget(type, object, std::move(name));
    const NameEvent event{object, name.detach()};
    std::memcpy(entry->payload(), static_cast<const void*>(&event), sizeof event);
}

void LogBufferImpl::pushedOut(const LogBufferRing& ring, const LogBufferEntry& entry) {
    LogBufferRing* const next = ring.next();
    if (next && next->accepts(entry)) return moveOn(*next, entry);
    if (isName(entry)) {
        const NameEvent event = nameEventOf(entry);
        forget(entry.type, event.object, IntrusivePtr<LogInstanceName>::adopt(event.name));
    }
}

void LogBufferImpl::moveOn(LogBufferRing& next, const LogBufferEntry& entry) {
    if (isName(entry)) {
        const NameEvent event = nameEventOf(entry);
        storeName(next, entry.type, event.object, IntrusivePtr<LogInstanceName>::adopt(event.name));
    } else {
        // Copied anew, since its strings and any format lie in the entry itself.
        LogLineMetaData metadata;
        storeLine(next, internal::unpackLine(entry.payload(), entry.payloadSize, metadata));
    }
}

// The name event is no longer kept, so the names before the oldest entry change by it.
void LogBufferImpl::forget(EntryType type, const void* object, IntrusivePtr<LogInstanceName> name) {
    if (type == EntryType::kNameSet) {
        baseNames_.insert_or_assign(object, std::move(name));
    } else {
        baseNames_.erase(object);
    }
}

// ---- Visiting ----

void LogBufferImpl::visit(const IntrusivePtr<FilterOptions>& filter, ILogAppender& visitor,
                          VisitStatistics& statistics) {
    const internal::LogBufferFilterValues& values = internal::logBufferFilterValues(filter.get());
    const auto walkHere = [&] { walk(values, visitor, statistics); };
    internal::Closure<Call, decltype(walkHere)> work(walkHere);
    LogFactory::instance().router().runAsNormalChain(work);
}

void LogBufferImpl::walk(const internal::LogBufferFilterValues& filter, ILogAppender& visitor,
                         VisitStatistics& statistics) const {
    const bool reverse = filter.reverseOrder;
    if (reverse) {
        AUF_LOG(g_aufLog, LL_Debug4, "Visiting log buffer reverse order");
    } else {
        AUF_LOG(g_aufLog, LL_Debug4, "Visiting log buffer normal order");
    }

    // Going backwards, a cleared name is one that the object had before.
    LogObjectNames names = reverse ? currentNames_ : baseNames_;
    for (const auto& [object, name] : names) visitor.ILogAppender_setObjectName(object, name->text());
    const auto visitEntry = [&](const LogBufferEntry& entry) {
        if (entry.type == EntryType::kLine) {
            LogLineMetaData metadata;
            const internal::LogLine line = internal::unpackLine(entry.payload(), entry.payloadSize, metadata);
            if (!filter.passes(metadata)) {
                ++statistics.skipped;
                return;
            }
            const internal::StandardLogContext standard(nullptr, *metadata.component);
            visitor.ILogAppender_log(metadata, line.key, line.format, line.args,
                                     internal::NamingLogContext(standard, names));
            ++statistics.matched;
            return;
        }
        ++statistics.other;
        if (!isName(entry)) return;
        const NameEvent event = nameEventOf(entry);
        if ((entry.type == EntryType::kNameSet) != reverse) {
            names.insert_or_assign(event.object, IntrusivePtr(event.name));
            visitor.ILogAppender_setObjectName(event.object, event.name->text());
        } else {
            visitor.ILogAppender_clearObjectName(event.object);
            names.erase(event.object);
        }
    };
    if (reverse) {
        for (const LogBufferRing& ring : rings_) ring.forEach(true, visitEntry);
    } else {
        for (auto ring = rings_.rbegin(); ring != rings_.rend(); ++ring) ring->forEach(false, visitEntry);
    }
}

}  // namespace

IntrusivePtr<ILogBuffer> createLogBuffer(const IntrusivePtr<ILogBuffer::BufferOptions>& options) {
    auto buffer = makeIntrusive<LogBufferImpl>(internal::logBufferValues(options.get()));
    if (!buffer->isGood()) return nullptr;
    return buffer;
}

}  // namespace auf
