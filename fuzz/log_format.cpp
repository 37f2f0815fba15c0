// Formats that come from anywhere, checked against and rendered with arguments of any types, as the log packs
// them and carries them to its thread.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auf/log/args.hpp"
#include "auf/log/args/text_writer.hpp"
#include "auf/log/format.hpp"
#include "fuzz/fuzz_input.hpp"

using auf::LogArgType;

namespace {

constexpr std::size_t kMaxArgs = 8;
constexpr const char* kTexts[] = {nullptr, "", "text", "%s%n"};
constexpr const wchar_t* kWideTexts[] = {nullptr, L"", L"wide", L"\xD800 broken"};

void append(auf::internal::LogArgsBuilder::Impl0& args, LogArgType type, std::uint64_t value) {
    switch (type) {
    case LogArgType::kInt: args.append(static_cast<int>(value)); break;
    case LogArgType::kUnsigned: args.append(static_cast<unsigned>(value)); break;
    case LogArgType::kLong: args.append(static_cast<long>(value)); break;
    case LogArgType::kUnsignedLong: args.append(static_cast<unsigned long>(value)); break;
    case LogArgType::kInt64: args.append(static_cast<long long>(value)); break;
    case LogArgType::kUInt64: args.append(static_cast<unsigned long long>(value)); break;
    case LogArgType::kDouble: {
        double number;
        std::memcpy(&number, &value, sizeof number);
        args.append(number);
        break;
    }
    case LogArgType::kLongDouble:
        args.append(static_cast<long double>(static_cast<std::int64_t>(value)));
        break;
    case LogArgType::kString: args.append(kTexts[value % std::size(kTexts)]); break;
    case LogArgType::kWideString: args.append(kWideTexts[value % std::size(kWideTexts)]); break;
    case LogArgType::kPointer:
        args.append(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value)));
        break;
    case LogArgType::kSanitisedText:
        args.append(auf::SanitisedText{kWideTexts[value % std::size(kWideTexts)]});
        break;
    }
}

// Into a buffer exactly as large as asked for, so that a write past it is caught.
std::string render(const char* format, const auf::LogArgs& args, std::size_t room, bool& rendered) {
    std::vector<char> buffer(room);
    auf::internal::TextWriter writer(buffer);
    rendered = writer.render(format, args);
    FUZZ_CHECK(std::memchr(buffer.data(), '\0', buffer.size()) != nullptr);
    return buffer.data();
}

// formatSuits for a list of types that is known only at run time.
template <std::size_t... kIndex>
bool suitsTypes(const char* format, const LogArgType* types, std::index_sequence<kIndex...> /*indices*/) {
    return auf::internal::formatSuits(format, {types[kIndex]...});
}
template <std::size_t... kCount>
bool suits(const char* format, const std::vector<LogArgType>& types,
           std::index_sequence<kCount...> /*counts*/) {
    bool result = false;
    ((types.size() == kCount &&
      (result = suitsTypes(format, types.data(), std::make_index_sequence<kCount>()))),
     ...);
    return result;
}
bool suits(const char* format, const std::vector<LogArgType>& types) {
    return suits(format, types, std::make_index_sequence<kMaxArgs + 1>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::size_t room = input.takeByte() + 1u;
    auf::internal::LogArgsBuilder::Impl<kMaxArgs> args;
    std::vector<LogArgType> types(input.takeByte() % (kMaxArgs + 1));
    for (LogArgType& type : types) {
        type = LogArgType{input.takeByte() % 12u};
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | input.takeByte();
        append(args, type, value);
    }
    const std::string format(input.rest());

    bool rendered = false;
    const std::string text = render(format.c_str(), args.args(), room, rendered);
    // The copy that travels to the log thread renders the same, where the format suits the arguments as a log
    // statement's must (a text printed as a number would show its address).
    if (!suits(format.c_str(), types)) return 0;
    std::vector<std::uint32_t> transport(args.args().size() / sizeof(std::uint32_t) + 1);
    args.args().cloneToTransport(reinterpret_cast<char*>(transport.data()),
                                 transport.size() * sizeof(std::uint32_t));
    const auf::LogArgs& copy = auf::LogArgs::createFromTransport(
        reinterpret_cast<const char*>(transport.data()), transport.size() * 4);
    bool renderedAgain = false;
    FUZZ_CHECK(render(format.c_str(), copy, room, renderedAgain) == text && renderedAgain == rendered);
    return 0;
}
