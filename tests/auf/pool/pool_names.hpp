// What the tests of pools read of a pool.
#pragma once

#include <string>

#include "auf/thread_pool.hpp"

namespace test {

inline std::string shortNameOf(const auf::IntrusivePtr<auf::ThreadPoolTransport>& pool) {
    auf::SharedArray<char> name;
    pool->shortDescriptionString(name);
    return name.get();
}

}  // namespace test
