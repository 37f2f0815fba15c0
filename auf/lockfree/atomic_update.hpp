// State machines in one atomic word.
#pragma once

#include <atomic>

#include "qel/api.hpp"

namespace auf::internal {

template <typename T>
struct Transition {
    T before;
    T after;
};

// Lets `change` edit a copy of the value and stores that, again and again until no other thread interferes.
// It stores even an unchanged value, so it is always a full barrier.
template <typename T, typename Change>
Transition<T> atomicUpdate(std::atomic<T>& word, Change change) {
    static_assert(std::atomic<T>::is_always_lock_free);
    Transition<T> transition{word.load(std::memory_order_relaxed), {}};
    do {
        transition.after = transition.before;
        change(transition.after);
    } while (!word.compare_exchange_weak(transition.before, transition.after));
    return transition;
}

}  // namespace auf::internal
