// Taking a record of log arguments apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "auf/log/args.hpp"

namespace auf::internal {

inline constexpr std::uint32_t kLogTypeMask = (1U << kLogTypeBits) - 1;

// One argument, where it lies in its record.
struct LogArg {
    LogArgType type;
    // Points into the record, so it lasts no longer than that, and is aligned for a word only.
    const std::byte* value;

    template <typename T>
    T as() const {
        // Copied bytewise, because the place may not be aligned for T. Nothing checks that T has
        // the size of the stored value; that is up to the caller.
        T result;
        std::memcpy(static_cast<void*>(&result), value, sizeof(T));  // NOLINT(bugprone-sizeof-expression)
        return result;
    }

    // Calls `function` with the value in its own type.
    template <typename Function>
    auto apply(Function function) const {
        switch (type) {
        case LogArgType::kInt: return function(as<int>());
        case LogArgType::kUnsigned: return function(as<unsigned>());
        case LogArgType::kLong: return function(as<long>());
        case LogArgType::kUnsignedLong: return function(as<unsigned long>());
        case LogArgType::kInt64: return function(as<long long>());
        case LogArgType::kUInt64: return function(as<unsigned long long>());
        case LogArgType::kDouble: return function(as<double>());
        // The record holds it as a double, so it is merely widened here.
        case LogArgType::kLongDouble: return function(static_cast<long double>(as<double>()));
        case LogArgType::kString: return function(as<const char*>());
        case LogArgType::kWideString: return function(as<const wchar_t*>());
        case LogArgType::kSanitisedText: return function(as<SanitisedText>());
        // Takes addresses and also a type number that has no case of its own.
        default: return function(as<const void*>());
        }
    }
};

// Walks a record once from front to back. Values differ in size, so the place of one is known only
// after stepping over those before it. A copy of a reader can look ahead without moving the
// original.
class LogArgsReader {
public:
    explicit LogArgsReader(const LogArgs& args)
        : record_(reinterpret_cast<const std::byte*>(&args)),
          count_(args.count()),
          offset_(logHeaderWords(count_) * kLogWordSize) {}

    bool atEnd() const { return index_ == count_; }

    // Of the next argument, from the start of the record.
    std::size_t index() const { return index_; }
    // Once the last argument has been taken, this is the size of the record without its strings.
    std::size_t offset() const { return offset_; }

    // Must not be called at the end. The type is looked up by index in the header, and its size
    // then moves the offset to the next value.
    LogArg next() {
        std::uint32_t types = 0;
        std::memcpy(&types, record_ + logTypeWord(index_) * kLogWordSize, sizeof types);
        const LogArg argument{LogArgType{types >> logTypeShift(index_) & kLogTypeMask}, record_ + offset_};
        ++index_;
        offset_ += logValueSize(argument.type);
        return argument;
    }

private:
    const std::byte* const record_;
    // Has to stay declared before offset_, whose initialiser uses it.
    const std::size_t count_;
    std::size_t index_ = 0;
    std::size_t offset_;
};

}  // namespace auf::internal
