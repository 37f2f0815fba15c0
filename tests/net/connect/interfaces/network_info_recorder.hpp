// A network-info delegate that writes down what it hears, for the tests to wait for and compare.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "tests/support/runtime.hpp"
#include "vtnet/interface.hpp"

namespace test {

// Each callback becomes an event "name@tag": "interfaces@5", "error@5", "changed@5". The list of the last
// "interfaces" is kept. `onChanged`, when set, runs inside each "changed" before it is written down.
class NetworkInfoRecorder : public auf::Object, public vtnet::INetworkInfoDelegate {
public:
    using Interfaces = std::vector<auf::IntrusivePtr<vtnet::Interface>>;

    void interfaces(const Interfaces& list, auf::AsyncTag* tag) override {
        {
            const std::lock_guard lock(mutex_);
            list_ = list;
        }
        add("interfaces", tag);
    }
    void error(auf::AsyncTag* tag) override { add("error", tag); }
    void networkConnectivityChanged(auf::AsyncTag* tag) override {
        if (onChanged) onChanged();
        add("changed", tag);
    }

    // Waits until `count` events have been heard.
    [[nodiscard]] bool awaitCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::microseconds(kPatienceUs),
                                 [&] { return events_.size() >= count; });
    }

    std::vector<std::string> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    Interfaces list() const {
        const std::lock_guard lock(mutex_);
        return list_;
    }

    std::function<void()> onChanged;

private:
    void add(const std::string& name, auf::AsyncTag* tag) {
        const std::lock_guard lock(mutex_);
        events_.push_back(name + "@" + std::to_string(reinterpret_cast<std::uintptr_t>(tag)));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    Interfaces list_;
};

}  // namespace test
