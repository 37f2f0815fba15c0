// A list as it crosses the library's boundary.
#pragma once

#include <algorithm>
#include <vector>

#include "auf/shared_ptr.hpp"

namespace vtnet::internal {

// A copy of `items`; an empty list is a null array.
template <typename T>
auf::SharedArray<T> toSharedList(const std::vector<T>& items) {
    if (items.empty()) return {};
    const auf::SharedArray<T> array(new T[items.size()], items.size());
    std::ranges::copy(items, array.begin());
    return array;
}

}  // namespace vtnet::internal
