// Rendering log arguments as text.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "auf/log/format.hpp"

namespace auf::internal {

// Like snprintf in pieces: it keeps what fits, always terminated, and counts the length of the whole.
class TextWriter {
public:
    explicit TextWriter(std::span<char> buffer) : buffer_(buffer) { truncate(0); }

    std::size_t length() const { return length_; }

    void write(std::string_view text);
    void fill(char c, std::size_t count);

    // Goes back to an earlier length.
    void truncate(std::size_t length);

    // The format may come from anywhere. If it does not suit the arguments, nothing is written.
    bool render(const char* format, const LogArgs& args);

    // The arguments alone, separated by blanks.
    void renderPlain(const LogArgs& args);

    // With the notation and the checks of a log statement.
    template <typename... Args>
    void print(std::type_identity_t<CheckedFormat<Args...>> format, const Args&... args) {
        render(format.text, packLogArgs(args...).args());
    }

    // For a function like snprintf, which is given the room that is left and returns the length it needed.
    template <typename Print>
    void writeWith(Print print) {
        char none = '\0';
        const int needed =
            length_ < buffer_.size() ? print(&buffer_[length_], buffer_.size() - length_) : print(&none, 1);
        if (needed > 0) length_ += static_cast<std::size_t>(needed);
    }

private:
    std::span<char> room(std::size_t wanted) const;

    const std::span<char> buffer_;
    std::size_t length_ = 0;
};

}  // namespace auf::internal
