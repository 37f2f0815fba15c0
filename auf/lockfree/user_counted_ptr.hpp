// A process-wide service that any thread may use while another takes it away.
#pragma once

#include <atomic>

#include "qel/clock.hpp"

namespace auf::internal {

// Using it takes no lock, and only one relaxed read while there is nothing to use.
//
//     if (const auto monitor = g_monitor.use()) monitor->report();
template <typename T>
class UserCountedPtr {
public:
    class Use {
    public:
        explicit Use(UserCountedPtr& source) : source_(source) {
            // Only a filter: the load after the increment decides, and is ordered against withdraw.
            if (!source.object_.load(std::memory_order_relaxed)) return;
            ++source.users_;
            object_ = source.object_.load();
            if (!object_) --source.users_;
        }
        ~Use() {
            if (object_) --source_.users_;
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        T* get() const { return object_; }
        T* operator->() const { return object_; }
        explicit operator bool() const { return object_ != nullptr; }

    private:
        UserCountedPtr& source_;
        T* object_ = nullptr;
    };

    Use use() { return Use(*this); }

    // For callers that know by other means that it is not being withdrawn.
    T* peek() const { return object_.load(std::memory_order_acquire); }

    void publish(T* object) { object_ = object; }

    // Returns the object once its last user has left.
    [[nodiscard]] T* withdraw() {
        constexpr unsigned kPollUs = 10'000;
        T* const object = object_.exchange(nullptr);
        while (users_ != 0) qel::sleep(kPollUs);
        return object;
    }

private:
    std::atomic<T*> object_ = nullptr;
    std::atomic<int> users_ = 0;
};

}  // namespace auf::internal
