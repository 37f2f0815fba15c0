// Formats of other printf dialects, rewritten for the types of the arguments that came with them.
#include "auf/log/convert/format_rewrite.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "auf/log/args.hpp"
#include "fuzz/fuzz_input.hpp"

using auf::LogArgType;
using auf::internal::FormatDialect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t choices = input.takeByte();
    std::vector<LogArgType> types(input.takeByte() % 8);
    for (LogArgType& type : types) type = LogArgType{input.takeByte() % 12u};
    // From the terminator alone up to the converters' own size, so that every cut is reached.
    std::vector<char> out(choices % 2 == 0 ? auf::internal::kConvertedFormatSize : input.takeByte() + 1u);
    const std::string_view format = input.rest();

    const FormatDialect dialect = (choices & 2) != 0 ? FormatDialect::kWindows : FormatDialect::kPrintf;
    std::size_t length = auf::internal::convertFormatForTypes(dialect, format, types, out);
    FUZZ_CHECK(length < out.size() && out[length] == '\0');

    length = auf::internal::convertDarwinFormat(format, out);
    FUZZ_CHECK(length < out.size() && out[length] == '\0');
    return 0;
}
