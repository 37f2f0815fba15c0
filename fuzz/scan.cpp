// Formats and input of qel::sscanf_s.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "qel/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The format and the input, split at the first NUL.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(bytes.find('\0'), bytes.size());
    const std::string format(bytes.substr(0, split));
    const std::string text(bytes.substr(std::min(split + 1, bytes.size())));

    // Each conversion takes at most two of the sixteen arguments.
    if (std::count(format.begin(), format.end(), '%') > 8) return 0;

    // Every argument points to storage that holds any field of the input, even as wide text, so that whatever
    // a buffer's size is read as, no store goes beyond it unless the scanner writes past what it read.
    static std::vector<wchar_t> storage;
    storage.assign(text.size() + 16, L'\0');
    void* const p = storage.data();
    const int result =
        qel::sscanf_s(text.c_str(), format.c_str(), p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p);
    FUZZ_CHECK(result >= -1 && result <= 16);
    return 0;
}
