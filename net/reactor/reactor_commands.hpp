// Calls queued for a reactor's thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vtnet::internal {

// Any thread may queue; the reactor thread runs them in order.
class ReactorCommands {
public:
    void post(std::function<void()> command) {
        const std::lock_guard lock(mutex_);
        queued_.push_back(std::move(command));
    }

    void runAll() {
        for (;;) {
            std::vector<std::function<void()>> running;
            {
                const std::lock_guard lock(mutex_);
                running.swap(queued_);
            }
            if (running.empty()) return;
            for (auto& command : running) command();
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> queued_;
};

}  // namespace vtnet::internal
