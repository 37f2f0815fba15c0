// What every transport does with a message in the end.
#pragma once

#include <new>

#include "auf/call.hpp"

namespace auf::internal {

struct MessageView {
    unsigned char type;
    void* data;
    std::size_t size;

    Call* call() const { return type == kCallMessage ? std::launder(static_cast<Call*>(data)) : nullptr; }

    // Both leave only the memory behind.
    void discard() const {
        if (Call* const closure = call()) closure->~Call();
    }

    void dispatch(IDispatcher* dispatcher) const {
        if (Call* const closure = call()) {
            closure->invoke();
            closure->~Call();
        } else if (dispatcher) {
            dispatcher->handleMessage(type, data, size);
        }
    }
};

}  // namespace auf::internal
