// What the tests share with their native build: how long to wait, settings changed for one scope, and
// threads that start together.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel/thread.hpp"

namespace test {

// How long to wait for something that must happen. Only a failing test waits that long.
inline constexpr unsigned kPatienceUs = 30'000'000;

// Gives a setting a value until the end of the scope.
template <typename T>
class Override {
public:
    Override(T& setting, std::type_identity_t<T> value)
        : setting_(setting), previous_(std::exchange(setting, value)) {}
    ~Override() { setting_ = previous_; }
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

private:
    T& setting_;
    const T previous_;
};

// Calls `body` with 0 to count - 1, on that many threads that start together.
template <typename Body>
void onThreads(int count, Body body) {
    std::atomic<int> ready = 0;
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            for (++ready; ready < count;) threadYield();
            body(i);
        });
    }
}

}  // namespace test
