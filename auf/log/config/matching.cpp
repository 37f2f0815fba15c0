#include "auf/log/config/matching.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "auf/log/args/reader.hpp"
#include "auf/utf8.hpp"

namespace auf::log_config::internal {
namespace {

constexpr std::size_t kWideTextRoom = 4096;

struct Argument {
    enum Kind { kNumber, kReal, kText, kWideText } kind = kNumber;
    std::int64_t number = 0;
    double real = 0;
    const char* text = nullptr;
    const wchar_t* wideText = nullptr;
};

Argument argumentOf(const auf::internal::LogArg& argument) {
    return argument.apply([](auto value) -> Argument {
        using T = decltype(value);
        if constexpr (std::is_same_v<T, const char*>) {
            return {.kind = Argument::kText, .text = value};
        } else if constexpr (std::is_same_v<T, const wchar_t*>) {
            return {.kind = Argument::kWideText, .wideText = value};
        } else if constexpr (std::is_same_v<T, SanitisedText>) {
            return {.kind = Argument::kWideText, .wideText = value.text};
        } else if constexpr (std::is_floating_point_v<T>) {
            return {.kind = Argument::kReal, .real = static_cast<double>(value)};
        } else if constexpr (std::is_pointer_v<T>) {
            return {.kind = Argument::kNumber, .number = reinterpret_cast<std::intptr_t>(value)};
        } else {
            return {.kind = Argument::kNumber, .number = static_cast<std::int64_t>(value)};
        }
    });
}

template <typename T>
bool holds(MatchingOperation op, const T& a, const T& b) {
    switch (op) {
    case kMatchEqual: return a == b;
    case kMatchNotEqual: return a != b;
    case kMatchLess: return a < b;
    case kMatchLessOrEqual: return a <= b;
    case kMatchGreater: return a > b;
    case kMatchGreaterOrEqual: return a >= b;
    default: return false;
    }
}

bool textHolds(const ArgMatcher& matcher, const char* text) {
    if (matcher.op() == kMatchContains) return text && std::strstr(text, matcher.value().c_str());
    const int order = text ? std::strcmp(text, matcher.value().c_str()) : 1;  // null is greater than all
    return holds(matcher.op(), order, 0);
}

bool matcherHolds(const ArgMatcher& matcher, const Argument& argument) {
    switch (argument.kind) {
    case Argument::kNumber:
        return holds(matcher.op(), argument.number,
                     static_cast<std::int64_t>(std::atoll(matcher.value().c_str())));
    case Argument::kReal: return holds(matcher.op(), argument.real, std::atof(matcher.value().c_str()));
    case Argument::kText: return textHolds(matcher, argument.text);
    case Argument::kWideText: {
        if (!argument.wideText) return textHolds(matcher, nullptr);
        char text[kWideTextRoom];
        if (encodeUtf8(text, sizeof text, argument.wideText, kNulTerminated) == 0) text[0] = '\0';
        return textHolds(matcher, text);
    }
    }
    return false;
}

}  // namespace

bool conditionMatches(const Condition& condition, unsigned key, const LogArgs& args) {
    if (condition.logId() == 0 || condition.logId() != key) return false;
    if (condition.numMatchers() == 0) return true;
    int last = 0;
    for (unsigned i = 0; i < condition.numMatchers(); ++i) last = std::max(last, condition.matcher(i).arg());
    for (unsigned i = 0; i < condition.numMatchers(); ++i) {
        if (condition.matcher(i).arg() < 0) return false;  // no argument has that position
    }
    if (static_cast<unsigned>(last) >= args.count()) return false;
    std::array<Argument, kMaxLogArgs> arguments;
    auf::internal::LogArgsReader reader(args);
    for (unsigned i = 0; i <= static_cast<unsigned>(last); ++i) arguments[i] = argumentOf(reader.next());
    for (unsigned i = 0; i < condition.numMatchers(); ++i) {
        const ArgMatcher& matcher = condition.matcher(i);
        if (!matcherHolds(matcher, arguments[static_cast<unsigned>(matcher.arg())])) return false;
    }
    return true;
}

}  // namespace auf::log_config::internal
