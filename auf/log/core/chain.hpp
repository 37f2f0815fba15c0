// Installed filters and appenders, and a line's walk through them.
#pragma once

#include <atomic>
#include <utility>

#include "auf/log/core/line.hpp"
#include "auf/log/factory.hpp"

namespace auf {

template <typename Handler>
struct LogInstallation {
    const IntrusivePtr<Handler> handler;
    const unsigned flags;
    const char* const componentName;  // null for all
    std::atomic<LogInstallation*> next = nullptr;
};

namespace internal {

// One thread at a time changes it, while any number walk it. A record that is taken out still leads back into
// the list, and must not be freed until those walks have ended. It owns nothing.
template <typename Record>
class InstalledList {
public:
    Record* first() const { return head_; }

    template <typename Visit>
    void forEach(Visit visit) const {
        for (Record* record = first(); record; record = record->next) visit(*record);
    }

    void append(Record* record) { linkTo(nullptr) = record; }

    void prepend(Record* record) {
        record->next = first();
        head_ = record;
    }

    void appendAllOf(InstalledList& other) { append(other.head_.exchange(nullptr)); }

    // Passes each record for which `matches` holds to `taken`.
    template <typename Matches, typename Taken>
    void takeOut(Matches matches, Taken taken) {
        for (std::atomic<Record*>* link = &head_; Record* const record = *link;) {
            if (matches(*record)) {
                *link = record->next.load();
                taken(record);
            } else {
                link = &record->next;
            }
        }
    }

private:
    std::atomic<Record*>& linkTo(const Record* record) {
        std::atomic<Record*>* link = &head_;
        while (*link != record) link = &link->load()->next;
        return *link;
    }

    std::atomic<Record*> head_ = nullptr;
};

struct LogChain {
    void log(const LogLine& line) const;
    void setObjectName(const void* object, const char* name) const;
    void clearObjectName(const void* object) const;
    void flush() const;

    InstalledList<InstalledLogFilter> filters;
    InstalledList<InstalledLogFilter> pendingFilters;  // legacy ones, which nothing walks yet
    InstalledList<InstalledLogAppender> appenders;
};

}  // namespace internal
}  // namespace auf
