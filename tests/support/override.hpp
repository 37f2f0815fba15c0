// A setting changed for one scope, for the tests and for their native build alike.
#pragma once

#include <type_traits>
#include <utility>

namespace test {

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

}  // namespace test
