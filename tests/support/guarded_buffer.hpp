#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

namespace test {

// Memory whose last byte is followed by an inaccessible page.
std::shared_ptr<void> allocateGuarded(std::size_t bytes);

// A buffer that crashes the test when anything reads or writes past its end.
template <typename Char>
class GuardedBuffer {
public:
    static constexpr Char kUnwritten = '#';

    explicit GuardedBuffer(std::size_t size) : memory_(allocateGuarded(size * sizeof(Char))), size_(size) {
        std::fill_n(data(), size, kUnwritten);
    }

    // Holds exactly `contents`, with no terminator of its own.
    explicit GuardedBuffer(std::basic_string_view<Char> contents) : GuardedBuffer(contents.size()) {
        std::ranges::copy(contents, data());
    }

    Char* data() const { return static_cast<Char*>(memory_.get()); }
    std::size_t size() const { return size_; }

    // The whole buffer, terminators and unwritten characters included.
    std::basic_string_view<Char> contents() const { return {data(), size_}; }

private:
    std::shared_ptr<void> memory_;
    std::size_t size_;
};

}  // namespace test
