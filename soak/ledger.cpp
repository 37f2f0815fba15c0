/*
 * Keeps the operations still open in a table under one mutex, next to totals by kind and outcome.
 * begin() adds an entry and end() turns it into a count, so what remains in the table is
 * unfinished work, which overdue() searches for the oldest.
 */
#include "soak/ledger.hpp"

#include <windows.h>

#include <cstdio>

namespace soak {

const char* kindName(Kind kind) {
    // In the order of Kind. The array is sized by kCount, so a kind added without a name would
    // leave a null at the end.
    static constexpr std::array<const char*, static_cast<int>(Kind::kCount)> kNames = {
        "connect", "host connect", "TLS upgrade", "listen", "accept", "send",    "receive",
        "close",   "bind",         "datagram",    "timer",  "async",  "trigger",
    };
    return kNames[static_cast<int>(kind)];
}

std::uint64_t nowMs() { return GetTickCount64(); }

OperationId Ledger::begin(Kind kind) {
    const std::lock_guard lock(mutex_);
    ++begun_[static_cast<int>(kind)];
    open_.emplace(next_, Open{kind, nowMs()});
    return next_++;
}

void Ledger::end(OperationId id, Outcome outcome) {
    std::unique_lock lock(mutex_);
    const auto found = open_.find(id);
    if (found == open_.end()) {
        // fault() takes the same mutex, which is not recursive, so holding it here would deadlock.
        lock.unlock();
        // Ids are never reused, so one that is not open has ended before.
        fault("operation " + std::to_string(id) + " ended twice");
        return;
    }
    ++ended_[static_cast<int>(found->second.kind)][static_cast<int>(outcome)];
    open_.erase(found);
}

void Ledger::fault(const std::string& message) {
    {
        const std::lock_guard lock(mutex_);
        ++faults_;
    }
    // Printed after the lock is released, so a slow stderr does not hold up other threads'
    // operations.
    std::fprintf(stderr, "soak: FAULT: %s\n", message.c_str());
    std::fflush(stderr);
}

unsigned Ledger::faults() const {
    const std::lock_guard lock(mutex_);
    return faults_;
}

std::size_t Ledger::open() const {
    const std::lock_guard lock(mutex_);
    return open_.size();
}

std::string Ledger::overdue(std::uint64_t boundMs) const {
    const std::lock_guard lock(mutex_);
    // Read under the lock that begin() stamps under, so no entry is newer than this and the
    // subtraction cannot wrap. An age of exactly boundMs is not yet overdue.
    const std::uint64_t now = nowMs();
    const std::pair<const OperationId, Open>* oldest = nullptr;
    for (const auto& entry : open_) {
        if (!oldest || entry.second.begunMs < oldest->second.begunMs) oldest = &entry;
    }
    if (!oldest || now - oldest->second.begunMs <= boundMs) return {};
    return std::string(kindName(oldest->second.kind)) + " " + std::to_string(oldest->first) + " open for " +
           std::to_string(now - oldest->second.begunMs) + " ms (" + std::to_string(open_.size()) +
           " operations open)";
}

std::uint64_t Ledger::ended(Kind kind, Outcome outcome) const {
    const std::lock_guard lock(mutex_);
    return ended_[static_cast<int>(kind)][static_cast<int>(outcome)];
}

std::uint64_t Ledger::begun(Kind kind) const {
    const std::lock_guard lock(mutex_);
    return begun_[static_cast<int>(kind)];
}

Ledger& ledger() {
    static Ledger instance;
    return instance;
}

}  // namespace soak
