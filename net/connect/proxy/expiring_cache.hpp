// Values by text key, each kept for a fixed lifetime.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auf/call.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/mutex.hpp"
#include "auf/object.hpp"
#include "auf/timer.hpp"
#include "qel/clock.hpp"

namespace vtnet::internal {

// Ticks of the high-precision clock; a test may supply its own.
using Clock = std::uint64_t (*)();

// An entry lives from its store until its lifetime has passed; a look-up never finds it later. The first
// store arms a periodic timer on the low-priority pool that drops the entries that have expired, so that a
// cache that nobody asks does not keep them. Any thread may call it.
template <typename Value>
class ExpiringCache : public auf::Object {
public:
    ExpiringCache(int lifetimeMs, int purgePeriodMs, Clock clock = qel::highPrecisionTimestamp)
        : clock_(clock), lifetime_(qel::hpFromMs(lifetimeMs)), purgePeriodMs_(purgePeriodMs) {}

    ~ExpiringCache() override { cancelPurge(); }

    // Inserts or replaces.
    void store(std::string key, Value value) {
        const std::lock_guard lock(mutex_);
        entries_.insert_or_assign(std::move(key), Entry{std::move(value), clock_() + lifetime_});
        if (!purgeTimer_) armPurgeTimer();
    }

    // The entry, while it has not expired.
    std::optional<Value> find(std::string_view key) const {
        const std::lock_guard lock(mutex_);
        const auto entry = entries_.find(key);
        if (entry == entries_.end() || isExpired(entry->second)) return std::nullopt;
        return entry->second.value;
    }

    // Drops the entries that have expired.
    void purge() {
        const std::lock_guard lock(mutex_);
        std::erase_if(entries_, [this](const auto& entry) { return isExpired(entry.second); });
    }

    // Expired or not.
    std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return entries_.size();
    }

    // Stops the purge timer, and waits for a purge that runs meanwhile. A later store arms it again.
    void cancelPurge() {
        auf::IntrusivePtr<auf::Timer> timer;
        {
            const std::lock_guard lock(mutex_);
            timer = std::move(purgeTimer_);
        }
        if (timer) timer->cancelAndWait();
    }

private:
    struct Entry {
        Value value;
        std::uint64_t expiry;
    };

    bool isExpired(const Entry& entry) const { return clock_() >= entry.expiry; }

    // With mutex_ held. The timer names the cache weakly, so that it does not keep it alive.
    void armPurgeTimer() {
        constexpr unsigned kUsPerMs = 1000;
        const unsigned periodUs = static_cast<unsigned>(purgePeriodMs_) * kUsPerMs;
        purgeTimer_ = auf::createTimer(qel::ThreadPoolPriority::kLow, periodUs, periodUs,
                                       auf::newCall([cache = auf::WeakIntrusivePtr<ExpiringCache>(this)] {
                                           if (const auto owner = cache.lock()) owner->purge();
                                       }));
    }

    const Clock clock_;
    const std::uint64_t lifetime_;
    const int purgePeriodMs_;
    mutable auf::CheckedMutex mutex_{"CacheMutex"};
    std::map<std::string, Entry, std::less<>> entries_;
    auf::IntrusivePtr<auf::Timer> purgeTimer_;
};

}  // namespace vtnet::internal
