#include "auf/log/config/matching.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// Keeps the arguments up to a position, by kind.
class Arguments final : public ILogArgsVisitor {
public:
    explicit Arguments(unsigned last) : last_(last) {}

    unsigned visit(unsigned position, const void* value) override {
        return number(position, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(value)));
    }
    unsigned visit(unsigned position, const wchar_t* value) override {
        if (position <= last_) values_[position] = {.kind = Argument::kWideText, .wideText = value};
        return position + 1;
    }
    unsigned visit(unsigned position, const char* value) override {
        if (position <= last_) values_[position] = {.kind = Argument::kText, .text = value};
        return position + 1;
    }
    unsigned visit(unsigned position, long double value) override {
        return visit(position, static_cast<double>(value));
    }
    unsigned visit(unsigned position, double value) override {
        if (position <= last_) values_[position] = {.kind = Argument::kReal, .real = value};
        return position + 1;
    }
    unsigned visit(unsigned position, unsigned long long value) override {
        return number(position, static_cast<std::int64_t>(value));
    }
    unsigned visit(unsigned position, long long value) override { return number(position, value); }
    unsigned visit(unsigned position, unsigned long value) override { return number(position, value); }
    unsigned visit(unsigned position, long value) override { return number(position, value); }
    unsigned visit(unsigned position, unsigned value) override { return number(position, value); }
    unsigned visit(unsigned position, int value) override { return number(position, value); }

    const Argument& operator[](unsigned position) const { return values_[position]; }

private:
    unsigned number(unsigned position, std::int64_t value) {
        if (position <= last_) values_[position] = {.kind = Argument::kNumber, .number = value};
        return position + 1;
    }

    const unsigned last_;
    std::array<Argument, kMaxLogArgs> values_{};
};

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
    Arguments arguments(static_cast<unsigned>(last));
    args.visit(arguments, 0);
    for (unsigned i = 0; i < condition.numMatchers(); ++i) {
        const ArgMatcher& matcher = condition.matcher(i);
        if (!matcherHolds(matcher, arguments[static_cast<unsigned>(matcher.arg())])) return false;
    }
    return true;
}

}  // namespace auf::log_config::internal
