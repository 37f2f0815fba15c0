// What the fuzz targets share: taking the fuzzer's bytes apart, and a check that holds in every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

// Ends the run with the failed condition, so that the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace fuzz {

// The input, from which a target takes a few bytes of choices before it hands the rest to the reader.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // 0 once the input is used up.
    std::uint8_t takeByte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }

    std::string_view rest() const { return {reinterpret_cast<const char*>(data_), size_}; }
    std::span<const std::uint8_t> restBytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace fuzz
