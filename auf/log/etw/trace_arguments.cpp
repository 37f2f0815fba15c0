/*
 * Turns the arguments of a log line into a list of pointers and byte sizes, without copying any of
 * the data.
 */
#include "auf/log/etw/trace_arguments.hpp"

#include <cstring>
#include <cwchar>

#include "auf/log/args/reader.hpp"

namespace auf::win::internal {
namespace {

constexpr char kNullText[] = "NULL";
constexpr wchar_t kNullWideText[] = L"NULL";

TraceArgument textArgument(const char* text) {
    // sizeof counts the terminator, so the narrow "NULL" is 5 bytes long, the same as strlen plus
    // one would give.
    if (!text) return {kNullText, sizeof kNullText};
    return {text, std::strlen(text) + 1};
}

TraceArgument textArgument(const wchar_t* text) {
    if (!text) return {kNullWideText, sizeof kNullWideText};
    // The size is in bytes, not characters: with the 2-byte wchar_t of Windows, L"ab" gives 6.
    return {text, (std::wcslen(text) + 1) * sizeof(wchar_t)};
}

}  // namespace

std::size_t collectTraceArguments(const LogArgs& args, TraceArguments& out) {
    auf::internal::LogArgsReader reader(args);
    std::size_t count = 0;
    for (; count < kMaxTraceArguments && !reader.atEnd(); ++count) {
        const auf::internal::LogArg argument = reader.next();
        switch (argument.type) {
        case LogArgType::kString: out[count] = textArgument(argument.as<const char*>()); break;
        case LogArgType::kWideString: out[count] = textArgument(argument.as<const wchar_t*>()); break;
        // Only a rendering replaces its broken surrogate pairs; the data is the text as it is.
        case LogArgType::kSanitisedText: out[count] = textArgument(argument.as<SanitisedText>().text); break;
        default: out[count] = {argument.value, auf::internal::logValueSize(argument.type)}; break;
        }
    }
    // The loop stops at kMaxTraceArguments at the latest, so the array's extra entry is still free
    // for the terminator.
    out[count] = {nullptr, 0};
    return count;
}

}  // namespace auf::win::internal
